/*
 * Drives image pages that store their picture in the background and checks what holds before,
 * during and after such a save. A test imports a DICOM picture into a page, starts a commit and
 * uses HeldWrites to stop the write, so the time in between can be looked at for as long as
 * needed. Once released, the image must be on disk with its side file, or the page must show the
 * failure and keep its changes. The remaining tests start something that has to wait for the
 * outcome: a second commit, a page or frame being destroyed, the question about unsaved changes.
 * Those waits must run the event loop, because the release comes from a timer.
 */
#include "tests/wizard/ImageTestPageSupport.h"

#include "imaging/dialogs/TfmBRQErrorHelp.h"
#include "wizard/TfrmDeviceTest.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "foundation/platform/StagingArea.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include <sys/mount.h>
#include <sys/statvfs.h>

using namespace imagepagetest;
using wizardtest::HeldWrites;

namespace {

class BackgroundSave : public ImagePageFixture {
protected:
    // A container of two image pages, the first showing a new picture.
    TfrmBRQDeviceKonstanzTest* FirstWithImport()
    {
        // The first type in the list is the active page, so a later NextPage() leaves ttUraufnahme
        // and arrives at ttKonstanzImage1.
        TfrmBRQTestCollectionSub& container = Container({ttUraufnahme, ttKonstanzImage1});
        TfrmBRQDeviceKonstanzTest* first = PageOf(container, ttUraufnahme);
        const QString source = File(QStringLiteral("pano.dcm"));
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a pointer.
        EXPECT_TRUE(WriteGrayDicom(source, GrayDicomSpec().Size(96, 64)));
        EXPECT_TRUE(Import(*first, source));
        EXPECT_TRUE(first->IsModified());
        return first;
    }

    // Shows that the event loop handles user input now: a key typed into an edit arrives.
    static bool InputIsHandled()
    {
        // The edit needs no window: the posted key goes straight to it. The text changes only if
        // processEvents() really delivers, so a blocked or input-filtering loop gives false. The
        // event queue owns the key event after the post.
        QLineEdit edit;
        QCoreApplication::postEvent(&edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x")));
        QCoreApplication::processEvents();
        return edit.text() == QStringLiteral("x");
    }

    // A locked page shows three signs together: read-only, the date edit disabled, the saving mark
    // up. isVisibleTo() asks for the mark relative to the page, so the answer does not depend on
    // the page itself being on screen, which matters after moving on to another page.
    static bool Locked(TfrmBRQDeviceKonstanzTest& page)
    {
        return page.IsReadOnly() && !page.edDateTime->isEnabled() && page.lbSaving->isVisibleTo(&page);
    }
};

} // namespace

TEST_F(BackgroundSave, TheMoveHappensWhileTheEncodeRunsAndTheSideFileFollowsTheImage)
{
    TfrmBRQDeviceKonstanzTest* first = FirstWithImport();
    TfrmBRQTestCollectionSub& container = *m_container;
    const QString stored = Stored(ttUraufnahme);
    const QString side = SidecarJson::PathFor(stored);
    std::atomic<bool> sideBeforeImage { false };
    // Notes whether the side file is already there when the held write calls back. The flag is
    // atomic so that the callback may run on another thread than the test that reads it at the
    // end.
    HeldWrites held([&] { sideBeforeImage = QFileInfo::exists(side); });
    int ended = 0;
    QObject::connect(first, &TfrmBRQTestSub::SaveEnded, first, [&ended] { ++ended; });

    ASSERT_TRUE(container.NextPage());
    ASSERT_TRUE(held.WaitStarted(1));

    // Moved on at once; the page left is locked with its mark and nothing is on disk yet.
    EXPECT_EQ(container.ActivePage(), PageOf(container, ttKonstanzImage1));
    // The page counts as modified until the outcome is known; clearing that earlier would lose the
    // changes if the save failed.
    EXPECT_TRUE(first->IsSaving());
    EXPECT_TRUE(Locked(*first));
    EXPECT_TRUE(first->IsModified());
    EXPECT_FALSE(QFileInfo::exists(stored));
    EXPECT_FALSE(QFileInfo::exists(side));
    EXPECT_TRUE(InputIsHandled());
    EXPECT_EQ(ended, 0);

    held.Release();
    // Returns the outcome after the page has taken it in, so the lock, the mark and the modified
    // flag can be checked right away, and SaveEnded has come exactly once.
    EXPECT_EQ(first->WaitForPendingSave(), crSaved);
    EXPECT_FALSE(sideBeforeImage);
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(first->IsSaving());
    EXPECT_FALSE(first->IsReadOnly());
    EXPECT_TRUE(first->edDateTime->isEnabled());
    EXPECT_FALSE(first->lbSaving->isVisibleTo(first));
    EXPECT_FALSE(first->IsModified());
    EXPECT_TRUE(QFileInfo(stored).isFile());
    EXPECT_EQ(NativePixels(stored).Width(), 96);
    EXPECT_TRUE(QFileInfo(side).isFile());
    // Nothing more to store: leaving the page again is immediate.
    EXPECT_EQ(first->Commit(false), crNothing);
}

TEST_F(BackgroundSave, AFailedEncodeShowsTopicThreeOnItsPageAndKeepsTheChanges)
{
    TfrmBRQDeviceKonstanzTest* first = FirstWithImport();
    TfrmBRQTestCollectionSub& container = *m_container;
    const QString stored = Stored(ttUraufnahme);
    // A folder where the image belongs: no rename can replace it.
    ASSERT_TRUE(QDir().mkpath(stored));

    // Leaving the page still succeeds, as the failure shows up only when the save ends. The error
    // therefore belongs to the page that was left, not to the active one.
    ASSERT_TRUE(container.NextPage());
    EXPECT_EQ(container.ActivePage(), PageOf(container, ttKonstanzImage1));
    EXPECT_EQ(first->WaitForPendingSave(), crFailed);
    EXPECT_EQ(first->GetErrorHelp()->Title(), TfmBRQErrorHelp::TopicTitle(3));
    EXPECT_TRUE(first->GetErrorHelp()->Detail().contains(stored));
    EXPECT_TRUE(first->IsModified());
    EXPECT_FALSE(first->IsReadOnly());
    EXPECT_FALSE(QFileInfo::exists(SidecarJson::PathFor(stored)));

    // The user can try again once the cause is gone.
    ASSERT_TRUE(QDir(stored).removeRecursively());
    // No new import is needed: the picture of the failed save is still on the page, and a second
    // commit stores it.
    EXPECT_EQ(CommitAndWait(*first), crSaved);
    EXPECT_TRUE(QFileInfo(stored).isFile());
    EXPECT_FALSE(first->IsModified());
}

TEST_F(BackgroundSave, ACommitOnAPageStillSavingWaitsForItsOutcome)
{
    // The first pass commits the same page again, the second goes through the container's
    // CommitAll(). Both start with a save that is held and pending.
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force);
        TfrmBRQDeviceKonstanzTest* first = FirstWithImport();
        const QString stored = Stored(ttUraufnahme);
        HeldWrites held;
        ASSERT_EQ(first->Commit(false), crPending);
        ASSERT_TRUE(held.WaitStarted(1));
        // Released from the event loop the commit runs while it waits.
        QTimer::singleShot(0, [&held] { held.Release(); });
        if (force) {
            EXPECT_TRUE(m_container->CommitAll().isEmpty());
        } else {
            EXPECT_EQ(first->Commit(false), crSaved);
        }
        EXPECT_FALSE(first->IsSaving());
        EXPECT_TRUE(QFileInfo(stored).isFile());
        EXPECT_TRUE(QFileInfo(SidecarJson::PathFor(stored)).isFile());
        // The next pass builds its page anew and must find neither file, or its checks would be
        // met by the leftovers of this one.
        ASSERT_TRUE(QFile::remove(stored));
        ASSERT_TRUE(QFile::remove(SidecarJson::PathFor(stored)));
    }
}

