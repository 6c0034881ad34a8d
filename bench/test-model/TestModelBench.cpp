// Status and progress of every device of a 30-device cycle (half of them
// volume devices, every side file present), against the reference of reading
// each of those side files once. Prints the ratio; the target is at most 4.

#include "foundation/core/Clock.h"
#include "foundation/core/TNewTools.h"
#include "model/SidecarJson.h"
#include "model/TBRQIndikationClass.h"
#include "model/TBRQTestClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQTestRubrikSubClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "model/TestCheckScope.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Builds one cycle of 30 devices with all their files in a temporary folder, then times three
// benchmarks over it: status and progress with and without a shared check scope, and a plain load
// of each side file as the reference. BuildCycle fills each entry, lets it create its test device,
// and passes that to StoreDevice, which writes the files and collects the side file paths. The
// benchmarks only read the result through g_cycle, so main must set it before they run and free it
// after the last one. RecordingReporter keeps the times from which main computes the ratios.
constexpr int kDevices = 30;

struct Cycle {
    std::vector<std::unique_ptr<TBRQZyklusDeviceEntryClass>> entries;
    QStringList sideFiles;
};

// Global because the benchmark functions take only a benchmark::State. Null until main has run
// BuildCycle, and the benchmarks use it without a check.
Cycle* g_cycle = nullptr;

void WriteFile(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("stored");
}

// Writes what each test item of the device needs to count as complete, with a side file for each
// one. The device must already be built, because its rubrics and items give the types and paths.
// The caller's list grows by one path per item.
void StoreDevice(TBRQTestDeviceClass* device, QStringList& sideFiles)
{
    const TDateTime day = Today() - 5;
    for (TBRQTestRubrikSubClass* rubrik : device->Rubriks) {
        for (TBRQTestClass* item : rubrik->Items) {
            SidecarJson::Content c;
            c.typ = item->TestType;
            c.praxisguid = QStringLiteral("P-1");
            c.geraetezyklusguid = device->EntryCopy->zyklusgeraetid;
            c.imagedate = day;
            c.importsourcefilename = QStringLiteral("import.dcm");
            // Items of type 19 and up also get patient data and indications. Lower types keep just
            // the common fields set above and a plain file.
            if (item->TestType >= 19) {
                const bool volume = item->IsVolumeItem();
                c.page = volume ? SidecarJson::Page::Patient3D : SidecarJson::Page::Patient2D;
                c.gebdate = EncodeDate(1970, 5, 17);
                c.vorname = QStringLiteral("Erika");
                c.nachname = QStringLiteral("Mustermann");
                c.patientid = QStringLiteral("A-17");
                c.zahnnr = QStringLiteral("36");
                for (int kind : {1, 2, 3, 4, 5, 6, 11, 12, 7, 8, 9, 10}) {
                    TBRQIndikationClass indication(kind);
                    // All twelve kinds are listed, but only ikKfo is marked as set.
                    indication.isset = kind == ikKfo;
                    c.indications.push_back(indication.ToSidecar());
                }
                if (volume) {
                    c.dosis = QStringLiteral("400");
                    c.volumeX = QStringLiteral("80");
                    c.volumeY = QStringLiteral("80");
                    // A volume is stored as a folder, not a file: its name is the item's path
                    // without the extension. The side file path is still derived from the full
                    // path below.
                    QDir().mkpath(TBRQTestClass::WithoutExtension(item->FilePath));
                } else {
                    WriteFile(item->FilePath);
                }
            } else {
                WriteFile(item->FilePath);
            }
            const QString sidecar = SidecarJson::PathFor(item->FilePath);
            SidecarJson::Write(sidecar, c);
            sideFiles << sidecar;
        }
    }
}

