#include "shell/TervanApplication.h"

#include "shell/ProgramMessageLog.h"
#include "shell/TfmBRQClientMain.h"

#include "foundation/core/BackgroundTask.h"
#include "foundation/core/TNewTools.h"
#include "foundation/platform/ProcessHardening.h"
#include "foundation/platform/SingleInstanceGuard.h"
#include "foundation/platform/StagingArea.h"
#include "foundation/platform/StoredPair.h"
#include "foundation/platform/TerminationSignals.h"
#include "foundation/platform/WindowMessages.h"
#include "foundation/ui/DarkApplicationStyle.h"
#include "foundation/ui/FontSubstitutions.h"
#include "foundation/ui/UiServices.h"
#include "imaging/dialogs/ReportPreviewDialog.h"
#include "imaging/io/ImagingLibrary.h"
#include "wizard/VolumeImportJob.h"

#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include <exception>

TervanApplication::TervanApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Tervan"));
    setApplicationVersion(TfmBRQClientMain::VersionText());
    // The program speaks German whatever the system's language: Qt's own
    // dialogs (file dialogs, context menus) too, when the translations are installed.
    auto* translator = new QTranslator(this);
    if (translator->load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(translator);
}

bool TervanApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(QString::fromUtf8(error.what()));
    } catch (...) {
        ShowException(QString());
    }
    return false;
}

void TervanApplication::ShowException(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Tervan"), message, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString TervanApplication::DataFolderInUseText(const QString& dataFolder)
{
    return QStringLiteral("Tervan läuft bereits mit dem Datenordner \"%1\", zum Beispiel in einer anderen "
                          "Sitzung. Zwei Programme dürfen nicht zugleich mit denselben Daten arbeiten.\n\n"
                          "Dieser Start wird beendet, ohne etwas zu verändern.")
        .arg(QDir::toNativeSeparators(dataFolder));
}

bool TervanApplication::ClaimDataFolder(SingleInstanceGuard& guard)
{
    const QString data = TNewTools().GetClientDataDir(true);
    switch (guard.LockDataFolder(data)) {
    case SingleInstanceGuard::DataFolderOutcome::Locked:
        // Alone now: a file pair a crash interrupted is completed from
        // its staged temporaries first; then what is left is cleared.
        StoredPair::Recover();
        StagingArea::RemoveLeftovers();
        VolumeImportJob::RemoveLeftovers();
        return true;
    case SingleInstanceGuard::DataFolderOutcome::InUse:
        qWarning("Tervan: another program works on the data folder %s; this start ends", qUtf8Printable(data));
        UiServices::Current().Notify(nullptr, DataFolderInUseText(data), QMessageBox::Warning);
        return false;
    case SingleInstanceGuard::DataFolderOutcome::Failed:
        break;
    }
    // Not sure to be alone: what a crash left waits for a start that is.
    qWarning("Tervan: %s; start-up recovery skipped", qUtf8Printable(guard.LastError()));
    return true;
}

int TervanApplication::Run(int& argc, char** argv)
{
    ProcessHardening::MarkNotDumpable();
    TervanApplication app(argc, argv);
    const ProgramMessageLog messageLog(ProgramMessageLog::DefaultFileName());
    // Before anything else: a signal that comes early still ends the program in order.
    TerminationSignals terminationSignals;
    try {
        SingleInstanceGuard guard;
        switch (guard.Acquire()) {
        case SingleInstanceGuard::Outcome::First:
            break;
        case SingleInstanceGuard::Outcome::OtherActivated:
        case SingleInstanceGuard::Outcome::OtherSilent:
            return 1;
        case SingleInstanceGuard::Outcome::Failed:
            // Better a second window than no program at all: the data folder has a lock of its own.
            qWarning("Tervan: %s", qUtf8Printable(guard.LastError()));
            break;
        }

        InstallFontSubstitutions();
        DarkApplicationStyle::Apply(app);
        // Another runtime folder (a start through su or ssh) is another session, not another data folder.
        if (!ClaimDataFolder(guard))
            return 1;
        ImagingLibrary::Initialise();
        ReportPreviewDialog::Install();
        TfmBRQClientMain window;
        QObject::connect(&guard, &SingleInstanceGuard::ActivationRequested, &window,
                         [&window]() { PostMessage(&window, WM_CLIENT_ACTIVATE, 0, 0); });
        QObject::connect(&terminationSignals, &TerminationSignals::Received, &window,
                         [&window](int) { window.QuitWithoutQuestions(); });
        window.showMaximized();
        const int code = app.exec();
        // Work handed to the pool (saves, the report) ends before the program does.
        BackgroundTask::WaitForWork();
        return code;
    } catch (const std::exception& error) {
        ShowException(QString::fromUtf8(error.what()));
    } catch (...) {
        ShowException(QString());
    }
    return 0;
}
