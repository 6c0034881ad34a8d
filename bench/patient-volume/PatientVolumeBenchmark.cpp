// Importing a patient volume on the volume patient page: the whole import
// (check, copy, anonymise, preview, swap into the device folder, fields and
// side file) against its two
// unavoidable parts done alone on the same files in the same run: copying
// and anonymising every slice, and reading every slice's header to find the
// series. Also the latency of a cancel in the middle of an import, and that
// the progress reached its total.
//
//   bench_patient_volume [--slices=N] [--dir=PATH] [--runs=N]
//
// N slices of 512 × 512 16-bit pixels (default 400). The median of the runs
// is printed; one untimed run of each side warms the cache.

#include "foundation/platform/AtomicFile.h"
#include "imaging/dicom/TDICOMToolsClass.h"
#include "imaging/io/DicomPreflight.h"
#include "imaging/io/DicomTagList.h"
#include "imaging/io/DicomWriter.h"
#include "imaging/io/ImageLoader.h"
#include "imaging/io/ImagingLibrary.h"
#include "imaging/io/PixelBitmap.h"
#include "imaging/volume/TCheckDVTFileThread.h"
#include "model/SidecarJson.h"
#include "model/TBRQTestClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "wizard/TfrmPatientImageTest3D.h"
#include "wizard/VolumeImportJob.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

int g_slices = 400;
int g_runs = 3;
QString g_dir;

bool MakeSlices(const QString& folder)
{
    QDir().mkpath(folder);
    PixelBitmap bitmap;
    if (!bitmap.Allocate(512, 512, 1, 16))
        return false;
    for (int i = 0; i < g_slices; ++i) {
        for (int y = 0; y < 512; ++y) {
            for (int x = 0; x < 512; ++x) {
                const double r = std::hypot(x - 256.0, y - 256.0);
                const int value = int(1500 + 1000 * std::cos(r * 0.05 + i * 0.1)) + ((x * 7 + y * 13 + i) % 17);
                bitmap.SetGrayAt(x, y, std::uint16_t(std::clamp(value, 0, 4095)));
            }
        }
        DicomTagList tags;
        tags.SetTagString(0x0008, 0x0005, QStringLiteral("ISO_IR 192"));
        tags.SetTagString(0x0008, 0x0060, QStringLiteral("CT"));
        tags.SetTagString(0x0010, 0x0010, QStringLiteral("Müller^Jörg"));
        tags.SetTagString(0x0010, 0x0020, QStringLiteral("4711"));
        tags.SetTagString(0x0018, 0x115E, QStringLiteral("12.5"));
        tags.SetTagString(0x0020, 0x000D, QStringLiteral("1.2.276.0.7230010.3.1.2.42"));
        tags.SetTagString(0x0020, 0x000E, QStringLiteral("1.2.276.0.7230010.3.1.3.42"));
        tags.SetTagString(0x0020, 0x0013, QString::number(i + 1));
        tags.SetTagString(0x0020, 0x0032, QStringLiteral("0\\0\\%1").arg(i));
        tags.SetTagString(0x0020, 0x0037, QStringLiteral("1\\0\\0\\0\\1\\0"));
        tags.SetTagString(0x0020, 0x0052, QStringLiteral("1.2.276.0.7230010.3.1.4.42"));
        tags.SetTagString(0x0028, 0x0030, QStringLiteral("0.25\\0.25"));
        DicomWriter::Options options;
        options.transferSyntax = QString::fromLatin1(DicomWriter::ExplicitVrLittleEndian);
        const QString path = folder + QStringLiteral("/IM%1.dcm").arg(i + 1, 4, 10, QLatin1Char('0'));
        const ImagingResult written = DicomWriter::Save(path, bitmap, 12, tags, options);
        if (!written) {
            std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(written.ErrorText()));
            return false;
        }
    }
    return true;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

QStringList Slices(const QString& source)
{
    QStringList files;
    for (const QString& name : QDir(source).entryList({ QStringLiteral("*.dcm") }, QDir::Files, QDir::Name))
        files << source + QLatin1Char('/') + name;
    return files;
}

struct ImportRun {
    double seconds = 0;
    int result = 0;
    int done = 0;
    int total = 0;
};

// From the page's import until the volume is in its place and the side file written.
ImportRun TimeImport(TfrmPatientImageTest3D& page, const QString& source)
{
    ImportRun run;
    const QString sideFile = TBRQTestClass::SidecarPath(page.StoredFilePath());
    QFile::remove(sideFile);
    QElapsedTimer timer;
    timer.start();
    if (!page.ImportFile(source))
        return run;
    while (page.IsChecking())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    run.result = page.ImportJob()->Result();
    const std::optional<SidecarJson::Content> side = SidecarJson::Read(sideFile);
    if (run.result == 1 && (!side || side->dosis.isEmpty()))
        run.result = 0;
    run.done = page.ImportJob()->ProgressDone();
    run.total = page.ImportJob()->ProgressTotal();
    return run;
}

