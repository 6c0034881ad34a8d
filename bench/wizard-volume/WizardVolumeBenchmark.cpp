// The two volume dialogs on 50 slices of 512 × 512 16-bit: the layer
// selector on one 50-frame DICOM file and the DVT import dialog on a folder
// of 50 single-slice files. Each run times the first paint and the arrival
// of all 50 thumbnails, against ImageLoader alone decoding the same 50
// frames (display mode, one after the other) in the same run.
//
//   bench_wizard_volume [--runs=N]
//
// Targets: thumbnails ratio <= 1.3 against the loader; the first paint comes
// before the first decode ends (before the first thumbnail arrives; one
// decode on its own is printed beside it). The import dialog's volume check
// (copy and anonymise into "work") runs before its thumbnails: it is printed
// apart, and the import dialog's ratio counts from the slices being shown.

#include "imaging/io/ImageLoader.h"
#include "imaging/io/ImagingLibrary.h"
#include "imaging/view/ThumbList.h"
#include "tests/support/DicomFixtureWriter.h"
#include "tests/support/TestDataFolders.h"
#include "wizard/PaintBox.h"
#include "wizard/TfmBRQDVTKonstanzSelector.h"
#include "wizard/TfmKonstanzVolumeSelector.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSlices = 50;
constexpr int kSize = 512;

double Ms(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double, std::milli>(to - from).count(); }

DicomFixture Volume(int frames, int instance)
{
    DicomFixture f;
    f.columns = f.rows = kSize;
    f.frames = frames;
    f.bitsAllocated = 16;
    f.bitsStored = 12;
    f.pixels = DicomFixtureWriter::GrayPixels(kSize, kSize, frames, 16, [instance](int x, int y, int frame) {
        const double r = std::hypot(x - 256.0, y - 256.0);
        const int slice = instance + frame;
        return std::uint32_t(std::clamp(int(1500 + 1000 * std::cos(r * 0.05 + slice * 0.1)) + (x * 7 + y * 13) % 17, 0, 4095));
    });
    f.Add(0x0008, 0x0016, QStringLiteral("UI"), "1.2.840.10008.5.1.4.1.1.2");
    f.Add(0x0008, 0x0018, QStringLiteral("UI"), "1.2.276.0.7230010.3.1.4.9." + QByteArray::number(instance));
    f.Add(0x0008, 0x0060, QStringLiteral("CS"), "CT");
    f.Add(0x0010, 0x0010, QStringLiteral("PN"), "Muster^Max");
    f.Add(0x0020, 0x000D, QStringLiteral("UI"), "1.2.276.0.7230010.3.1.2.9");
    f.Add(0x0020, 0x000E, QStringLiteral("UI"), "1.2.276.0.7230010.3.1.3.9");
    f.Add(0x0020, 0x0013, QStringLiteral("IS"), QByteArray::number(instance));
    f.Add(0x0028, 0x0030, QStringLiteral("DS"), "0.2\\0.2");
    f.Add(0x0028, 0x1050, QStringLiteral("DS"), "1500");
    f.Add(0x0028, 0x1051, QStringLiteral("DS"), "2000");
    return f;
}

// Loader alone: the same 50 frames as display thumbnails would need them.
double LoaderAlone(const QStringList& files, int frames, double* single)
{
    const auto start = Clock::now();
    for (int i = 0; i < kSlices; ++i) {
        PixelBitmap bitmap;
        ImageParams params;
        ImageLoader::Options options;
        options.mode = ImageLoader::Mode::Display;
        options.frame = frames > 1 ? i : 0;
        const auto one = Clock::now();
        if (!ImageLoader::Load(files.value(frames > 1 ? 0 : i), &bitmap, &params, options))
            std::printf("loader failed on %d\n", i);
        if (i == 0)
            *single = Ms(one, Clock::now());
    }
    return Ms(start, Clock::now());
}

// Records the first paint of a widget.
class PaintWatch : public QObject {
public:
    Clock::time_point first {};
    bool seen = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !seen) {
            seen = true;
            first = Clock::now();
        }
        return false;
    }
};

struct Times {
    double firstPaint = 0;
    double firstThumbnail = 0;
    double allThumbnails = 0;
    double check = 0; // import dialog only
    bool complete = false;
};

