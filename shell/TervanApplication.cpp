#include "shell/TervanApplication.h"

#include "shell/TfmBRQClientMain.h"

#include "foundation/platform/SingleInstanceGuard.h"
#include "foundation/platform/WindowMessages.h"
#include "foundation/ui/FontSubstitutions.h"
#include "imaging/io/ImagingLibrary.h"

#include <QMessageBox>

#include <exception>

TervanApplication::TervanApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Tervan"));
    setApplicationVersion(TfmBRQClientMain::VersionText());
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

int TervanApplication::Run(int& argc, char** argv)
{
    TervanApplication app(argc, argv);
    try {
        SingleInstanceGuard guard;
        switch (guard.Acquire()) {
        case SingleInstanceGuard::Outcome::First:
            break;
        case SingleInstanceGuard::Outcome::OtherActivated:
        case SingleInstanceGuard::Outcome::OtherSilent:
            return 1;
        case SingleInstanceGuard::Outcome::Failed:
            // Better a second window than no program at all.
            qWarning("Tervan: %s", qUtf8Printable(guard.LastError()));
            break;
        }

        InstallFontSubstitutions();
        ImagingLibrary::Initialise();
        TfmBRQClientMain window;
        QObject::connect(&guard, &SingleInstanceGuard::ActivationRequested, &window,
                         [&window]() { PostMessage(&window, WM_CLIENT_ACTIVATE, 0, 0); });
        window.showMaximized();
        return app.exec();
    } catch (const std::exception& error) {
        ShowException(QString::fromUtf8(error.what()));
    } catch (...) {
        ShowException(QString());
    }
    return 0;
}
