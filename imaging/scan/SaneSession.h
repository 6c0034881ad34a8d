#pragma once

#include "imaging/scan/SaneCapabilities.h"
#include "imaging/scan/SaneDevice.h"
#include "imaging/scan/SaneResult.h"
#include "imaging/scan/SaneScanSettings.h"

#include <QImage>
#include <QString>

#include <functional>
#include <vector>

class SaneCancelToken;

// The program's only door to SANE. sane_init runs once per process (the
// backends read their configuration then, so SANE_CONFIG_DIR must be set
// before the first call) and SANE stays up until the process ends. One
// operation runs at a time: each holds a process-wide lock, so a listing and
// an acquisition never overlap. Every call blocks and belongs on a worker
// thread; the only call from another thread is SaneCancelToken::Cancel.
class SaneSession {
public:
    // Starts SANE on the first call; later calls return the first outcome.
    static SaneResult Init();

    // The devices SANE finds (slow: backends probe their buses).
    static SaneResult ListDevices(std::vector<SaneDevice>* devices);

    // Opens the device, reads its source, mode and resolution choices, closes it.
    static SaneResult ReadCapabilities(const QString& deviceName, SaneCapabilities* capabilities);

    struct ScanCallbacks {
        // Each finished page with its resolution in dpi (0 when unknown).
        std::function<void(const QImage& page, int resolution)> page;
        // The percentage of the current page, only when its height is known and
        // only when it changed.
        std::function<void(int percent)> progress;
    };
    // Opens the device, applies the settings and reads pages: one from a
    // flatbed, from a feeder until it reports that no documents are left.
    // A failure keeps the pages already handed out.
    static SaneResult Scan(const QString& deviceName, const SaneScanSettings& settings, SaneCancelToken& cancel,
        const ScanCallbacks& callbacks);

    // True for a source name that means a document feeder.
    static bool IsFeederSource(const QString& source);
};
