// A DVT frame whose image items are stored: building it and switching through
// its pages reads headers on the UI thread and leaves every pixel decode to
// the loading threads.
#include "tests/wizard/ImageTestPageSupport.h"

#include "foundation/platform/ApplicationMainForm.h"
#include "imaging/io/PixelDecodeCounter.h"
#include "wizard/TfrmBRQTestCollectionSub.h"
#include "wizard/TfrmDeviceTest.h"

#include <QApplication>

#include <thread>

using namespace imagepagetest;

namespace {

class DeviceFrameDecodeThread : public ImagePageFixture {
protected:
    void SetUp() override
    {
        ImagePageFixture::SetUp();
        SetApplicationMainForm(&m_sink);
    }
    void TearDown() override
    {
        SetApplicationMainForm(nullptr);
        ImagePageFixture::TearDown();
    }

    // Lets every image page of the frame finish its background loads.
    static void WaitForPages(TfrmDeviceTest& frame)
    {
        for (TfrmBRQTestCollectionSub* c : {frame.Abnahme, frame.Konstanz, frame.Patient})
            for (TfrmBRQTestSub* page : c->Pages()) {
                if (auto* image = qobject_cast<TfrmBRQDeviceKonstanzTest*>(page)) {
                    EXPECT_TRUE(WaitIdle(*image)) << page->TestType();
                }
            }
    }

    QObject m_sink;
};

} // namespace

TEST_F(DeviceFrameDecodeThread, StoredImagesDecodeOnlyOffTheUiThread)
{
    m_device = MakeDevice(kKeyDVT);
    int stored = 0;
    for (int type = 11; type <= 18; ++type) {
        TBRQTestClass* item = Item(type);
        if (!item)
            continue;
        ASSERT_TRUE(WriteGrayDicom(Stored(type), GrayDicomSpec().Size(96, 80).Seed(type))) << type;
        ++stored;
    }
    ASSERT_GE(stored, 4);

    PixelDecodeCounter::Reset();
    const std::thread::id uiThread = std::this_thread::get_id();
    {
        auto frame = std::make_unique<TfrmDeviceTest>(nullptr);
        frame->resize(1200, 800);
        frame->SetDevice(m_device);
        frame->show();
        QApplication::processEvents();
        WaitForPages(*frame);

        int visited = 0;
        for (TfrmBRQTestCollectionSub* c : {frame->Abnahme, frame->Konstanz, frame->Patient})
            for (TfrmBRQTestSub* page : c->Pages()) {
                if (page->IsSkipped())
                    continue;
                frame->GotoTest(page->TestType());
                ASSERT_EQ(c->ActivePage(), page) << page->TestType();
                QApplication::processEvents();
                if (auto* image = qobject_cast<TfrmBRQDeviceKonstanzTest*>(page)) {
                    EXPECT_TRUE(WaitIdle(*image)) << page->TestType();
                    // Shown with its pixels, not only its header.
                    image->grab();
                    ++visited;
                }
            }
        EXPECT_GE(visited, stored);
        frame->ActivateSheet(3);
        QApplication::processEvents();
        WaitForPages(*frame);
    }

    EXPECT_EQ(PixelDecodeCounter::On(uiThread), 0u);
    // The stored images were decoded, on other threads.
    EXPECT_GE(PixelDecodeCounter::Total(), std::uint64_t(stored));
}
