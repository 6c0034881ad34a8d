#pragma once

#include "foundation/core/DateTimeUtils.h"

#include <QByteArray>
#include <QString>

class TBRQTestDeviceClass;

// Fills a device folder as a practice would after working through every page:
// small PDFs for the reports, gray DICOM images, volume folders of slices and a
// side file per item, all dated `day`. The end-to-end test and the hand check
// (scripts/run with TERVAN_SEED_DEVICE) share it, so both start from the same
// "ready for upload" device.
class DemoDeviceSeeder {
public:
    static bool Seed(const TBRQTestDeviceClass& device, TDateTime day, QString* error = nullptr);

    // Seeds the device of a practice index whose serial number or name equals
    // `which`, below the data folder the environment names.
    static bool SeedFromIndex(const QByteArray& indexJson, const QString& which, TDateTime day,
                              QString* error = nullptr);
};
