/*
 * Runs real scans against the SANE test backend, whose options choose the picture, the bit depth,
 * the feeder and errors. ScanNow gathers everything one SaneSession::Scan call reports, and a
 * table of settings compares that with the expected pages, result code and progress. Further tests
 * check that three-pass colour equals a single pass, and that SaneScanThread delivers its progress
 * on the receiver's thread and stops when cancelled.
 */
#include "tests/imaging/ScanTestSupport.h"

#include "imaging/scan/SaneCancelToken.h"
#include "imaging/scan/SaneScanThread.h"
#include "imaging/scan/SaneSession.h"

#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>

#include <functional>

using namespace ScanTest;

namespace {

// What one scan reported. Pages and resolutions are filled together, so the same index belongs to
// the same page; percents holds the progress of all pages in one row.
struct Scanned {
    SaneResult result;
    std::vector<QImage> pages;
    std::vector<int> resolutions;
    std::vector<int> percents;
};

Scanned ScanNow(const SaneScanSettings& settings, const QString& device = kDevice)
{
    Scanned out;
    // Scan requires a token, but nothing cancels it here, so the scan ends by itself.
    SaneCancelToken cancel;
    SaneSession::ScanCallbacks callbacks;
    // The callbacks refer to the local out, so they may be called only while Scan is running.
    callbacks.page = [&](const QImage& page, int resolution) {
        out.pages.push_back(page);
        out.resolutions.push_back(resolution);
    };
    callbacks.progress = [&](int percent) { out.percents.push_back(percent); };
    out.result = SaneSession::Scan(device, settings, cancel, callbacks);
    return out;
}

// Stops at the first pixel that fails. An image without pixels passes, so the size has to be
// checked separately.
bool AllPixels(const QImage& image, const std::function<bool(int x, int y)>& test)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!test(x, y))
                return false;
    return true;
}

} // namespace

TEST(SaneSession, ListsTheTestScannersAsVendorAndModel)
{
    std::vector<SaneDevice> devices;
    ASSERT_TRUE(SaneSession::ListDevices(&devices).Ok());
    ASSERT_EQ(devices.size(), 2u);
    // The name is what opens the device; DisplayName is the text made of vendor and model.
    EXPECT_EQ(devices[0].name, QStringLiteral("test:0"));
    EXPECT_EQ(devices[0].DisplayName(), QStringLiteral("Noname frontend-tester"));

    SaneCapabilities caps;
    ASSERT_TRUE(SaneSession::ReadCapabilities(kDevice, &caps).Ok());
    EXPECT_EQ(caps.sources, QStringList({kFlatbed, kFeeder}));
    EXPECT_TRUE(caps.modes.contains(QStringLiteral("Gray")));
    EXPECT_TRUE(caps.modes.contains(QStringLiteral("Color")));
    EXPECT_TRUE(caps.resolutions.contains(300));
    // The current resolution has to be one of those offered, so that it can be preselected from
    // the list.
    EXPECT_TRUE(caps.resolutions.contains(caps.currentResolution));

    // The backend has no device of this number, so opening it must fail.
    EXPECT_EQ(SaneSession::ReadCapabilities(QStringLiteral("test:99"), &caps).code, SaneResult::Code::OpenFailed);
}

// One row of the table: the settings for a scan and what it must deliver. The format is compared
// for each delivered page, so it has no effect when pages is 0. An empty pixels function skips the
// check of the content.
struct ScanCase {
    const char* name;
    SaneScanSettings settings;
    SaneResult::Code code;
    int pages;
    QSize size;               // empty: not checked
    QImage::Format format;
    bool percentages;         // a known height reports them, an unknown one never
    std::function<bool(const QImage&)> pixels;
};

class SaneScanTable : public ::testing::TestWithParam<ScanCase> {};

TEST_P(SaneScanTable, DeliversThePagesOfTheSetting)
{
    const ScanCase& c = GetParam();
    const Scanned s = ScanNow(c.settings);
    EXPECT_EQ(s.result.code, c.code) << s.result.detail.toStdString();
    // An ASSERT, because the loop and its index into the resolutions rely on the number of pages
    // being right.
    ASSERT_EQ(int(s.pages.size()), c.pages);
    for (std::size_t i = 0; i < s.pages.size(); ++i) {
        const QImage& page = s.pages[i];
        if (!c.size.isEmpty()) {
            EXPECT_EQ(page.size(), c.size);
        }
        EXPECT_EQ(page.format(), c.format);
        EXPECT_EQ(s.resolutions[i], 25);
        if (c.pixels) {
            EXPECT_TRUE(c.pixels(page));
        }
    }
    if (c.percentages && c.pages > 0) {
        ASSERT_FALSE(s.percents.empty());
        EXPECT_EQ(s.percents.back(), 100);
        // Progress must not go backwards within a page. With several pages it may start again for
        // the next one, so the order is checked only for a single page.
        EXPECT_TRUE(std::is_sorted(s.percents.begin(), s.percents.end()) || c.pages > 1);
    } else {
        // Reached for an unknown height and for scans that fail before a page: neither may report
        // progress.
        EXPECT_TRUE(s.percents.empty());
    }
}

// Goes through qGray, so it serves both grey and colour pages.
const auto kBlackGray = [](const QImage& image) {
    return AllPixels(image, [&](int x, int y) { return qGray(image.pixel(x, y)) == 0; });
};