TEST_F(BackgroundSave, APageGoingAwayStoresItsSaveFirst)
{
    auto page = MakePage(ttUraufnahme);
    const QString source = File(QStringLiteral("pano.dcm"));
    ASSERT_TRUE(WriteGrayDicom(source));
    ASSERT_TRUE(Import(*page, source));
    const QString stored = Stored(ttUraufnahme);
    {
        // The timer's lambda refers to held, so held has to live until the timer has fired. That
        // happens inside page.reset(), where the page's wait for its save runs the event loop.
        HeldWrites held;
        ASSERT_EQ(page->Commit(false), crPending);
        ASSERT_TRUE(held.WaitStarted(1));
        QTimer::singleShot(0, [&held] { held.Release(); });
        page.reset();
    }
    EXPECT_TRUE(QFileInfo(stored).isFile());
    EXPECT_TRUE(QFileInfo(SidecarJson::PathFor(stored)).isFile());
}

TEST_F(BackgroundSave, ClosingQuestionsAndADestroyedFrameWaitForPendingSaves)
{
    // The factory is shared by all containers. With this one each page of the frame is an image
    // page, whatever its type, so the cast below succeeds. It is set back to nullptr at the end of
    // the test, as later tests would otherwise build their frames with it.
    TfrmBRQTestCollectionSub::DefaultPageFactory() = [](TBRQTestClass*, QWidget* sheet) -> TfrmBRQTestSub* {
        return new TfrmBRQDeviceKonstanzTest(sheet);
    };
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy);
        auto frame = std::make_unique<TfrmDeviceTest>(nullptr);
        frame->resize(922, 700);
        frame->SetDevice(Device());
        auto* page = qobject_cast<TfrmBRQDeviceKonstanzTest*>(frame->Konstanz->FindPageByType(ttKonstanzImage1));
        ASSERT_TRUE(page);
        ASSERT_TRUE(WaitIdle(*page));
        const QString source = File(QStringLiteral("konstanz.dcm"));
        ASSERT_TRUE(WriteGrayDicom(source, GrayDicomSpec().Uid("1.2.826.0.1.3680043.10.1.77")));
        ASSERT_TRUE(Import(*page, source));
        int stateChanged = 0;
        // Connected after the import, so only the state changes from the commit onwards are
        // counted.
        QObject::connect(frame.get(), &TfrmDeviceTest::DeviceStateChanged, frame.get(), [&stateChanged] { ++stateChanged; });
        const QString stored = Stored(ttKonstanzImage1);
        {
            HeldWrites held;
            ASSERT_EQ(page->Commit(false), crPending);
            ASSERT_TRUE(held.WaitStarted(1));
            QTimer::singleShot(0, [&held] { held.Release(); });
            if (destroy) {
                frame.reset();
            } else {
                // Asked before closing: the save's outcome decides, nothing is left unsaved.
                EXPECT_FALSE(frame->HasUnsavedChanges());
                EXPECT_EQ(stateChanged, 1);
            }
        }
        EXPECT_TRUE(QFileInfo(stored).isFile());
        EXPECT_TRUE(QFileInfo(SidecarJson::PathFor(stored)).isFile());
        // Does nothing in the pass that already destroyed the frame; in the other one the frame
        // goes before its files are removed.
        frame.reset();
        ASSERT_TRUE(QFile::remove(stored));
        ASSERT_TRUE(QFile::remove(SidecarJson::PathFor(stored)));
    }
    TfrmBRQTestCollectionSub::DefaultPageFactory() = nullptr;
}

