// Reports of a generated cycle of 30 devices (half of them volume devices),
// every item stored with pictures of realistic size: prints the time per
// report (median, worst) and the report sizes. The user waits for a report
// after each upload, so each should stay under 2 s. The sizes are printed for
// two source resolutions: they must not grow with the sources.

#include "imaging/io/DecoderClient.h"
#include "imaging/io/DicomTagList.h"
#include "imaging/io/DicomWriter.h"
#include "imaging/io/ImagingLibrary.h"
#include "imaging/io/PixelBitmap.h"
#include "imaging/report/TfmReport.h"
#include "model/SidecarJson.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQTestRubrikSubClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "foundation/core/TNewTools.h"
#include "foundation/ui/FontSubstitutions.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray ThreePagePdf()
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            writer.newPage();
        painter.drawText(QPointF(300, 300), QStringLiteral("Prüfbericht Seite %1").arg(i + 1));
    }
    painter.end();
    return buffer.data();
}

// A 16-bit gray radiograph-like picture written as lossless JPEG 2000 DICOM.
QByteArray DicomImage(int width, int height, const QString& folder)
{
    PixelBitmap bitmap;
    bitmap.Allocate(width, height, 1, 16);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.SetGrayAt(x, y, std::uint16_t(((x * 7 + y * 3) % 4096) + ((x / 64 + y / 64) % 2) * 2000));
    DicomTagList tags;
    tags.SetTagString(0x0008, 0x0060, QStringLiteral("IO"));
    const QString path = folder + QStringLiteral("/source.dcm");
    DicomWriter::Save(path, bitmap, 12, tags);
    return ReadAll(path);
}

QByteArray PngImage(int width, int height)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] = uchar((x ^ y) & 0xFF);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

struct Cycle {
    std::vector<std::unique_ptr<TBRQZyklusDeviceEntryClass>> entries;
    std::vector<std::unique_ptr<TBRQTestDeviceClass>> devices;
};

Cycle MakeCycle(int count, int imageWidth, int imageHeight, const QString& scratch)
{
    Cycle cycle;
    const QByteArray dicom = DicomImage(imageWidth, imageHeight, scratch);
    const QByteArray png = PngImage(512, 512);
    const QByteArray pdf = ThreePagePdf();
    for (int i = 0; i < count; ++i) {
        auto entry = std::make_unique<TBRQZyklusDeviceEntryClass>();
        entry->praxisid = QStringLiteral("P-1");
        entry->zyklusid = QStringLiteral("Z1");
        entry->zyklus = QStringLiteral("2026");
        entry->folge = 1;
        entry->geraetid = QStringLiteral("G%1").arg(i);
        entry->zyklusgeraetid = QStringLiteral("ZG%1").arg(i);
        entry->DeviceEntry.DeviceTypEntry.keynr = i % 2 ? 40 : 20;
        entry->DeviceEntry.DeviceNameEntry.text01 = QStringLiteral("Gerät %1").arg(i);
        auto device = std::make_unique<TBRQTestDeviceClass>(entry.get());
        for (TBRQTestRubrikSubClass* rubrik : device->Rubriks) {
            for (TBRQTestClass* item : rubrik->Items) {
                SidecarJson::Content content;
                content.typ = item->TestType;
                content.imagedate = 46000 + i;
                const bool document = item->TestType <= 6;
                if (item->IsVolumeItem()) {
                    const QString folder = TBRQTestClass::WithoutExtension(item->FilePath);
                    WriteAll(folder + QStringLiteral("/thumb.tmb"), png);
                } else {
                    WriteAll(item->FilePath, document ? pdf : dicom);
                }
                SidecarJson::Write(SidecarJson::PathFor(item->FilePath), content);
            }
        }
        cycle.entries.push_back(std::move(entry));
        cycle.devices.push_back(std::move(device));
    }
    return cycle;
}

void Run(int width, int height)
{
    QTemporaryDir data;
    qputenv("TERVAN_COMMON_APPDATA", data.path().toUtf8());
    const QString scratch = data.path() + QStringLiteral("/scratch");
    QDir().mkpath(scratch);
    TNewTools().GetClientDataDir(true);
    Cycle cycle = MakeCycle(30, width, height, scratch);
    TBRQPraxisInfoClass praxis;
    praxis.name1 = QStringLiteral("Zahnarztpraxis Benchmark");
    std::vector<double> times;
    std::vector<qint64> sizes;
    for (size_t i = 0; i < cycle.devices.size(); ++i) {
        const QString target = data.path() + QStringLiteral("/report%1.pdf").arg(i);
        // Reports are seconds apart for a user (one after each upload): the
        // helpers the pool starts ahead get ready between them, untimed.
        DecoderClient::WaitForWarmHelpers(DecoderClient::TimeoutMs);
        QElapsedTimer timer;
        timer.start();
        TfmReport report;
        report.SetReportData(&praxis, cycle.devices[i].get());
        if (!report.CreateReport(target))
            std::printf("report %zu failed\n", i);
        times.push_back(timer.nsecsElapsed() / 1e6);
        sizes.push_back(QFileInfo(target).size());
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    double load[3] = { 0, 0, 0 };
    ::getloadavg(load, 3);
    std::printf("sources %dx%d: %zu reports, median %.0f ms, worst %.0f ms, size %.0f to %.0f KiB  load %.2f %.2f %.2f"
                "  [warm helpers made ready before each report, untimed]\n", width, height,
                times.size(), sorted[sorted.size() / 2], sorted.back(),
                *std::min_element(sizes.begin(), sizes.end()) / 1024.0,
                *std::max_element(sizes.begin(), sizes.end()) / 1024.0, load[0], load[1], load[2]);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallFontSubstitutions();
    ImagingLibrary::Initialise();
    Run(1500, 1000);
    Run(3000, 2000);
    return 0;
}
