// Anonymising a volume: TDICOMToolsClass::AnonymizeDICOMFiles over every
// slice of a folder against GDCM's gdcmanon with the rules it accepts, on the
// same generated files in the same run, and the whole volume check of the
// folder (collect, copy, anonymise) on its own.
//
//   bench_volume [--slices=N] [--dir=PATH] [--runs=N]
//
// N slices of 512 × 512 16-bit pixels (default 400), once uncompressed and
// once as lossless JPEG 2000. Each timed run works on a fresh copy of the
// folder (the copy is not timed); one untimed run of each side warms the
// cache; the median of the runs is printed. Every file we write is synced
// (all of them together, before any replaces its original), so the reference
// is timed together with "sync -f" on its output.

#include "imaging/dicom/TDICOMToolsClass.h"
#include "imaging/io/DicomTagList.h"
#include "imaging/io/DicomWriter.h"
#include "imaging/io/PixelBitmap.h"
#include "imaging/volume/TCheckDVTFileThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <vector>

namespace {

// Defaults for a run without arguments; main overwrites them before the first slice is written.
int g_slices = 400;
int g_runs = 5;
QString g_dir;

// Writes the numbered slices of one series into folder and stops at the first failure. One bitmap
// serves all slices, since the loops set each of its pixels anew.
bool MakeSlices(const QString& folder, const QString& transferSyntax)
{
    QDir().mkpath(folder);
    PixelBitmap bitmap;
    if (!bitmap.Allocate(512, 512, 1, 16))
        return false;
    for (int i = 0; i < g_slices; ++i) {
        for (int y = 0; y < 512; ++y) {
            for (int x = 0; x < 512; ++x) {
                // Rings around the centre that shift with the slice number, plus a small pattern
                // of 0 to 16, so no slice is flat. At x = y = 256 in slice 0, r is 0 and the value
                // is 2500 + 5120 % 17 = 2503. The sum stays between 500 and 2516, inside the
                // clamp.
                const double r = std::hypot(x - 256.0, y - 256.0);
                const int value = int(1500 + 1000 * std::cos(r * 0.05 + i * 0.1)) + ((x * 7 + y * 13 + i) % 17);
                bitmap.SetGrayAt(x, y, std::uint16_t(std::clamp(value, 0, 4095)));
            }
        }
        DicomTagList tags;
        tags.SetTagString(0x0008, 0x0060, QStringLiteral("CT"));
        tags.SetTagString(0x0010, 0x0010, QStringLiteral("Muster^Max"));
        tags.SetTagString(0x0010, 0x0020, QStringLiteral("4711"));
        tags.SetTagString(0x0020, 0x000D, QStringLiteral("1.2.276.0.7230010.3.1.2.42"));
        tags.SetTagString(0x0020, 0x000E, QStringLiteral("1.2.276.0.7230010.3.1.3.42"));
        // Instance numbers start at 1 while the position below starts at 0, so slice i lies at z =
        // i and the slices are one unit apart.
        tags.SetTagString(0x0020, 0x0013, QString::number(i + 1));
        tags.SetTagString(0x0020, 0x0032, QStringLiteral("0\\0\\%1").arg(i));
        tags.SetTagString(0x0020, 0x0037, QStringLiteral("1\\0\\0\\0\\1\\0"));
        tags.SetTagString(0x0020, 0x0052, QStringLiteral("1.2.276.0.7230010.3.1.4.42"));
        tags.SetTagString(0x0028, 0x0030, QStringLiteral("0.25\\0.25"));
        DicomWriter::Options options;
        options.transferSyntax = transferSyntax;
        // Zero-padded to four digits, so the first slice is IM0001. TimeCheck opens the volume by
        // exactly that name; change both together.
        const QString path = folder + QStringLiteral("/IM%1").arg(i + 1, 4, 10, QLatin1Char('0'));
        const ImagingResult written = DicomWriter::Save(path, bitmap, 12, tags, options);
        if (!written) {
            std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(written.ErrorText()));
            return false;
        }
    }
    return true;
}

