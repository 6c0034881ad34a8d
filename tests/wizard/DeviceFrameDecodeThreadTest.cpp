// A DVT frame whose image items are stored: building it and switching through
// its pages asks for the headers on a worker (all in one request) and leaves
// every pixel decode to the loading threads; the UI thread never calls the
// decoder helper (the suite's check fails a test that does).
#include "tests/wizard/ImageTestPageSupport.h"

#include "foundation/platform/ApplicationMainForm.h"
#include "imaging/dialogs/TfmBRQErrorHelp.h"
#include "imaging/io/DecoderClient.h"
#include "imaging/io/PixelDecodeCounter.h"
#include "imaging/view/ImageView.h"
#include "wizard/TfrmBRQTestCollectionSub.h"
#include "wizard/TfrmDeviceTest.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <thread>

using namespace imagepagetest;

namespace {

// Gives the frame a main form to post to while it runs. Tests add stored DICOM files and then
// watch two process-wide counters, the pixel decodes per thread and the requests sent to the
// decoder, to see who did the work.
class DeviceFrameDecodeThread : public ImagePageFixture {
protected:
    void SetUp() override
    {
        ImagePageFixture::SetUp();
        SetApplicationMainForm(&m_sink);
    }
    void TearDown() override
    {
        // Unregistered first, because m_sink is destroyed with the fixture and the global pointer
        // must not outlast it.
        SetApplicationMainForm(nullptr);
        ImagePageFixture::TearDown();
    }