// The two parts alone: copy and anonymise every slice, and read every header.
double TimeParts(const QString& source, const QString& scratch)
{
    QDir(scratch).removeRecursively();
    EnsurePrivateDir(scratch);
    const QStringList files = Slices(source);
    const TDICOMToolsClass tools;
    QElapsedTimer timer;
    timer.start();
    int sameSeries = 0;
    for (const QString& file : files) {
        const DicomPreflight::Result preflight = DicomPreflight::CheckFile(file);
        DicomTagList header;
        ImageParams params;
        if (preflight.ok && ImageLoader::ReadDicomHeader(file, &header, &params).ok()
            && header.GetTagText(0x0020, 0x000E).trimmed() == QLatin1String("1.2.276.0.7230010.3.1.3.42"))
            ++sameSeries;
    }
    for (const QString& file : files) {
        const QString copy = scratch + QLatin1Char('/') + QFileInfo(file).fileName();
        if (!QFile::copy(file, copy) || !tools.AnonymizeDICOMFile(copy))
            std::fprintf(stderr, "copy or anonymisation failed on %s\n", qPrintable(file));
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (sameSeries != files.size())
        std::fprintf(stderr, "series detection found %d of %d\n", sameSeries, int(files.size()));
    return seconds;
}

// Stops an import once it is well under way; the time the page's cancel takes.
double CancelLatency(TfrmPatientImageTest3D& page, const QString& source, bool* cleanedUp)
{
    int done = 0;
    const QMetaObject::Connection progress = QObject::connect(
        page.ImportJob(), &VolumeImportJob::ProgressChanged, &page, [&](int d, int) { done = d; });
    page.ImportFile(source);
    while (done < g_slices / 2 && page.IsChecking())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(progress);
    QElapsedTimer timer;
    timer.start();
    page.CancelImport();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    *cleanedUp = QDir(VolumeImportJob::WorkFolder()).isEmpty();
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (const QString& argument : app.arguments().mid(1)) {
        if (argument.startsWith(QLatin1String("--slices=")))
            g_slices = std::max(2, argument.mid(9).toInt());
        else if (argument.startsWith(QLatin1String("--dir=")))
            g_dir = argument.mid(6);
        else if (argument.startsWith(QLatin1String("--runs=")))
            g_runs = std::max(1, argument.mid(7).toInt());
    }
    ImagingLibrary::Initialise();
    QTemporaryDir temporary(g_dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench_patient_volume-XXXXXX")
                                            : g_dir + QStringLiteral("/bench_patient_volume-XXXXXX"));
    if (!temporary.isValid())
        return 2;
    const QString root = temporary.path();
    qputenv("TERVAN_COMMON_APPDATA", QFile::encodeName(root + QStringLiteral("/common")));
    const QString source = root + QStringLiteral("/source");
    if (!MakeSlices(source))
        return 1;

    // A DVT device of a demo practice with its first patient volume page.
    TBRQZyklusDeviceEntryClass entry;
    entry.praxisid = QStringLiteral("P-1");
    entry.zyklusgeraetid = QStringLiteral("ZG-G1");
    entry.zyklusid = QStringLiteral("Z1");
    entry.zyklus = QStringLiteral("K");
    entry.folge = 3;
    entry.geraetid = QStringLiteral("G1");
    entry.DeviceEntry.DeviceTypEntry.keynr = 40;
    TBRQTestDeviceClass device(&entry);
    TfrmPatientImageTest3D page(nullptr);
    page.resize(1200, 900);
    page.BindTest(device.FindTestByType(19));
    const QString volumeFolder = TBRQTestClass::WithoutExtension(page.StoredFilePath());
    if (volumeFolder.isEmpty())
        return 2;

    TimeImport(page, source + QStringLiteral("/IM0001.dcm"));
    TimeParts(source, root + QStringLiteral("/parts"));
    std::vector<double> imports;
    std::vector<double> parts;
    bool progressComplete = true;
    for (int run = 0; run < g_runs; ++run) {
        const ImportRun import = TimeImport(page, source + QStringLiteral("/IM0001.dcm"));
        if (import.result != 1)
            std::fprintf(stderr, "import gave %d\n", import.result);
        progressComplete = progressComplete && import.total > 0 && import.done == import.total;
        imports.push_back(import.seconds);
        parts.push_back(TimeParts(source, root + QStringLiteral("/parts")));
    }
    const double i = Median(imports);
    const double p = Median(parts);
    std::printf("%4d slices  import %.3f s  anonymiser + series detection %.3f s  ratio %.2f (target <= 1.2)\n",
                g_slices, i, p, p > 0 ? i / p : 0.0);
    std::printf("progress reached the total: %s\n", progressComplete ? "yes" : "NO");

    bool cleanedUp = false;
    const double latency = CancelLatency(page, source + QStringLiteral("/IM0001.dcm"), &cleanedUp);
    std::printf("cancel latency %.3f s (target <= 1 s), staging removed: %s, old volume kept: %s\n", latency,
                cleanedUp ? "yes" : "NO", QFileInfo::exists(volumeFolder + QStringLiteral("/IM0001.dcm")) ? "yes" : "NO");
    std::fflush(stdout);
    return progressComplete && cleanedUp && latency <= 1.0 ? 0 : 1;
}
