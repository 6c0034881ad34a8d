#include "foundation/ui/MonitorDpi.h"

#include "foundation/ui/MonitorDpiSource.h"

#include <cmath>
#include <cstdlib>

namespace {

// Each function keeps its own cache of the preferred monitor; -1 = not yet known.
int gScaleMonitorCache = -1;
int gFontMonitorCache = -1;

constexpr int kDesignDpi = 96;

int ChooseMonitor(int& cache, const MonitorDpiSource& source)
{
    const int count = source.MonitorCount();
    if (cache < 0) {
        if (count == 1) {
            cache = 0;
        } else if (count >= 2) {
            // A key that cannot be opened, or a negative value, is read again next time.
            if (const auto preferred = source.PreferredMonitor())
                cache = *preferred;
        }
        // No monitor at all means no screens yet (before the application): decide later.
    }
    int index = cache;
    if (index < 0)
        index = 0;
    if (index >= count)
        index = count - 1;
    return index;
}

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c)
{
    const long long product = static_cast<long long>(a) * b;
    const long long q = std::llabs(product) * 2 + std::llabs(c);
    const long long r = q / (2 * std::llabs(static_cast<long long>(c)));
    const bool negative = (product < 0) != (c < 0);
    return static_cast<int>(negative ? -r : r);
}

} // namespace

int ScaleToMonitorDpi(int length, bool toMonitor)
{
    const MonitorDpiSource& source = MonitorDpiSource::Current();
    const int index = ChooseMonitor(gScaleMonitorCache, source);
    const int ppi = index >= 0 ? source.PixelsPerInch(index) : 0;
    if (ppi <= 0)
        return length;
    const double factor = static_cast<double>(ppi) / kDesignDpi;
    const double scaled = toMonitor ? length * factor : length / factor;
    return static_cast<int>(std::trunc(scaled));
}

int FontHeightForMonitor(int points)
{
    const MonitorDpiSource& source = MonitorDpiSource::Current();
    const int index = ChooseMonitor(gFontMonitorCache, source);
    int ppi = index >= 0 ? source.PixelsPerInch(index) : 0;
    if (ppi <= 0)
        ppi = kDesignDpi;
    return -MulDiv(points, ppi, 72);
}

void ResetMonitorDpiCaches()
{
    gScaleMonitorCache = -1;
    gFontMonitorCache = -1;
}
