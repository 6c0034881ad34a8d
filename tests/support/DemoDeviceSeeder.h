#pragma once

#include "foundation/core/DateTimeUtils.h"

#include <QByteArray>
#include <QString>

class TBRQTestClass;
class TBRQTestDeviceClass;

// Fills a device folder as a practice would after working through every page:
// small PDFs for the reports, gray DICOM images, volume folders of slices and a
// side file per item. Items are dated on distinct, plausible days up to `day`
// (acceptance a month before, one day per constancy test, patient images on
// the last days), so every page passes as the device does. The end-to-end test and the hand check
// (scripts/run with TERVAN_SEED_DEVICE) share it, so both start from the same
// "ready for upload" device.
class DemoDeviceSeeder {
public:
    // Slices per volume folder unless asked for more (a real scan has hundreds).
    static constexpr int DefaultVolumeSlices = 8;

    static bool Seed(const TBRQTestDeviceClass& device, TDateTime day, QString* error = nullptr,
                     int volumeSlices = DefaultVolumeSlices);

    // The day an item of a device seeded up to `day` is dated on.
    static TDateTime ItemDay(const TBRQTestClass& item, TDateTime day);

    // Seeds the device of a practice index whose serial number or name equals
    // `which`, below the data folder the environment names.
    static bool SeedFromIndex(const QByteArray& indexJson, const QString& which, TDateTime day,
                              QString* error = nullptr);
};
