/*
 * Checks length scaling and font heights for the monitor in use, with a fake source supplying
 * monitor resolutions and the preferred index. Both functions keep caches that outlive a test, so
 * these are reset around each test and whenever the resolution changes within a table of cases.
 * The fake counts how often the preference is read, which makes the caching visible. The last test
 * runs against the source for real Qt screens.
 */
#include "foundation/ui/MonitorDpi.h"
#include "foundation/ui/MonitorDpiSource.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

class FakeMonitors : public MonitorDpiSource
{
public:
    int MonitorCount() const override { return static_cast<int>(dpis.size()); }
    int PixelsPerInch(int index) const override
    {
        // An index outside the list gives 0, the same answer the real source gives in the last
        // test.
        return index >= 0 && index < MonitorCount() ? dpis[index] : 0;
    }
    std::optional<int> PreferredMonitor() const override
    {
        // Counted in a const method, hence the mutable counter.
        ++registryReads;
        return preferred;
    }

    std::vector<int> dpis;
    std::optional<int> preferred = 0;
    mutable int registryReads = 0;
};

class MonitorDpiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetMonitorDpiCaches();
        MonitorDpiSource::SetCurrent(&m_monitors);
    }
    void TearDown() override
    {
        // The fake dies with the fixture, so the pointer to it must be withdrawn first.
        MonitorDpiSource::SetCurrent(nullptr);
        ResetMonitorDpiCaches();
    }
    FakeMonitors m_monitors;
};

} // namespace

TEST_F(MonitorDpiTest, ScalesAt96_120And144)
{
    struct Case { int dpi; int length; bool toMonitor; int expected; };
    // Lengths scale by dpi / 96, or the inverse, and drop the fraction towards zero: 21 * 120 / 96
    // = 26.25 gives 26, -21 gives -26, 7 * 144 / 96 = 10.5 gives 10, and back from 144 dpi 11
    // gives 7.
    const Case cases[] = {
        {96, 256, true, 256}, {96, 256, false, 256}, {96, 7, true, 7},
        {120, 256, true, 320}, {120, 21, true, 26}, {120, 70, false, 56}, {120, -21, true, -26},
        {144, 7, true, 10}, {144, 100, true, 150}, {144, 150, false, 100}, {144, 11, false, 7},
    };
    for (const Case& c : cases) {
        ResetMonitorDpiCaches();
        m_monitors.dpis = {c.dpi};
        EXPECT_EQ(ScaleToMonitorDpi(c.length, c.toMonitor), c.expected)
            << c.dpi << " dpi, length " << c.length << (c.toMonitor ? " to" : " from") << " monitor";
    }
}

TEST_F(MonitorDpiTest, FontHeightsAt96_120And144)
{
    struct Case { int dpi; int points; int expected; };
    // Heights are negative and equal points * dpi / 72, rounded to the nearest pixel and not cut
    // off as lengths are: 10 points at 120 dpi are 16.67 and give -17.
    const Case cases[] = {
        {96, 10, -13}, {96, 12, -16}, {96, 9, -12}, {120, 10, -17}, {120, 9, -15}, {144, 12, -24}, {144, 10, -20},
    };
    for (const Case& c : cases) {
        ResetMonitorDpiCaches();
        m_monitors.dpis = {c.dpi};
        EXPECT_EQ(FontHeightForMonitor(c.points), c.expected) << c.dpi << " dpi, " << c.points << " pt";
    }
}

TEST_F(MonitorDpiTest, OneMonitorNeverReadsThePreference)
{
    m_monitors.dpis = {144};
    // Out of range on purpose. With a single monitor there is nothing to choose, so the value is
    // neither read nor used.
    m_monitors.preferred = 3;
    EXPECT_EQ(ScaleToMonitorDpi(10, true), 15);
    EXPECT_EQ(FontHeightForMonitor(12), -24);
    EXPECT_EQ(m_monitors.registryReads, 0);
}

TEST_F(MonitorDpiTest, PreferredMonitorIsClampedToTheMonitorCount)
{
    m_monitors.dpis = {96, 120, 144};
    m_monitors.preferred = 5;
    // Index 5 is clamped to the last of three monitors, 144 dpi, so 100 becomes 150.
    EXPECT_EQ(ScaleToMonitorDpi(100, true), 150);
    EXPECT_EQ(FontHeightForMonitor(12), -24);
    // Each function keeps its own cache, filled once.
    EXPECT_EQ(m_monitors.registryReads, 2);
    // The change goes unnoticed, because a valid preference is read once and then cached.
    m_monitors.preferred = 1;
    EXPECT_EQ(ScaleToMonitorDpi(100, true), 150);
    EXPECT_EQ(m_monitors.registryReads, 2);
    // The clamp follows the current monitor count; the cache keeps 5.
    m_monitors.dpis = {96, 120};
    // Now 5 is clamped to index 1, 120 dpi. Had the clamped index 2 been cached, it would point
    // past the end of the shorter list.
    EXPECT_EQ(ScaleToMonitorDpi(100, true), 125);
    EXPECT_EQ(FontHeightForMonitor(12), -20);
}

TEST_F(MonitorDpiTest, UnopenableKeyOrNegativeValueIsReadAgain)
{
    m_monitors.dpis = {120, 144};
    m_monitors.preferred = std::nullopt;
    EXPECT_EQ(ScaleToMonitorDpi(100, true), 125); // monitor 0 meanwhile
    EXPECT_EQ(ScaleToMonitorDpi(100, true), 125);
    // Two calls, two reads: a failed read is not cached, so the setting is picked up as soon as it
    // becomes available.
    EXPECT_EQ(m_monitors.registryReads, 2);
    m_monitors.preferred = -4;
    EXPECT_EQ(ScaleToMonitorDpi(100, true), 125);
    EXPECT_EQ(ScaleToMonitorDpi(100, true), 125);
    EXPECT_EQ(m_monitors.registryReads, 4);
    m_monitors.preferred = 1;
    // The first valid value is read once more and kept, so two calls add one read and the total is
    // 5.
    EXPECT_EQ(ScaleToMonitorDpi(100, true), 150);
    EXPECT_EQ(ScaleToMonitorDpi(100, true), 150);
    EXPECT_EQ(m_monitors.registryReads, 5);
}

TEST_F(MonitorDpiTest, NoMonitorLeavesLengthsAndUses96ForFonts)
{
    m_monitors.dpis = {};
    EXPECT_EQ(ScaleToMonitorDpi(123, true), 123);
    EXPECT_EQ(ScaleToMonitorDpi(123, false), 123);
    // Without monitors the height is computed for 96 dpi: 10 * 96 / 72 = 13.33, so -13.
    EXPECT_EQ(FontHeightForMonitor(10), -13);
    // Screens that appear later (the application starts) are still found.
    m_monitors.dpis = {144};
    EXPECT_EQ(ScaleToMonitorDpi(10, true), 15);
}

TEST(MonitorDpiQt, UsesLogicalDpiOfQtScreens)
{
    ResetMonitorDpiCaches();
    const MonitorDpiSource& source = MonitorDpiSource::Current();
    ASSERT_GE(source.MonitorCount(), 1);
    const int dpi = source.PixelsPerInch(0);
    EXPECT_GT(dpi, 0);
    // 960 is a multiple of 96, so the division leaves no remainder at any resolution.
    EXPECT_EQ(ScaleToMonitorDpi(960, true), 960 * dpi / 96);
    EXPECT_EQ(source.PixelsPerInch(source.MonitorCount()), 0);
    ResetMonitorDpiCaches();
}