// Sleeps between events like a dialog's own loop, so the UI thread takes no
// core from the decoders while it waits.
bool WaitFor(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(120000);
    QTimer wake;
    wake.start(100);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Times from `start`; the first thumbnail also from `origin`.
Times WatchThumbnails(ThumbList* list, Clock::time_point start, Clock::time_point origin)
{
    Times t;
    int ready = 0;
    Clock::time_point firstReady {};
    QObject::connect(list, &ThumbList::ThumbnailReady, list, [&](int) {
        if (ready++ == 0)
            firstReady = Clock::now();
    });
    t.complete = WaitFor([&] { return ready >= kSlices; });
    t.allThumbnails = Ms(start, Clock::now());
    t.firstThumbnail = Ms(origin, firstReady);
    return t;
}

Times RunSelector(const QString& volume)
{
    const auto start = Clock::now();
    TfmKonstanzVolumeSelector dialog(nullptr);
    PaintWatch watch;
    dialog.imgMain->viewport()->installEventFilter(&watch);
    dialog.LoadVolume(volume, 13);
    dialog.show();
    Times t = WatchThumbnails(dialog.imgMain, start, start);
    t.firstPaint = watch.seen ? Ms(start, watch.first) : -1;
    return t;
}

Times RunImport(const QString& folder)
{
    const auto start = Clock::now();
    TfmBRQDVTKonstanzSelector dialog(nullptr, [](bool, const ImageView&) {});
    PaintWatch watch;
    dialog.pbImage->installEventFilter(&watch);
    dialog.show();
    dialog.ImportDVTFile(folder);
    Times t;
    if (!WaitFor([&] { return !dialog.IsChecking(); }))
        return t;
    const auto shown = Clock::now();
    t = WatchThumbnails(dialog.imgMain, shown, start);
    t.check = Ms(start, shown);
    t.firstPaint = watch.seen ? Ms(start, watch.first) : -1;
    if (dialog.imgMain->Count() != kSlices)
        t.complete = false;
    return t;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void Report(const char* name, const std::vector<Times>& runs, double loader, double single)
{
    std::vector<double> paint, first, all, check;
    bool complete = true;
    for (const Times& t : runs) {
        paint.push_back(t.firstPaint);
        first.push_back(t.firstThumbnail);
        all.push_back(t.allThumbnails);
        check.push_back(t.check);
        complete = complete && t.complete;
    }
    const double ratio = loader > 0 ? Median(all) / loader : 0;
    const bool paintFirst = Median(paint) >= 0 && Median(paint) < Median(first);
    std::printf("%s\n", name);
    if (Median(check) > 0)
        std::printf("  volume check (copy, anonymise) %8.1f ms, then:\n", Median(check));
    std::printf("  first paint %8.1f ms   first thumbnail %8.1f ms   one decode alone %8.1f ms   %s\n",
                Median(paint), Median(first), single, paintFirst ? "paint first: yes" : "paint first: NO");
    std::printf("  all %d thumbnails %8.1f ms   loader alone %8.1f ms   ratio %.2f (target <= 1.3)%s\n", kSlices,
                Median(all), loader, ratio, complete ? "" : "   INCOMPLETE");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ImagingLibrary::Initialise();
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QStringLiteral("--runs=")))
            runs = std::max(1, arg.mid(7).toInt());
    }

    TestDataFolders folders;
    const QString volume = folders.Root() + QStringLiteral("/volume.dcm");
    const QString sliceFolder = folders.Root() + QStringLiteral("/slices");
    QDir().mkpath(sliceFolder);
    QDir().mkpath(folders.ClientDataDir() + QStringLiteral("/work"));
    std::printf("Writing %d frames of %d x %d, 16-bit, twice...\n", kSlices, kSize, kSize);
    if (!DicomFixtureWriter::WriteFile(Volume(kSlices, 1), volume)) {
        std::printf("cannot write the volume\n");
        return 1;
    }
    QStringList slices;
    for (int i = 0; i < kSlices; ++i) {
        const QString path = sliceFolder + QStringLiteral("/IM%1.dcm").arg(i + 1, 3, 10, QLatin1Char('0'));
        if (!DicomFixtureWriter::WriteFile(Volume(1, i + 1), path)) {
            std::printf("cannot write %s\n", qPrintable(path));
            return 1;
        }
        slices.append(path);
    }

    // Warm the page cache and the code once on each side.
    double single = 0;
    LoaderAlone({ volume }, kSlices, &single);
    RunSelector(volume);

    std::vector<Times> selector, import;
    std::vector<double> loaderVolume, loaderSlices, singleVolume, singleSlice;
    for (int r = 0; r < runs; ++r) {
        double one = 0;
        loaderVolume.push_back(LoaderAlone({ volume }, kSlices, &one));
        singleVolume.push_back(one);
        selector.push_back(RunSelector(volume));
        loaderSlices.push_back(LoaderAlone(slices, 1, &one));
        singleSlice.push_back(one);
        import.push_back(RunImport(sliceFolder));
    }
    Report("Layer selector, one 50-frame file:", selector, Median(loaderVolume), Median(singleVolume));
    Report("DVT import dialog, folder of 50 slices:", import, Median(loaderSlices), Median(singleSlice));
    return 0;
}