// The names become part of the test names, so they must be unique and made of letters and digits
// only. The feeder row expects 10 pages and still the code Ok, as an empty feeder is the normal
// end of a scan. The hand scanner row leaves the size open and checks in its function that the
// width is 108 and the height above 0.
INSTANTIATE_TEST_SUITE_P(TestBackend, SaneScanTable,
    ::testing::Values(
        ScanCase{"FlatbedGivesOnePage", Settings(), SaneResult::Code::Ok, 1, QSize(39, 49),
            QImage::Format_Grayscale8, true, kBlackGray},
        ScanCase{"FeederRunsUntilItIsEmpty", Settings(kFeeder), SaneResult::Code::Ok, 10, QSize(39, 49),
            QImage::Format_Grayscale8, true, {}},
        ScanCase{"OneBitSetBitsAreBlack", Settings(kFlatbed, QStringLiteral("Gray"), {{"depth", "1"}}),
            SaneResult::Code::Ok, 1, QSize(39, 49), QImage::Format_Grayscale8, true, kBlackGray},
        ScanCase{"SixteenBitGray",
            Settings(kFlatbed, QStringLiteral("Gray"), {{"depth", "16"}, {"test-picture", "Solid white"}}),
            SaneResult::Code::Ok, 1, QSize(39, 49), QImage::Format_Grayscale16, true,
            [](const QImage& image) {
                // Reads the samples directly, since pixel() reduces them to 8 bits and would hide
                // a loss in the lower byte.
                return AllPixels(image, [&](int x, int y) {
                    return reinterpret_cast<const quint16*>(image.constScanLine(y))[x] == 0xFFFF;
                });
            }},
        ScanCase{"ColourInOnePass", Settings(kFlatbed, QStringLiteral("Color")), SaneResult::Code::Ok, 1,
            QSize(39, 49), QImage::Format_RGB888, true, kBlackGray},
        ScanCase{"UnknownHeightReadsToTheEnd",
            Settings(kFlatbed, QStringLiteral("Gray"), {{"hand-scanner", "yes"}}), SaneResult::Code::Ok, 1, QSize(),
            QImage::Format_Grayscale8, false,
            [](const QImage& image) { return image.width() == 108 && image.height() > 0; }},
        ScanCase{"ReadErrorGivesNoPage",
            Settings(kFlatbed, QStringLiteral("Gray"), {{"read-return-value", "SANE_STATUS_IO_ERROR"}}),
            SaneResult::Code::DeviceError, 0, QSize(), QImage::Format_Invalid, false, {}},
        ScanCase{"UnknownOptionIsRefused", Settings(kFlatbed, QStringLiteral("Gray"), {{"no-such-option", "1"}}),
            SaneResult::Code::OptionFailed, 0, QSize(), QImage::Format_Invalid, false, {}}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

TEST(SaneSession, ThreePassFramesMakeTheSameImageAsOnePass)
{
    // A coloured pattern is needed: in a black or white picture, swapped colour channels would go
    // unnoticed.
    const auto pattern = std::pair<QString, QString>(QStringLiteral("test-picture"), QStringLiteral("Color pattern"));
    const Scanned single = ScanNow(Settings(kFlatbed, QStringLiteral("Color"), {pattern}));
    ASSERT_EQ(single.pages.size(), 1u);
    // The order in which the device sends its colour frames. Each must give the image of the
    // single pass.
    for (const char* order : {"RGB", "GBR", "BRG"}) {
        const Scanned three = ScanNow(Settings(kFlatbed, QStringLiteral("Color"),
            {pattern, {QStringLiteral("three-pass"), QStringLiteral("yes")},
                {QStringLiteral("three-pass-order"), QString::fromLatin1(order)}}));
        ASSERT_TRUE(three.result.Ok()) << order << three.result.detail.toStdString();
        ASSERT_EQ(three.pages.size(), 1u) << order;
        // QImage compares size, format and pixels, so one difference is enough to fail.
        EXPECT_EQ(three.pages[0], single.pages[0]) << order;
        EXPECT_EQ(three.percents.back(), 100) << order;
    }
}

TEST(SaneScanThread, PagesReachTheUiThreadQueuedAndCancelStops)
{
    // A slow scan leaves time to cancel before the page is complete.
    SaneScanThread thread(kDevice, SlowSettings());
    std::vector<int> percents;
    bool onUiThread = true;
    // Lives in the test's thread, so progress sent from the scanning thread is queued to this one.
    // It is declared after the variables the lambda uses and is therefore destroyed before them,
    // which ends the connection first.
    QObject context;
    QObject::connect(&thread, &SaneScanThread::progress, &context, [&](int percent) {
        // Once false it stays false, so a single call on the wrong thread is remembered.
        onUiThread = onUiThread && QThread::currentThread() == context.thread();
        percents.push_back(percent);
    });
    thread.start();
    // Waiting for the first percentage proves that the scan is under way, so Cancel meets a
    // running scan and not one yet to start.
    ASSERT_TRUE(WaitUntil([&] { return !percents.empty(); }));
    thread.Cancel();
    ASSERT_TRUE(thread.wait(10000));
    EXPECT_TRUE(onUiThread);
    EXPECT_EQ(thread.Result().code, SaneResult::Code::Cancelled);
    // A page cut off by the cancel must not be counted or delivered as a finished one.
    EXPECT_EQ(thread.PageCount(), 0);
    EXPECT_LT(percents.back(), 100);

    // The device is usable again afterwards.
    EXPECT_EQ(ScanNow(Settings()).pages.size(), 1u);
}
