// Opens the error help dialog with a long detail and the document conversion
// progress over a small window, for a look under Xvfb; quits after a while.
//
//   imaging-dialogcheck [--seconds=N] [--grab=FOLDER] [--long-name] [--document]
//   imaging-dialogcheck --screenshot [--seconds=N] [--grab=FOLDER]
//
// N defaults to 20. With --grab both dialogs are also rendered into
// FOLDER/help.png and FOLDER/progress.png (a bare X server without a window
// manager may leave child dialogs unpainted on screen).
// --long-name gives the error help a 150-character file name; --document
// shows a document page's topic (a broken PDF) instead of a picture's.
// --screenshot instead opens the screenshot dialog with a pasted picture and
// a selection; with --grab it is rendered into FOLDER/screenshot.png, then
// cropped to the selection into FOLDER/screenshot-cut.png. Saving writes into
// a temporary folder.

#include "foundation/ui/DarkApplicationStyle.h"
#include "foundation/ui/FontSubstitutions.h"
#include "imaging/dialogs/TfmBRQErrorHelp.h"
#include "imaging/dialogs/TfmBRQScreenShot.h"
#include "imaging/dialogs/TfmConvertProgress.h"
#include "imaging/view/ImageView.h"
#include "model/TBRQIndikationClass.h"
#include "model/TestEnums.h"

#include <QApplication>
#include <QClipboard>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace {

int ShowScreenshot(QApplication& app, int seconds, const QString& grabFolder)
{
    QImage picture(640, 400, QImage::Format_RGB888);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 640, 400);
    gradient.setColorAt(0, QColor(30, 60, 120));
    gradient.setColorAt(1, QColor(220, 220, 200));
    painter.fillRect(picture.rect(), gradient);
    painter.setPen(Qt::white);
    painter.drawEllipse(QPoint(320, 200), 120, 80);
    painter.end();
    QGuiApplication::clipboard()->setImage(picture);

    QTemporaryDir folder;
    TBRQIndikationClass indication(ikImplant);
    indication.isset = true;
    indication.regio = QStringLiteral("36");
    TfmBRQScreenShot dialog;
    dialog.SetScreenshotTarget(folder.filePath(QStringLiteral("Patient1.dcm")), &indication);
    dialog.pbPasteClipboardClick();
    dialog.pbMouseSelectClick();
    dialog.Preview()->SetSelection(HalfOpenRect(160, 100, 480, 300));
    dialog.show();
    if (!grabFolder.isEmpty()) {
        QTimer::singleShot(1000, &dialog, [&] {
            dialog.grab().save(QDir(grabFolder).filePath(QStringLiteral("screenshot.png")));
            dialog.pbCutClick();
        });
        QTimer::singleShot(1500, &dialog, [&] {
            dialog.grab().save(QDir(grabFolder).filePath(QStringLiteral("screenshot-cut.png")));
        });
    }
    QTimer::singleShot(seconds * 1000, &dialog, [&] { app.quit(); });
    QObject::connect(&dialog, &QDialog::finished, &app, &QApplication::quit);
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    InstallFontSubstitutions();
    DarkApplicationStyle::Apply(app);
    int seconds = 20;
    QString grabFolder;
    bool screenshot = false;
    bool longName = false;
    bool document = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QStringLiteral("--seconds=")))
            seconds = std::max(1, arg.mid(10).toInt());
        else if (arg.startsWith(QStringLiteral("--grab=")))
            grabFolder = arg.mid(7);
        else if (arg == QStringLiteral("--screenshot"))
            screenshot = true;
        else if (arg == QStringLiteral("--long-name"))
            longName = true;
        else if (arg == QStringLiteral("--document"))
            document = true;
    }
    if (screenshot)
        return ShowScreenshot(app, seconds, grabFolder);

    TfmBRQErrorHelp help;
    const QString name = longName ? QStringLiteral("/home/praxis/Röntgen/") + QStringLiteral("Konstanzpruefung_").repeated(6)
                                        + QStringLiteral("Aufnahme_2024-05-14_Geraet_4711.dcm")
                                  : QStringLiteral("/home/praxis/Röntgen/Konstanzprüfung 2024/Aufnahme & Kontrolle.dcm");
    if (document) {
        QString pdf = name;
        pdf.replace(QStringLiteral(".dcm"), QStringLiteral(".pdf"));
        help.SetTopic(TfmBRQErrorHelp::DocumentNotLoaded,
                      { pdf, QStringLiteral("Das PDF-Dokument konnte nicht gelesen werden. Die Datei ist beschädigt.") });
    } else {
        help.SetTopic(2, { name,
                             QStringLiteral("Die Transfer Syntax 1.2.840.10008.1.2.4.80 (JPEG-LS) wird von diesem "
                                            "Bildverwaltungsprogramm nicht unterstützt, und die Datei ist an Byte 4096 "
                                            "abgeschnitten <b>kein HTML</b>.") });
    }
    help.move(10, 10);
    help.ShowHelp();

    QLabel owner(QStringLiteral("Dokumentseite"));
    owner.resize(480, 240);
    owner.move(10, 360);
    owner.show();

    std::atomic_bool cancel { false };
    if (!grabFolder.isEmpty()) {
        QTimer::singleShot(1500, &owner, [&] {
            help.grab().save(QDir(grabFolder).filePath(QStringLiteral("help.png")));
            if (auto* progress = owner.findChild<TfmConvertProgress*>())
                progress->grab().save(QDir(grabFolder).filePath(QStringLiteral("progress.png")));
        });
    }
    QTimer::singleShot(300, &owner, [&] {
        TfmConvertProgress::Run(
            &owner,
            [&] {
                QElapsedTimer timer;
                timer.start();
                while (!cancel && timer.elapsed() < seconds * 1000)
                    QThread::msleep(50);
                return !cancel;
            },
            [&] { cancel = true; });
        app.quit();
    });
    return app.exec();
}
