// Stores every file one device of the demo practice needs to be ready for
// upload, below the data folder of TERVAN_COMMON_APPDATA, for trying the upload
// by hand. Usage: tervan-seed "<serial number or device name>"
#include "tests/support/DemoDeviceSeeder.h"

#include "foundation/core/Clock.h"

#include <QGuiApplication>

#include <cstdio>

namespace {
const char kDemoIndex[] =
#include "DemoPracticeIndex.inc"
    ;
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv); // fonts for the report PDFs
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