Cycle* BuildCycle()
{
    auto* cycle = new Cycle;
    for (int i = 0; i < kDevices; ++i) {
        auto entry = std::make_unique<TBRQZyklusDeviceEntryClass>();
        entry->praxisid = QStringLiteral("P-1");
        entry->zyklusid = QStringLiteral("Z1");
        entry->zyklus = QStringLiteral("K");
        entry->folge = 1;
        entry->geraetid = QStringLiteral("G%1").arg(i);
        entry->zyklusgeraetid = QStringLiteral("ZG%1").arg(i);
        // Alternates by index: i = 0, 2, ... 28 get 40 and i = 1, 3, ... 29 get 20, so there are
        // 15 devices of each type.
        entry->DeviceEntry.DeviceTypEntry.keynr = i % 2 == 0 ? 40 : 20;
        // Must come after the fields above are filled and before StoreDevice, which works on the
        // TestDevice made here.
        entry->BuildTestDevice();
        StoreDevice(entry->TestDevice.get(), cycle->sideFiles);
        cycle->entries.push_back(std::move(entry));
    }
    return cycle;
}

void BM_StatusAndProgress(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& entry : g_cycle->entries) {
            TBRQTestDeviceClass* device = entry->TestDevice.get();
            int status = device->GetDeviceStatus();
            int done = 0;
            int total = 0;
            device->GetProgress(done, total);
            // Anything but a complete device marks the run as an error, so a missing file can't
            // pass off a shorter check as a good time.
            if (status != dsReadyForUpload || done != total)
                state.SkipWithError("device not complete");
            benchmark::DoNotOptimize(status);
        }
    }
}

// The device table paints a row's status text, colour and progress together;
// one check scope around the row lets those passes share the parsed side files.
void BM_StatusAndProgressPerRow(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& entry : g_cycle->entries) {
            // Lives for one pass of the loop, so both calls below fall inside it and the next
            // device starts with a new scope.
            const TestCheckScope row;
            TBRQTestDeviceClass* device = entry->TestDevice.get();
            int status = device->GetDeviceStatus();
            int done = 0;
            int total = 0;
            device->GetProgress(done, total);
            if (status != dsReadyForUpload || done != total)
                state.SkipWithError("device not complete");
            benchmark::DoNotOptimize(status);
        }
    }
}

void BM_ReadEachSideFileOnce(benchmark::State& state)
{
    for (auto _ : state) {
        for (const QString& path : g_cycle->sideFiles) {
            std::shared_ptr<const JsonValue> object = SidecarJson::Load(path);
            if (!object)
                state.SkipWithError("side file unreadable");
            benchmark::DoNotOptimize(object);
        }
    }
}

BENCHMARK(BM_StatusAndProgress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusAndProgressPerRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadEachSideFileOnce)->Unit(benchmark::kMillisecond);

// Stores each benchmark's time under its name and then lets the console reporter print as usual.
// All three benchmarks use milliseconds, so the stored times can be divided directly.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Has to be set before BuildCycle, so that the devices are built and stored with the temporary
    // folder in place. The folder is deleted when dir goes out of scope.
    qputenv("TERVAN_COMMON_APPDATA", dir.path().toUtf8());
    g_cycle = BuildCycle();
    std::printf("%d devices, %lld side files\n", kDevices, static_cast<long long>(g_cycle->sideFiles.size()));

    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double separate = reporter.times["BM_StatusAndProgress"];
    const double perRow = reporter.times["BM_StatusAndProgressPerRow"];
    const double reference = reporter.times["BM_ReadEachSideFileOnce"];
    // A name that did not run, for instance because of a benchmark filter, reads as 0 from the
    // map. The ratios are then left out instead of dividing by zero.
    if (separate > 0 && perRow > 0 && reference > 0) {
        std::printf("ratio status+progress (each call its own pass) / reading each side file once: %.2f\n",
                    separate / reference);
        std::printf("ratio status+progress (one pass per device row) / reading each side file once: %.2f"
                    " (target: at most 4)\n",
                    perRow / reference);
    }
    benchmark::Shutdown();
    delete g_cycle;
    return 0;
}