TEST_F(BackgroundSave, AFullDiskShowsTopicThreeKeepsTheOldFileAndLeavesNoTemporary)
{
    // The client data folder on a small filesystem of its own.
    const QByteArray mountPoint = QFile::encodeName(m_dataDir);
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=3m") != 0)
        GTEST_SKIP() << "mounting a small tmpfs is not permitted here: " << std::strerror(errno);
    // Unmounts on each way out of the test, including a failed ASSERT, which returns early.
    // MNT_DETACH takes the mount out of the tree even if something still has a file open there.
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount { mountPoint };

    TfrmBRQDeviceKonstanzTest* first = FirstWithImport();
    ASSERT_EQ(CommitAndWait(*first), crSaved);
    const QString stored = Stored(ttUraufnahme);
    const QByteArray old = [&] {
        QFile file(stored);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_FALSE(old.isEmpty());
    // Hidden files are listed too, so that a temporary left behind under a dot name would show in
    // the comparison after the failed save.
    const QStringList before = QDir(QFileInfo(stored).absolutePath()).entryList(QDir::Files | QDir::Hidden, QDir::Name);

    // 200 kB left, then a larger picture on the same page.
    struct statvfs room {};
    ASSERT_EQ(::statvfs(mountPoint.constData(), &room), 0);
    // Free bytes are available blocks times block size: 700 blocks of 4096 bytes give 2867200, and
    // the filler then takes 2867200 - 204800 = 2662400 of them. It is closed at the end of its
    // block, which flushes it before the save starts.
    const qint64 free = qint64(room.f_bavail) * qint64(room.f_frsize);
    {
        QFile filler(m_dataDir + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        ASSERT_EQ(filler.write(QByteArray(int(free - 200 * 1024), 'x')), free - 200 * 1024);
    }
    const QString larger = File(QStringLiteral("larger.dcm"));
    // Noise, so the lossless encode cannot shrink it below what is left.
    DicomFixture noisy = GrayDicom(GrayDicomSpec().Size(700, 500));
    // The fixed seed gives the same noise in each run. 700 x 500 pixels with values 0 to 4095
    // carry 12 random bits each, about 525000 bytes, well over the 204800 left.
    std::mt19937 random(7);
    noisy.pixels = DicomFixtureWriter::GrayPixels(700, 500, 1, 16, [&random](int, int, int) { return std::uint32_t(random() % 4096); });
    ASSERT_TRUE(DicomFixtureWriter::WriteFile(noisy, larger));
    ASSERT_TRUE(Import(*first, larger));

    EXPECT_EQ(CommitAndWait(*first), crFailed);
    EXPECT_EQ(first->GetErrorHelp()->Title(), TfmBRQErrorHelp::TopicTitle(3));
    EXPECT_TRUE(first->IsModified());
    QFile again(stored);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    // Compared byte by byte: the old image may only give way to a complete new one, never be cut
    // short or half overwritten.
    EXPECT_EQ(again.readAll(), old);
    EXPECT_EQ(QDir(QFileInfo(stored).absolutePath()).entryList(QDir::Files | QDir::Hidden, QDir::Name), before);
    EXPECT_TRUE(QDir(StagingArea::Folder()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // Room again: the same page stores its picture.
    ASSERT_TRUE(QFile::remove(m_dataDir + QStringLiteral("/filler")));
    EXPECT_EQ(CommitAndWait(*first), crSaved);
    EXPECT_EQ(NativePixels(stored).Width(), 700);
}
