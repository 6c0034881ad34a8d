// Packing a device folder: our archive layer against the 7-Zip command line
// tool with the same settings (7z, LZMA, level 5, encrypted names, password on
// standard input), on the same generated folder in the same run.
//
//   bench_archive_pack [--size-mib=N] [--dir=PATH] [benchmark options]
//
// N defaults to 1024 (1 GiB); TERVAN_BENCH_SIZE_MIB sets it as well. The
// folder holds DICOM-like images (a header, then 16-bit pixels: a smooth
// picture with noise) and PDF-like documents (text objects and already
// compressed streams), about three quarters images by size.

#include "server/archive/SevenZipArchive.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const QString kPassword = QStringLiteral("bench-Stammid-0815");

// main takes TERVAN_BENCH_SIZE_MIB first and lets --size-mib override it. Both benchmarks read the
// value again for their throughput.
qint64 g_sizeMib = 1024;
QString g_folder;
QString g_workDir;
// Seconds of the latest packing run on each side, without the deletion of the previous archive.
// Each stays 0 when the benchmark filter leaves its side out, and main then prints no ratio.
double g_ourSeconds = 0;
double g_toolSeconds = 0;

// A fixed seed gives the same sequence of numbers on every run. The state must not start at 0,
// because shifts and exclusive ors would keep it there.
struct XorShift {
    quint64 state;
    quint64 Next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

bool WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Builds a header padded to a 512-byte boundary, followed by 1024 x 2048 pixels of two bytes,
// which is 4 MiB. The index shifts the phase of the picture, so no image is a plain copy of
// another that a packer could replace by a reference.
QByteArray DicomLike(int index, XorShift& random)
{
    constexpr int kWidth = 1024;
    constexpr int kHeight = 2048;
    QByteArray data(128, '\0');
    data += "DICM";
    const QByteArray meta = QStringLiteral("1.2.840.10008.1.2.1|Patient^%1|CR|%2|MORLAT BENCH").arg(index).arg(20260101 + index).toLatin1();
    data += meta;
    // For index 0 the data so far is 128 + 4 + 54 = 186 bytes, so 326 spaces bring it to 512. A
    // length already on the boundary would get a full 512 more.
    data += QByteArray(512 - data.size() % 512, ' ');
    std::vector<quint16> pixels(static_cast<size_t>(kWidth) * kHeight);
    const double phase = index * 0.37;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // The waves give 900 to 2700, the ramp adds up to about 819 at the bottom row and the
            // noise -24 to 23. Values therefore run from about 876 to 3541, within the 12-bit
            // range that the clamp guards.
            const double base = 1800 + 900 * std::sin(x * 0.004 + phase) * std::cos(y * 0.003 - phase) + y * 0.4;
            const int noise = static_cast<int>(random.Next() % 48) - 24;
            pixels[static_cast<size_t>(y) * kWidth + x] = static_cast<quint16>(std::clamp(static_cast<int>(base) + noise, 0, 4095));
        }
    data.append(reinterpret_cast<const char*>(pixels.data()), static_cast<qsizetype>(pixels.size() * sizeof(quint16)));
    return data;
}

QByteArray PdfLike(int index, XorShift& random)
{
    QByteArray data = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    int object = 1;
    // The size is tested only between rounds, so a document ends up somewhat over 1 MiB, by less
    // than one round of a text object and a packed object.
    while (data.size() < (1 << 20)) {
        QByteArray text;
        for (int line = 0; line < 60; ++line)
            text += QStringLiteral("BT /F1 10 Tf 72 %1 Td (Konstanzpruefung Geraet %2 Messwert %3 mGy, Abweichung %4 %%) Tj ET\n")
                        .arg(720 - line * 11)
                        .arg(index)
                        .arg(random.Next() % 10000)
                        .arg(random.Next() % 100)
                        .toLatin1();
        data += QByteArray::number(object++) + " 0 obj\n<< /Length " + QByteArray::number(text.size()) + " >>\nstream\n" + text + "endstream\nendobj\n";
        // Random bytes hardly compress, just like a stream that is compressed already. The size
        // must agree with the 12000 written into the object's /Length below.
        QByteArray packed(12000, Qt::Uninitialized); // an embedded, already compressed image
        for (char& byte : packed)
            byte = static_cast<char>(random.Next());
        data += QByteArray::number(object++) + " 0 obj\n<< /Filter /FlateDecode /Length 12000 >>\nstream\n" + packed + "\nendstream\nendobj\n";
    }
    data += "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
    return data;
}

bool Generate(const QString& folder, qint64 sizeMib)
{
    XorShift random { 0x9E3779B97F4A7C15ULL };
    // Mebibytes to bytes: 1024 becomes 1,073,741,824. The loop tests this before each item, so the
    // folder may exceed it by up to one item and its side file.
    const qint64 limit = sizeMib << 20;
    qint64 written = 0;
    for (int index = 0; written < limit; ++index) {
        // Twenty consecutive indexes share a device folder: 0 to 19 go to Geraet0, 20 to 39 to
        // Geraet1. Calling mkpath again for an existing folder does no harm.
        const QString device = folder + QStringLiteral("/Geraet%1").arg(index / 20);
        QDir().mkpath(device + QStringLiteral("/Abnahme"));
        QDir().mkpath(device + QStringLiteral("/Dokumente"));
        // Three images for every document, by size.
        const bool image = (index % 2 == 0) || index % 4 == 1;
        // The index modulo 4 decides: 0, 1 and 2 give an image, 3 a document. Indexes 0 to 3 thus
        // write bild0, bild1, bild2 and bericht3.
        const QByteArray content = image ? DicomLike(index, random) : PdfLike(index, random);
        const QString name = image ? QStringLiteral("%1/Abnahme/bild%2.dcm").arg(device).arg(index)
                                   : QStringLiteral("%1/Dokumente/bericht%2.pdf").arg(device).arg(index);
        if (!WriteFile(name, content))
            return false;
        const QByteArray side = QStringLiteral("{\"filename\":\"%1\",\"upload_date\":\"2026-03-04T05:06:07.008\"}")
                                    .arg(QFileInfo(name).fileName())
                                    .toLatin1();
        // The side file sits beside its content under the same base name, so bild0.dcm gets
        // bild0.json.
        if (!WriteFile(QFileInfo(name).path() + QLatin1Char('/') + QFileInfo(name).completeBaseName() + QStringLiteral(".json"), side))
            return false;
        written += content.size() + side.size();
    }
    return true;
}

