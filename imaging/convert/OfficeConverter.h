#pragma once

#include "imaging/convert/DocumentConverter.h"
#include "imaging/io/ImagingResult.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>

// Runs LibreOffice headless to turn one document into a PDF.
//
// Safety: the program is an absolute path from the settings and is started
// with an argument list (no shell). The document is copied under a fixed name
// into a fresh private folder below the work folder, so its own name never
// reaches the command line. LibreOffice uses a private profile in the work
// folder with macros disabled, and an explicit import filter, so a file of
// another kind is not silently read as something else. It runs in a process
// group of its own: on the time limit or a cancel the whole group is killed,
// including soffice.bin, which outlives its launcher. The private folder is
// removed afterwards, whatever happened.
//
// Barrier: LibreOffice is started through tervan-office-launcher, which
// applies Landlock before it executes the suite: the system's folders read
// only, writing only in the profile and the conversion's own folder (HOME,
// TMPDIR and, in a mount namespace, /tmp are in there), no TCP, its own
// session. A kernel without Landlock still converts; the log says so once.
class OfficeConverter {
public:
    struct Job {
        QByteArray source;      // the document's bytes
        QString sourceSuffix;   // "docx", "rtf"
        QString importFilter;   // "MS Word 2007 XML", "Rich Text Format"
        QString exportFilter;   // argument of --convert-to
    };

    // The launcher's line on stderr when the kernel has no Landlock.
    static constexpr const char* NoLandlockMarker = "no Landlock, the office suite runs unconfined: ";
    // ... and when it could not give the suite a /tmp of its own.
    static constexpr const char* NoPrivateTmpMarker = "no /tmp of its own, the suite may make and remove sockets in /tmp: ";

    OfficeConverter(const DocumentConversionSettings& settings, const std::atomic_bool& cancel);

    // tervan-office-launcher: $TERVAN_OFFICE_LAUNCHER, else beside the running
    // executable, else (tools and tests of the build tree) the one built with this code.
    static QString LauncherPath();
    // The launcher's arguments that start `program` with `arguments` behind the barrier.
    static QStringList LauncherArguments(const QString& program, const QStringList& arguments,
                                         const QStringList& writable, bool privateTmp);

    // On success pdf holds LibreOffice's output (checked by the caller).
    ImagingResult Convert(const Job& job, QByteArray* pdf);

    // The command line for a job whose source lies in jobFolder.
    static QStringList Arguments(const QString& profileFolder, const Job& job, const QString& jobFolder);
    // The profile folder below a work folder.
    static QString ProfileFolder(const QString& workFolder);
    // Creates the profile folder (0700) and seeds its settings with macros off;
    // a profile that lost those settings is made afresh.
    static bool EnsureProfile(const QString& profileFolder, const QString& workFolder);

private:
    QString WorkFolder() const;
    ImagingResult Run(const QString& program, const QStringList& arguments, const QString& jobFolder, QByteArray* pdf);

    const DocumentConversionSettings& m_settings;
    const std::atomic_bool& m_cancel;
};
