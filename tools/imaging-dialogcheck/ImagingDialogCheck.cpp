// Opens the error help dialog with a long detail and the document conversion
// progress over a small window, for a look under Xvfb; quits after a while.
//
//   imaging-dialogcheck [--seconds=N] [--grab=FOLDER]
//
// N defaults to 20. With --grab both dialogs are also rendered into
// FOLDER/help.png and FOLDER/progress.png (a bare X server without a window
// manager may leave child dialogs unpainted on screen).

#include "foundation/ui/FontSubstitutions.h"
#include "imaging/dialogs/TfmBRQErrorHelp.h"
#include "imaging/dialogs/TfmConvertProgress.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QThread>
#include <QTimer>

#include <atomic>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    InstallFontSubstitutions();
    int seconds = 20;
    QString grabFolder;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QStringLiteral("--seconds=")))
            seconds = std::max(1, arg.mid(10).toInt());
        else if (arg.startsWith(QStringLiteral("--grab=")))
            grabFolder = arg.mid(7);
    }

    TfmBRQErrorHelp help;
    help.SetTopic(2, { QStringLiteral("/home/praxis/Röntgen/Konstanzprüfung 2024/Aufnahme & Kontrolle.dcm"),
                         QStringLiteral("Die Transfer Syntax 1.2.840.10008.1.2.4.80 (JPEG-LS) wird von diesem "
                                        "Bildverwaltungsprogramm nicht unterstützt, und die Datei ist an Byte 4096 "
                                        "abgeschnitten <b>kein HTML</b>.") });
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
