// The device overview of generated practices of 30 and 300 devices (the demo
// entries copied with unique ids, serials and rooms, half of them stored
// complete), served by the in-process test server and loaded as the session
// does. Prints the time of the first paint after the overview is shown and of
// a repaint, each rendering the whole table, per device, and the ratio of 300
// to 30 (target at most 2: the overview must scale with the device count, not
// with its square). Also prints the side files read while sorting by every
// column and repainting (target 0).

#include "tests/shell/ShellTestSupport.h"

#include "shell/TfrmBRQDevicesOverviewTable.h"

#include "foundation/core/Clock.h"
#include "foundation/ui/FontSubstitutions.h"
#include "model/SidecarJson.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "tests/support/GeneratedPractice.h"
#include "tests/support/RestTestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMouseEvent>

#include <cstdio>

namespace {

struct Result {
    double firstMs = 0;
    double repaintMs = 0;
    quint64 sideFilesWhileSorting = 0;
};

Result Run(int count)
{
    RestTestEnvironment env;
    const QByteArray index = GeneratedPractice::Index(count);
    env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), index.toStdString());
    env.SignIn();
    GeneratedPractice::SeedHalf(index);
    RecordingUiServices ui;
    FakePartsLog log;
    TfmBRQClientMain window(std::make_unique<FakeParts>(&log));
    window.resize(1400, 900);
    window.StartSession();
    auto* table = dynamic_cast<TfrmBRQDevicesOverviewTable*>(window.DevicesOverview());
    QWidget* client = table->pbClient();

    // One target image, touched before timing: a fresh image of a tall table
    // costs more in page faults than the painting itself.
    QImage target;
    const auto render = [&] {
        const QSize size = client->size();
        if (target.size() != size) {
            target = QImage(size, QImage::Format_ARGB32_Premultiplied);
            target.fill(Qt::black);
        }
        client->render(&target);
    };

    Result r;
    QElapsedTimer timer;
    timer.start();
    window.show();
    QCoreApplication::processEvents();
    const qint64 shown = timer.nsecsElapsed();
    target = QImage(client->size(), QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::black);
    timer.restart();
    render();
    r.firstMs = (shown + timer.nsecsElapsed()) / 1e6;

    timer.restart();
    render();
    r.repaintMs = timer.nsecsElapsed() / 1e6;

    const quint64 before = SidecarJson::DiskLoadCount();
    for (int column = 0; column < int(table->HeadCols().size()); ++column) {
        const HalfOpenRect& head = table->HeadCols()[column].rect;
        const QPointF at((head.left + head.right) / 2.0, (head.top + head.bottom) / 2.0);
        QMouseEvent release(QEvent::MouseButtonRelease, at, client->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(client, &release);
        render();
    }
    r.sideFilesWhileSorting = SidecarJson::DiskLoadCount() - before;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallFontSubstitutions();
    Run(3); // warm-up: fonts, caches
    const Result small = Run(30);
    const Result large = Run(300);
    std::printf("devices  first paint  repaint   (ms)\n");
    std::printf("%7d  %11.1f  %7.1f\n", 30, small.firstMs, small.repaintMs);
    std::printf("%7d  %11.1f  %7.1f\n", 300, large.firstMs, large.repaintMs);
    const double firstRatio = (large.firstMs / 300) / (small.firstMs / 30);
    const double repaintRatio = (large.repaintMs / 300) / (small.repaintMs / 30);
    std::printf("time per device, 300 over 30: first paint %.2f, repaint %.2f (target <= 2)\n", firstRatio,
                repaintRatio);
    std::printf("side files read while sorting and repainting: %llu at 30, %llu at 300 (target 0)\n",
                static_cast<unsigned long long>(small.sideFilesWhileSorting),
                static_cast<unsigned long long>(large.sideFilesWhileSorting));
    return 0;
}