void BM_TervanArchive(benchmark::State& state)
{
    const QString archive = g_workDir + QStringLiteral("/ours.vault");
    SevenZipArchive sevenZip;
    for (auto _ : state) {
        // Removed before the timer starts, so that each run creates the archive anew and the
        // deletion stays out of g_ourSeconds.
        QFile::remove(archive);
        QElapsedTimer timer;
        timer.start();
        const SevenZipResult result = sevenZip.CreateArchive(g_folder, archive, kPassword);
        g_ourSeconds = timer.nsecsElapsed() / 1e9;
        if (!result.ok) {
            state.SkipWithError(result.errorText.toStdString().c_str());
            return;
        }
    }
    state.counters["archive_MiB"] = QFileInfo(archive).size() / 1048576.0;
    // Throughput counts the requested size, not the slightly larger generated one. The tool's
    // benchmark does the same, which keeps the two rates comparable.
    state.SetBytesProcessed(state.iterations() * (g_sizeMib << 20));
}

void BM_SevenZipTool(benchmark::State& state)
{
    const QString archive = g_workDir + QStringLiteral("/tool.7z");
    for (auto _ : state) {
        QFile::remove(archive);
        QElapsedTimer timer;
        timer.start();
        QProcess process;
        // No shell is involved, so 7z expands the * itself, relative to this folder. The archive
        // lies in g_workDir, outside the folder, and is never packed into itself.
        process.setWorkingDirectory(g_folder);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral("/usr/bin/7z"), { QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-m0=LZMA"),
                                                       QStringLiteral("-mx=5"), QStringLiteral("-mhe=on"), QStringLiteral("-p"),
                                                       archive, QStringLiteral("*") });
        process.waitForStarted();
        // The bare -p makes 7z ask for the password, and the newline completes the answer. Closing
        // the channel afterwards means that a further question meets the end of input instead of
        // waiting for ever.
        process.write(kPassword.toUtf8() + '\n');
        process.closeWriteChannel();
        // -1 waits without limit. The default of 30 seconds would end the wait in the middle of a
        // large folder.
        process.waitForFinished(-1);
        g_toolSeconds = timer.nsecsElapsed() / 1e9;
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            state.SkipWithError("7z failed");
            return;
        }
    }
    state.counters["archive_MiB"] = QFileInfo(archive).size() / 1048576.0;
    state.SetBytesProcessed(state.iterations() * (g_sizeMib << 20));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool ok = false;
    const qint64 fromEnvironment = qEnvironmentVariableIntValue("TERVAN_BENCH_SIZE_MIB", &ok);
    if (ok && fromEnvironment > 0)
        g_sizeMib = fromEnvironment;
    QString baseDir;
    // The benchmark library expects the program name first. The two options handled here are kept
    // from it; everything else is passed on.
    std::vector<char*> rest { argv[0] };
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size-mib=", 11) == 0)
            g_sizeMib = std::max<qint64>(1, std::atoll(argv[i] + 11));
        else if (std::strncmp(argv[i], "--dir=", 6) == 0)
            baseDir = QString::fromLocal8Bit(argv[i] + 6);
        else
            rest.push_back(argv[i]);
    }
    // Holds both the generated folder and the archives, and deletes them when main returns.
    QTemporaryDir temp(baseDir.isEmpty() ? QDir::tempPath() + QStringLiteral("/tervan-bench-XXXXXX")
                                         : baseDir + QStringLiteral("/tervan-bench-XXXXXX"));
    if (!temp.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    g_folder = temp.filePath(QStringLiteral("device"));
    g_workDir = temp.filePath(QStringLiteral("work"));
    QDir().mkpath(g_folder);
    QDir().mkpath(g_workDir);
    std::printf("generating %lld MiB of DICOM-like and PDF-like files ...\n", static_cast<long long>(g_sizeMib));
    std::fflush(stdout);
    if (!Generate(g_folder, g_sizeMib)) {
        std::fprintf(stderr, "cannot generate the folder\n");
        return 1;
    }

    // One timed run each; alternating order would not change what is measured.
    benchmark::RegisterBenchmark("pack/tervan", BM_TervanArchive)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
    // Real time is needed because 7z works in a child process, whose processor time does not count
    // as this process's own.
    benchmark::RegisterBenchmark("pack/7z_cli", BM_SevenZipTool)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (g_ourSeconds > 0 && g_toolSeconds > 0) {
        const double ratio = g_ourSeconds / g_toolSeconds;
        std::printf("\npacking %lld MiB: tervan %.2f s, 7z %.2f s, ratio %.3f (target <= 1.10) %s\n",
                    static_cast<long long>(g_sizeMib), g_ourSeconds, g_toolSeconds, ratio, ratio <= 1.10 ? "PASS" : "FAIL");
    }
    return 0;
}
