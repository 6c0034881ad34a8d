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
class OfficeConverter {
public:
    struct Job {
        QByteArray source;      // the document's bytes
        QString sourceSuffix;   // "docx", "rtf"
        QString importFilter;   // "MS Word 2007 XML", "Rich Text Format"
        QString exportFilter;   // argument of --convert-to
    };

    OfficeConverter(const DocumentConversionSettings& settings, const std::atomic_bool& cancel);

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
