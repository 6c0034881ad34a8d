// Stores every file one device of the demo practice needs to be ready for
// upload, below the data folder of TERVAN_COMMON_APPDATA, for trying the upload
// by hand. Usage: tervan-seed "<serial number or device name>"
// "tervan-seed --files <folder>" writes files to import by hand instead: a
// dated gray DICOM, a 60-frame volume and a folder of 50 slices.
#include "tests/support/DemoDeviceSeeder.h"
#include "tests/support/DicomFixtureWriter.h"

#include "foundation/core/Clock.h"

#include <QDir>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>

namespace {
const char kDemoIndex[] =
#include "DemoPracticeIndex.inc"
    ;

DicomFixture Gray(int size, int frames, int instance, const QByteArray& modality)
{
    DicomFixture f;
    f.columns = size;
    f.rows = size * 3 / 4;
    f.frames = frames;
    f.bitsAllocated = 16;
    f.bitsStored = 12;
    f.pixels = DicomFixtureWriter::GrayPixels(f.columns, f.rows, frames, 16, [&](int x, int y, int frame) {
        const int cx = x - f.columns / 2;
        const int cy = y - f.rows / 2;
        const int ring = (cx * cx + cy * cy) / std::max(1, size / 8) + (frame + instance) * 9;
        return std::uint32_t(800 + (ring % 64) * 40);
    });
    f.Add(0x0008, 0x0018, QStringLiteral("UI"), "1.2.826.0.1.3680043.10.9." + QByteArray::number(instance));
    f.Add(0x0008, 0x0020, QStringLiteral("DA"), "20261210");
    f.Add(0x0008, 0x0022, QStringLiteral("DA"), "20261210");
    f.Add(0x0008, 0x0032, QStringLiteral("TM"), "101500");
    f.Add(0x0008, 0x0060, QStringLiteral("CS"), modality);
    f.Add(0x0010, 0x0010, QStringLiteral("PN"), "Muster^Max");
    f.Add(0x0020, 0x000D, QStringLiteral("UI"), "1.2.826.0.1.3680043.10.9.2");
    f.Add(0x0020, 0x000E, QStringLiteral("UI"), "1.2.826.0.1.3680043.10.9.3");
    f.Add(0x0020, 0x0013, QStringLiteral("IS"), QByteArray::number(instance));
    f.Add(0x0028, 0x1050, QStringLiteral("DS"), "2000");
    f.Add(0x0028, 0x1051, QStringLiteral("DS"), "2600");
    return f;
}

int WriteFiles(const QString& folder)
{
    QString error;
    const QString slices = QDir(folder).filePath(QStringLiteral("slices"));
    bool ok = QDir().mkpath(slices)
        && DicomFixtureWriter::WriteFile(Gray(640, 1, 1, "PX"), QDir(folder).filePath(QStringLiteral("reference.dcm")), &error)
        && DicomFixtureWriter::WriteFile(Gray(160, 60, 100, "CT"), QDir(folder).filePath(QStringLiteral("volume.dcm")), &error);
    for (int i = 0; ok && i < 50; ++i)
        ok = DicomFixtureWriter::WriteFile(Gray(160, 1, 200 + i, "CT"),
                                           QDir(slices).filePath(QStringLiteral("slice%1.dcm").arg(i, 3, 10, QLatin1Char('0'))), &error);
    if (!ok) {
        std::fprintf(stderr, "tervan-seed: %s\n", qPrintable(error.isEmpty() ? QStringLiteral("cannot write") : error));
        return 1;
    }
    std::printf("tervan-seed: files written to %s\n", qPrintable(folder));
    return 0;
}
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv); // fonts for the report PDFs
    if (argc == 3 && QByteArray(argv[1]) == "--files")
        return WriteFiles(QString::fromLocal8Bit(argv[2]));
    if (argc != 2) {
        std::fprintf(stderr, "usage: tervan-seed <serial number or device name>\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("TERVAN_COMMON_APPDATA")) {
        // Seeding the real data folder by accident would mix demo files into a practice's records.
        std::fprintf(stderr, "tervan-seed: set TERVAN_COMMON_APPDATA to a private data folder\n");
        return 2;
    }
    QString error;
    const QString which = QString::fromLocal8Bit(argv[1]);
    if (!DemoDeviceSeeder::SeedFromIndex(QByteArray(kDemoIndex), which, Today() - 1, &error)) {
        std::fprintf(stderr, "tervan-seed: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("tervan-seed: %s is complete\n", qPrintable(which));
    return 0;
}