// Gives a run untouched originals, because the anonymiser changes the files it is given. The
// target is emptied first: QFile::copy refuses to overwrite, and leftovers would be processed as
// well.
bool CopyFolder(const QString& from, const QString& to)
{
    QDir(to).removeRecursively();
    QDir().mkpath(to);
    for (const QString& name : QDir(from).entryList(QDir::Files)) {
        if (!QFile::copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
            return false;
    }
    return true;
}

// Processor seconds (user + system) of this process or of its waited-for children.
double CpuSeconds(int who)
{
    // The counters are totals since the process began, so callers read them twice and subtract.
    rusage usage {};
    ::getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Second result of TimeOurs and TimeReference: the processor time of the latest run. Each call
// overwrites it, so it has to be read before the next one.
double g_lastCpu = 0;

// Takes its own copy to sort, so the caller's runs keep their order for printing. An even count
// gives the upper of the two middle values: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Flushes the whole file system that holds folder, not just the folder, and waits without a time
// limit.
void SyncFolder(const QString& folder)
{
    QProcess sync;
    sync.start(QStringLiteral("sync"), { QStringLiteral("-f"), folder });
    sync.waitForFinished(-1);
}

// Returns the wall-clock seconds of one anonymising run and leaves its processor time in
// g_lastCpu. A failure is only printed; the time is still returned and enters the median.
double TimeOurs(const QString& source, const QString& copy)
{
    CopyFolder(source, copy);
    // The copy's own write-back is not ours to pay: each synced file would
    // otherwise wait for the dirty copies around it.
    SyncFolder(copy);
    // Listed before the clock starts, so reading the directory is not timed.
    QStringList paths;
    for (const QString& name : QDir(copy).entryList(QDir::Files))
        paths.append(copy + QLatin1Char('/') + name);
    // RUSAGE_SELF adds up all threads of this process, so with parallel work the processor time
    // can exceed the elapsed time.
    const double cpu = CpuSeconds(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    if (!TDICOMToolsClass().AnonymizeDICOMFiles(paths))
        std::fprintf(stderr, "ours failed\n");
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    g_lastCpu = CpuSeconds(RUSAGE_SELF) - cpu;
    return seconds;
}

// Counterpart of TimeOurs. gdcmanon reads source and writes to out, so no fresh copy is needed,
// only an empty output folder.
double TimeReference(const QString& source, const QString& out)
{
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    // Children count only once they have been waited for. Both processes end before the second
    // reading, so the difference holds gdcmanon and sync together.
    const double cpu = CpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    // Starts before the process does, so the start-up of gdcmanon is part of its time.
    timer.start();
    QProcess anon;
    anon.start(QStringLiteral("gdcmanon"),
               { QStringLiteral("--dumb"), QStringLiteral("--replace"), QStringLiteral("0010,0010=Anonymous^Anonymous"),
                 QStringLiteral("--replace"), QStringLiteral("0012,0062=YES"), QStringLiteral("-i"), source,
                 QStringLiteral("-o"), out });
    if (!anon.waitForFinished(-1) || anon.exitCode() != 0)
        std::fprintf(stderr, "gdcmanon failed: %s\n", anon.readAllStandardError().constData());
    QProcess sync;
    sync.start(QStringLiteral("sync"), { QStringLiteral("-f"), out });
    sync.waitForFinished(-1);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    g_lastCpu = CpuSeconds(RUSAGE_CHILDREN) - cpu;
    return seconds;
}

// Times one volume check from thread start to thread end. The thread is given the first slice's
// path, not the folder. Any result other than 1 is reported, but its time still counts.
double TimeCheck(const QString& source, const QString& target)
{
    TCheckDVTFileThread thread;
    thread.SetFiles(source + QStringLiteral("/IM0001"), target);
    QElapsedTimer timer;
    timer.start();
    thread.start();
    thread.wait();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (thread.Result() != 1)
        std::fprintf(stderr, "volume check gave %d\n", thread.Result());
    return seconds;
}

// Prints one line for one kind of source folder. Both sides work below scratch and clear their own
// folder on each run, so the next variant can use the same scratch.
void Compare(const QString& label, const QString& source, const QString& scratch)
{
    const QString copy = scratch + QStringLiteral("/ours");
    const QString out = scratch + QStringLiteral("/reference");
    // Warm-up runs; their times are dropped.
    TimeOurs(source, copy);
    TimeReference(source, out);
    std::vector<double> ours;
    std::vector<double> reference;
    std::vector<double> oursCpu;
    std::vector<double> referenceCpu;
    // The two sides alternate, so a change in machine load during the benchmark touches both
    // rather than just one.
    for (int run = 0; run < g_runs; ++run) {
        ours.push_back(TimeOurs(source, copy));
        oursCpu.push_back(g_lastCpu);
        reference.push_back(TimeReference(source, out));
        referenceCpu.push_back(g_lastCpu);
    }
    const double o = Median(ours);
    const double r = Median(reference);
    // A ratio below 1 means ours was faster; 2.6 s against 2.0 s gives 1.30, just on target. The
    // single runs follow in the order they were made, which shows outliers the median hides.
    std::printf("%-14s %4d slices  ours %.3f s  gdcmanon+sync %.3f s  ratio %.2f (target <= 1.3)"
                "  [processor time %.3f s vs %.3f s; runs ours", qPrintable(label), g_slices, o, r,
                r > 0 ? o / r : 0.0, Median(oursCpu), Median(referenceCpu));
    for (double t : ours)
        std::printf(" %.2f", t);
    std::printf(", reference");
    for (double t : reference)
        std::printf(" %.2f", t);
    std::printf("]\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double load[3] = { 0, 0, 0 };
    // Printed first because other load on the machine distorts the times below.
    if (::getloadavg(load, 3) == 3)
        std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    for (const QString& argument : app.arguments().mid(1)) {
        // The number passed to mid is the length of the option's prefix. Text that is not a number
        // converts to 0, which the lower bound lifts to 2 slices or 1 run.
        if (argument.startsWith(QLatin1String("--slices=")))
            g_slices = std::max(2, argument.mid(9).toInt());
        else if (argument.startsWith(QLatin1String("--dir=")))
            g_dir = argument.mid(6);
        else if (argument.startsWith(QLatin1String("--runs=")))
            g_runs = std::max(1, argument.mid(7).toInt());
    }
    // Checked before any slice is generated. Exit code 2 means the benchmark could not be set up,
    // 1 that writing the slices failed.
    if (QStandardPaths::findExecutable(QStringLiteral("gdcmanon")).isEmpty()) {
        std::fprintf(stderr, "gdcmanon not found (Debian package libgdcm-tools)\n");
        return 2;
    }
    // The folder and everything in it is deleted when main returns. --dir decides which file
    // system is measured.
    QTemporaryDir temporary(g_dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench_volume-XXXXXX")
                                            : g_dir + QStringLiteral("/bench_volume-XXXXXX"));
    if (!temporary.isValid())
        return 2;
    const QString root = temporary.path();
    // The volume check only writes below the client data folder's "work".
    qputenv("TERVAN_COMMON_APPDATA", QFile::encodeName(root + QStringLiteral("/common")));
    const QString work = root + QStringLiteral("/common/vedavizavudi/work");
    QDir().mkpath(work);

    struct Variant {
        QString label;
        QString transferSyntax;
    };
    const Variant variants[] = { { QStringLiteral("uncompressed"), QString::fromLatin1(DicomWriter::ExplicitVrLittleEndian) },
                                 { QStringLiteral("J2K lossless"), QString::fromLatin1(DicomWriter::Jpeg2000Lossless) } };
    for (const Variant& variant : variants) {
        // replace works in place, hence the copy of the constant label; "J2K lossless" becomes
        // src-J2K_lossless.
        const QString source = root + QStringLiteral("/src-") + QString(variant.label).replace(QLatin1Char(' '), QLatin1Char('_'));
        if (!MakeSlices(source, variant.transferSyntax))
            return 1;
        Compare(variant.label, source, root + QStringLiteral("/scratch"));
        // One untimed check into a target of its own; the timed ones below all share another.
        TimeCheck(source, work + QStringLiteral("/warm"));
        std::vector<double> checks;
        for (int run = 0; run < g_runs; ++run)
            checks.push_back(TimeCheck(source, work + QStringLiteral("/volume")));
        std::printf("%-14s %4d slices  whole check (collect, copy, anonymise, preview) %.3f s\n",
                    qPrintable(variant.label), g_slices, Median(checks));
        std::fflush(stdout);
    }
    return 0;
}