    // Lets every image page of the frame finish its background loads.
    static void WaitForPages(TfrmDeviceTest& frame)
    {
        // Pages that are not image pages fail the cast and are passed over. A page that does not
        // become idle is reported, but the rest are still waited for.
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

// Walks through every page that is not skipped and paints it, then compares the decode count of
// this thread with the total over all threads.
TEST_F(DeviceFrameDecodeThread, StoredImagesDecodeOnlyOffTheUiThread)
{
    m_device = MakeDevice(kKeyDVT);
    int stored = 0;
    for (int type = 11; type <= 18; ++type) {
        TBRQTestClass* item = Item(type);
        // A device need not have an item for every type from 11 to 18, so the files really written
        // are counted.
        if (!item)
            continue;
        ASSERT_TRUE(WriteGrayDicom(Stored(type), GrayDicomSpec().Size(96, 80).Seed(type))) << type;
        ++stored;
    }
    // With too few stored images the zero count at the end would prove little.
    ASSERT_GE(stored, 4);

    // Reset after the files are written and before the frame exists, so the counter covers the
    // frame's whole life and nothing else.
    PixelDecodeCounter::Reset();
    const std::thread::id uiThread = std::this_thread::get_id();
    {
        // The block destroys the frame before the counters are read, so a decode during its
        // destruction is counted too.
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
                // Without this check a refused page change would go unnoticed and the loop would
                // examine a page that was never shown.
                ASSERT_EQ(c->ActivePage(), page) << page->TestType();
                QApplication::processEvents();
                if (auto* image = qobject_cast<TfrmBRQDeviceKonstanzTest*>(page)) {
                    EXPECT_TRUE(WaitIdle(*image)) << page->TestType();
                    // Shown with its pixels, not only its header.
                    image->grab();
                    ++visited;
                }
            }
        // Image pages without a stored file are visited as well, hence at least and not exactly.
        EXPECT_GE(visited, stored);
        frame->ActivateSheet(3);
        QApplication::processEvents();
        WaitForPages(*frame);
    }

    // Must be exactly zero, while the total is only a lower bound because a picture may be decoded
    // more than once.
    EXPECT_EQ(PixelDecodeCounter::On(uiThread), 0u);
    // The stored images were decoded, on other threads.
    EXPECT_GE(PixelDecodeCounter::Total(), std::uint64_t(stored));
}

namespace {

// SHA-256 of the file's content. A file that cannot be opened gives an empty array, which equals
// no real digest, so a deleted file shows up as a change too.
QByteArray Digest(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                          : QByteArray();
}

} // namespace

// Stores one damaged file and several good ones, counts the requests needed to show them all, and
// then checks that the damaged file and its folder are left as they were.
TEST_F(DeviceFrameDecodeThread, StoredPagesShowAtOnceAndTakeTheirHeadersFromOneRequest)
{
    m_device = MakeDevice(kKeyDVT);
    std::vector<int> good;
    int damaged = 0;
    for (int type = 11; type <= 18; ++type) {
        if (!Item(type))
            continue;
        // The first existing item gets the damaged file, all later ones get good images.
        if (damaged == 0) {
            // Cut inside its header: its page shows the error help once the answer came.
            QByteArray bytes(128, '\0');
            // A DICOM file starts with 128 preamble bytes and this mark, so the file passes for
            // DICOM until the data after it breaks off.
            bytes += "DICM";
            bytes += QByteArray::fromHex("0200100055541900313200");
            QFile file(Stored(type));
            // Constructing the QFile above does not touch the disk; the folder only has to exist
            // before open().
            ASSERT_TRUE(QDir().mkpath(QFileInfo(Stored(type)).absolutePath()));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            file.close();
            damaged = type;
            continue;
        }
        ASSERT_TRUE(WriteGrayDicom(Stored(type), GrayDicomSpec().Size(96, 80).Seed(type))) << type;
        good.push_back(type);
    }
    ASSERT_GE(good.size(), 3u);
    ASSERT_NE(damaged, 0);
    const QByteArray damagedBefore = Digest(Stored(damaged));
    // The list of names reveals a backup or side file written next to the image, which the digest
    // alone would miss.
    const QStringList folderBefore = QDir(QFileInfo(Stored(damaged)).absolutePath()).entryList(QDir::Files);

    auto frame = std::make_unique<TfrmDeviceTest>(nullptr);
    frame->resize(1200, 800);
    frame->SetDevice(m_device);
    // Bound, and nothing read yet: each stored page waits for its header.
    int waiting = 0;
    for (TfrmBRQTestCollectionSub* c : {frame->Abnahme, frame->Konstanz, frame->Patient})
        for (TfrmBRQTestSub* page : c->Pages())
            if (auto* image = qobject_cast<TfrmBRQDeviceKonstanzTest*>(page); image && image->IsAwaitingStoredHeader())
                ++waiting;
    // The extra one is the damaged file: its page cannot know of the damage before the answer
    // arrives, so it waits like the others.
    EXPECT_EQ(waiting, int(good.size()) + 1);
    // RequestsSent() is a running total, so the check works with the difference from here. With
    // five pictures decoded once each it must be 6: one for all headers and five for pixels.
    const std::uint64_t before = DecoderClient::RequestsSent();
    PixelDecodeCounter::Reset();
    frame->show();
    QApplication::processEvents();
    WaitForPages(*frame);
    // One request for every header, then one decode per good picture.
    EXPECT_EQ(DecoderClient::RequestsSent() - before, 1u + PixelDecodeCounter::Total());

    for (int type : good) {
        // The page of a type may sit in either collection, so the second is tried when the first
        // has none.
        auto* page = qobject_cast<TfrmBRQDeviceKonstanzTest*>(frame->Konstanz->FindPageByType(type));
        if (!page)
            page = qobject_cast<TfrmBRQDeviceKonstanzTest*>(frame->Abnahme->FindPageByType(type));
        ASSERT_NE(page, nullptr) << type;
        EXPECT_EQ(page->imgPreview->Bitmap().Width(), 96) << type;
        EXPECT_EQ(page->ImageWidth(), 96) << type;
    }
    TfrmBRQDeviceKonstanzTest* broken = nullptr;
    for (TfrmBRQTestCollectionSub* c : {frame->Abnahme, frame->Konstanz})
        if (!broken)
            broken = qobject_cast<TfrmBRQDeviceKonstanzTest*>(c->FindPageByType(damaged));
    ASSERT_NE(broken, nullptr);
    // The page explains the failure and names the file, shows no picture and stays unmodified, so
    // the failed read does not count as a change to be saved.
    EXPECT_EQ(broken->GetErrorHelp()->Title(), TfmBRQErrorHelp::TopicTitle(1));
    EXPECT_TRUE(broken->GetErrorHelp()->Detail().contains(Stored(damaged)));
    EXPECT_TRUE(broken->imgPreview->Bitmap().IsEmpty());
    EXPECT_FALSE(broken->IsModified());
    // Destroyed and its posted events run before the comparison, so anything written on closing
    // would be caught as well.
    frame.reset();
    QApplication::processEvents();
    // Nothing was written for it.
    EXPECT_EQ(Digest(Stored(damaged)), damagedBefore);
    EXPECT_EQ(QDir(QFileInfo(Stored(damaged)).absolutePath()).entryList(QDir::Files), folderBefore);
}

// Both halves change the page between binding and the answer: once by typing a date, once by
// binding it to nothing.
TEST_F(DeviceFrameDecodeThread, AnAnswerForAPageThatMovedOnIsDroppedAndADateTypedMeanwhileStays)
{
    m_device = MakeDevice(kKeyDVT);
    int type = 0;
    // Takes the first type the device has; the second loop condition ends the search there.
    for (int t = 11; t <= 18 && type == 0; ++t)
        if (Item(t))
            type = t;
    ASSERT_NE(type, 0);
    ASSERT_TRUE(WriteGrayDicom(Stored(type), GrayDicomSpec().Size(64, 48).Seed(3)));

    // Typed before the header came: the typed date stays, the picture still comes.
    {
        auto page = std::make_unique<TfrmBRQDeviceKonstanzTest>(nullptr);
        page->resize(952, 721);
        page->BindTest(Item(type));
        ASSERT_TRUE(page->IsAwaitingStoredHeader());
        // Set before events are run again, so the header's answer finds the field already filled.
        page->edDateTime->setText(QStringLiteral("03.02.2021"));
        ASSERT_TRUE(WaitIdle(*page));
        EXPECT_EQ(page->edDateTime->text(), QStringLiteral("03.02.2021"));
        EXPECT_TRUE(page->IsModified());
        EXPECT_EQ(page->imgPreview->Bitmap().Width(), 64);
    }
    // Bound to another item before the answer: the answer is dropped.
    {
        auto page = std::make_unique<TfrmBRQDeviceKonstanzTest>(nullptr);
        page->resize(952, 721);
        page->BindTest(Item(type));
        ASSERT_TRUE(page->IsAwaitingStoredHeader());
        page->BindTest(nullptr);
        // Unbinding ends the waiting state at once, although the request may still be under way.
        EXPECT_FALSE(page->IsAwaitingStoredHeader());
        // Waiting for the worker only ends the background part; its result reaches this thread
        // through the event loop. The rounds below give a late answer its chance to do harm before
        // the page is checked.
        BackgroundTask::WaitForWork();
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
        EXPECT_TRUE(page->imgPreview->Bitmap().IsEmpty());
        EXPECT_FALSE(page->imgPreview->HasParams());
        EXPECT_FALSE(page->IsLoading());
    }
}
