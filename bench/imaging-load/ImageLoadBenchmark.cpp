// ImageLoader into a PixelBitmap against the reference gdcm::ImageReader +
// GetBuffer into a buffer allocated beforehand, on a 16-bit 3000 × 3000 file
// and the 400 slices of a 512 × 512 × 400 volume, uncompressed and lossless
// JPEG 2000. Prints each time ratio (target <= 1.2; <= 1.0 for the
// uncompressed volume) and the peak resident growth of a fresh process
// loading the 3000 × 3000 files (target <= 2.5 ×
// the pixel bytes uncompressed, <= 1.2 × GDCM's own decode for JPEG 2000).
// Then the decoder helper: ImageLoader (through tervan-decoder) against the
// same decoders in-process (ImageDecoder, which reads the tags too), in
// the same run: a 3000 × 3000 16-bit J2K (target <= 1.10), thumbnails of the
// 400 uncompressed slices (target <= 1.15), and the peak resident growth of
// the program's process holding the whole volume (target <= 1.1 × its pixel
// bytes).

#include "imaging/decoder/ImageDecoder.h"
#include "imaging/io/DecoderClient.h"
#include "imaging/io/ImageLoader.h"
#include "imaging/io/ImagingLibrary.h"
#include "tests/support/DicomFixtureWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gdcmImageReader.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

DicomFixture Gray16(int size, int seed)
{
    DicomFixture f;
    f.columns = f.rows = size;
    f.bitsAllocated = 16;
    f.bitsStored = 12;
    f.pixels = DicomFixtureWriter::GrayPixels(size, size, 1, 16, [seed](int x, int y, int) {
        // Smooth content with some noise, like an X-ray.
        const std::uint32_t noise = (std::uint32_t(x) * 2654435761u ^ std::uint32_t(y + seed) * 40503u) >> 28;
        return std::uint32_t((x + y + seed) % 4000 + noise);
    });
    return f;
}

bool OursLoad(const QString& path)
{
    PixelBitmap bitmap;
    ImageParams params;
    return ImageLoader::Load(path, &bitmap, &params).ok();
}

bool GdcmLoad(const QString& path, std::vector<char>& buffer)
{
    gdcm::ImageReader reader;
    reader.SetFileName(QFile::encodeName(path).constData());
    if (!reader.Read())
        return false;
    const gdcm::Image& image = reader.GetImage();
    if (buffer.size() < image.GetBufferLength())
        return false;
    return image.GetBuffer(buffer.data());
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QByteArray LoadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return "?";
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() >= 3 ? parts[0] + ' ' + parts[1] + ' ' + parts[2] : QByteArray("?");
}

// GDCM and ours in turns over all files, a few rounds; the medians.
void Compare(const char* name, const QStringList& files, std::size_t bufferBytes, int rounds, double target = 1.2)
{
    // A volume's slices are one import (one chosen folder), as in the program.
    std::optional<DecoderClient::Import> import;
    if (files.size() > 1)
        import.emplace();
    std::optional<DecoderClient::Import::Scope> scope;
    if (import)
        scope.emplace(*import);
    std::vector<char> buffer(bufferBytes);
    std::vector<double> ours;
    std::vector<double> reference;
    for (int r = 0; r < rounds; ++r) {
        auto t = Clock::now();
        for (const QString& f : files) {
            if (!GdcmLoad(f, buffer)) {
                std::printf("%s: GDCM failed on %s\n", name, qPrintable(f));
                return;
            }
        }
        reference.push_back(Seconds(t));
        t = Clock::now();
        for (const QString& f : files) {
            if (!OursLoad(f)) {
                std::printf("%s: ImageLoader failed on %s\n", name, qPrintable(f));
                return;
            }
        }
        ours.push_back(Seconds(t));
    }
    const double a = Median(ours);
    const double b = Median(reference);
    std::printf("%-34s ImageLoader %8.1f ms  GDCM %8.1f ms  ratio %.2f (target <= %.1f)  load %s\n", name, a * 1000,
                b * 1000, a / b, target, LoadAverage().constData());
    std::fflush(stdout);
}

bool InProcessLoad(const QString& path, ImageLoader::Mode mode)
{
    PixelBitmap bitmap;
    ImageParams params;
    ImageLoader::Options options;
    options.mode = mode;
    // The decode reads the tags with the pixels, as the helper does for the loader.
    return ImageDecoder::Decode(nullptr, path, path, &bitmap, &params, options).ok();
}

