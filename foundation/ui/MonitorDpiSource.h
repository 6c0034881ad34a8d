#pragma once

#include <optional>

// Where the DPI functions learn about monitors: Qt's screens and the user's
// preferred monitor from the registry. Tests put their own in place.
// Screens are only asked for when a function needs them, never at static
// set-up: no screen exists before the QGuiApplication.
class MonitorDpiSource
{
public:
    virtual ~MonitorDpiSource() = default;

    virtual int MonitorCount() const = 0;
    // Logical pixels per inch of the monitor at `index` (from 0); 0 when there is none.
    // Logical, so that Qt's own high-DPI scaling and ours never multiply.
    virtual int PixelsPerInch(int index) const = 0;
    // `PrimeMonitor` of the user's main key (default 0); nothing when the key cannot be opened.
    virtual std::optional<int> PreferredMonitor() const = 0;

    static const MonitorDpiSource& Current();
    // nullptr restores the default source. The caller keeps ownership.
    static void SetCurrent(const MonitorDpiSource* source);
};