bool HelperLoad(const QString& path, ImageLoader::Mode mode)
{
    PixelBitmap bitmap;
    ImageParams params;
    ImageLoader::Options options;
    options.mode = mode;
    return ImageLoader::Load(path, &bitmap, &params, options).ok();
}

// Through the helper and in-process in turns; the medians and their ratio.
void CompareHelper(const char* name, const QStringList& files, ImageLoader::Mode mode, int rounds, double target)
{
    std::vector<double> helper;
    std::vector<double> local;
    // The files of one list are one import, as a chosen folder is in the
    // program: its helpers serve it alone. A single file is an import of its own.
    std::optional<DecoderClient::Import> import;
    if (files.size() > 1)
        import.emplace();
    std::optional<DecoderClient::Import::Scope> scope;
    if (import)
        scope.emplace(*import);
    HelperLoad(files.first(), mode); // the helper is started once, on first use
    // Alternating which goes first, so neither gains from the other's warm caches.
    for (int r = 0; r < rounds; ++r) {
        for (int half = 0; half < 2; ++half) {
            const bool throughHelper = (r + half) % 2 == 0;
            // A user has seconds between two imports: the helpers the pool
            // starts ahead get ready outside the timed region (for both sides,
            // so that no start competes with either).
            DecoderClient::WaitForWarmHelpers(DecoderClient::TimeoutMs);
            const auto t = Clock::now();
            for (const QString& f : files) {
                if (!(throughHelper ? HelperLoad(f, mode) : InProcessLoad(f, mode))) {
                    std::printf("%s: %s failed on %s\n", name, throughHelper ? "helper" : "in-process", qPrintable(f));
                    return;
                }
            }
            (throughHelper ? helper : local).push_back(Seconds(t));
        }
    }
    const double a = Median(helper);
    const double b = Median(local);
    std::printf("%-34s helper %8.1f ms  in-process %8.1f ms  ratio %.3f (target <= %.2f)  load %s"
                "  [warm helpers made ready before each timed run, untimed]\n",
                name, a * 1000, b * 1000, a / b, target, LoadAverage().constData());
    std::fflush(stdout);
}

long PeakGrowthKb(const QString& self, const QString& mode, const QString& path)
{
    QProcess child;
    child.start(self, { QStringLiteral("--rss"), mode, path });
    child.waitForFinished(-1);
    return QString::fromLatin1(child.readAllStandardOutput()).trimmed().toLong();
}

long HighWaterKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Child side: prints the growth of the peak resident size over one load.
int RssChild(const QString& mode, const QString& path)
{
    ImagingLibrary::Initialise();
    if (mode == QLatin1String("volume") || mode == QLatin1String("volume-local")) {
        // The whole volume held as the program holds it; path is the first slice of 400.
        const QString pattern = path.left(path.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("v%1.dcm");
        const DecoderClient::Import import; // one chosen folder
        const DecoderClient::Import::Scope scope(import);
        HelperLoad(pattern.arg(0), ImageLoader::Mode::Native); // start the helper before measuring
        const long before = HighWaterKb();
        std::vector<PixelBitmap> slices(400);
        for (int i = 0; i < 400; ++i) {
            ImageParams params;
            ImageLoader::Options options;
            const QString slice = pattern.arg(i);
            const ImagingResult r = mode == QLatin1String("volume")
                ? ImageLoader::Load(slice, &slices[std::size_t(i)], &params, options)
                : ImageDecoder::Decode(nullptr, slice, slice, &slices[std::size_t(i)], &params, options);
            if (!r)
                return 1;
        }
        std::printf("%ld\n", HighWaterKb() - before);
        return 0;
    }
    const long before = HighWaterKb();
    bool ok = false;
    if (mode == QLatin1String("ours")) {
        ok = OursLoad(path);
    } else {
        gdcm::ImageReader reader;
        reader.SetFileName(QFile::encodeName(path).constData());
        ok = reader.Read();
        if (ok) {
            std::vector<char> buffer(reader.GetImage().GetBufferLength());
            ok = reader.GetImage().GetBuffer(buffer.data());
        }
    }
    std::printf("%ld\n", ok ? HighWaterKb() - before : -1);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("TERVAN_DECODER"))
        qputenv("TERVAN_DECODER", TERVAN_DECODER_EXECUTABLE);
    if (argc == 4 && QByteArray(argv[1]) == "--rss")
        return RssChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    ImagingLibrary::Initialise();
    // --big: the 3000 × 3000 files alone (quicker when profiling);
    // --helper: only the comparison with the decoder helper.
    const bool bigOnly = app.arguments().contains(QStringLiteral("--big"));
    const bool helperOnly = app.arguments().contains(QStringLiteral("--helper"));

    QTemporaryDir dir;
    std::printf("Writing fixtures...\n");
    std::fflush(stdout);
    QStringList big;
    for (auto syntax : { DicomFixture::Syntax::ExplicitLittle, DicomFixture::Syntax::Jpeg2000Lossless }) {
        DicomFixture f = Gray16(3000, 0);
        f.syntax = syntax;
        const QString path = dir.filePath(QStringLiteral("big%1.dcm").arg(int(syntax)));
        if (!DicomFixtureWriter::WriteFile(f, path))
            return 1;
        big << path;
    }
    QStringList volumeRaw;
    QStringList volumeJ2k;
    for (int i = 0; i < (bigOnly ? 0 : 400); ++i) {
        DicomFixture f = Gray16(512, i);
        const QString raw = dir.filePath(QStringLiteral("v%1.dcm").arg(i));
        const QString j2k = dir.filePath(QStringLiteral("v%1j.dcm").arg(i));
        if (!DicomFixtureWriter::WriteFile(f, raw))
            return 1;
        f.syntax = DicomFixture::Syntax::Jpeg2000Lossless;
        if (!DicomFixtureWriter::WriteFile(f, j2k))
            return 1;
        volumeRaw << raw;
        volumeJ2k << j2k;
    }

    const std::size_t bigBytes = std::size_t(3000) * 3000 * 2;
    const QString self = QCoreApplication::applicationFilePath();
    CompareHelper("helper: 3000x3000 16-bit J2K", { big[1] }, ImageLoader::Mode::Native, 7, 1.10);
    if (!bigOnly) {
        CompareHelper("helper: 400 slices thumbnails", volumeRaw, ImageLoader::Mode::Display, 5, 1.15);
        const double volumeBytes = 400.0 * 512 * 512 * 2;
        const long helperKb = PeakGrowthKb(self, QStringLiteral("volume"), volumeRaw[0]);
        const long localKb = PeakGrowthKb(self, QStringLiteral("volume-local"), volumeRaw[0]);
        std::printf("helper: peak RSS growth holding 512x512x400: %ld KiB = %.3f x pixel bytes (target <= 1.10); "
                    "in-process %.3f x\n",
                    helperKb, helperKb * 1024.0 / volumeBytes, localKb * 1024.0 / volumeBytes);
        std::fflush(stdout);
    }
    if (helperOnly)
        return 0;
    Compare("3000x3000 16-bit uncompressed", { big[0] }, bigBytes, 9);
    Compare("3000x3000 16-bit J2K lossless", { big[1] }, bigBytes, 7);
    if (!bigOnly) {
        // A volume's slices through the helper, one import: at least as fast as GDCM alone.
        Compare("512x512x400 uncompressed", volumeRaw, std::size_t(512) * 512 * 2, 3, 1.0);
        Compare("512x512x400 J2K lossless", volumeJ2k, std::size_t(512) * 512 * 2, 3);
    }

    const long rawOurs = PeakGrowthKb(self, QStringLiteral("ours"), big[0]);
    std::printf("peak RSS growth, 3000x3000 uncompressed: %ld KiB = %.2f x pixel bytes (target <= 2.5)\n", rawOurs,
                rawOurs * 1024.0 / double(bigBytes));
    const long j2kOurs = PeakGrowthKb(self, QStringLiteral("ours"), big[1]);
    const long j2kGdcm = PeakGrowthKb(self, QStringLiteral("gdcm"), big[1]);
    std::printf("peak RSS growth, 3000x3000 J2K: ImageLoader %ld KiB, GDCM %ld KiB, ratio %.2f (target <= 1.2)\n",
                j2kOurs, j2kGdcm, j2kGdcm > 0 ? double(j2kOurs) / double(j2kGdcm) : 0.0);
    return 0;
}
