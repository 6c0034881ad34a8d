/*
 * Checks how a DeviceFrameAdapter ties a test device to its wizard frame: when the pages get
 * built, which calls force that, and which page events it passes on. A device can be handed over
 * in three ways: RememberDevice stores it, AssignDevice stores it and leaves the build pending
 * until pages are needed, and SetDevice builds at once. A further case clicks in the placeholder
 * device list and follows the posted command to the main form. The page factory, the tutorial hook
 * and the main form are process-wide, so a case that sets one clears it again before it ends.
 */
#include "tests/model/TestModelFixture.h"

#include "foundation/platform/ApplicationMainForm.h"
#include "foundation/platform/WindowMessages.h"
#include "model/TBRQPraxisInfoClass.h"
#include "shell/DeviceFrameAdapter.h"
#include "tests/shell/PlaceholderParts.h"
#include "wizard/TfrmBRQDokumentationTest.h"
#include "wizard/TfrmBRQTestCollectionSub.h"
#include "wizard/TfrmBRQTestSub.h"
#include "wizard/TfrmDeviceTest.h"

#include <QApplication>
#include <QMouseEvent>

#include <functional>
#include <vector>

using namespace testmodel;

namespace {

// Takes the place of the main form and keeps each window message as a pair of command and
// parameter.
class CommandSink : public QObject {
public:
    bool event(QEvent* event) override
    {
        if (event->type() == WindowMessageEvent::Type()) {
            // The cast is valid because the event type was just compared with the one
            // WindowMessageEvent registers.
            auto* message = static_cast<WindowMessageEvent*>(event);
            commands.push_back({int(message->WParam()), message->LParam()});
            return true;
        }
        return QObject::event(event);
    }
    std::vector<std::pair<int, qint64>> commands;
};

using DeviceFrameAdapterTest = TestModelFixture;

} // namespace

TEST_F(DeviceFrameAdapterTest, BuildsOnceAndForwardsOnlyItsOwnPages)
{
    DeviceFrameAdapter first(nullptr);
    DeviceFrameAdapter second(nullptr);
    TBRQTestDeviceClass* a = MakeDevice(kKey2D);
    TBRQTestDeviceClass* b = MakeDevice(kKey2D);
    first.RememberDevice(a);
    EXPECT_EQ(first.Device(), a);
    EXPECT_FALSE(first.Frame()->IsBuilt());
    first.SetDevice(a);
    second.SetDevice(b);
    ASSERT_TRUE(first.Frame()->IsBuilt());
    // A built frame keeps its device: handing it b is ignored, so its pages never change owner.
    first.SetDevice(b);
    EXPECT_EQ(first.Device(), a);

    TfrmBRQTestSub* page = second.Frame()->Abnahme->Pages().at(1);
    second.Frame()->Abnahme->SetActiveSheetIndex(1);
    // Both frames start on page 1, so a skip forwarded to the wrong frame would show as a move to
    // page 0.
    first.Frame()->Abnahme->SetActiveSheetIndex(1);
    page->MarkPageSkipped(true); // moves its own container off the page
    EXPECT_EQ(second.Frame()->Abnahme->ActiveSheetIndex(), 0);
    // Both devices use kKey2D, so page 1 has the same test type in each frame. Matching by type
    // alone would take this page for the first frame's own and move it off page 1.
    first.PageSkipChanged(page); // a page of another device with the same type
    EXPECT_EQ(first.Frame()->Abnahme->ActiveSheetIndex(), 1);

    first.SetReadOnly(true);
    EXPECT_TRUE(first.Frame()->Abnahme->Pages().at(0)->IsReadOnly());
    EXPECT_FALSE(second.Frame()->Abnahme->Pages().at(0)->IsReadOnly());
    // A null wheel event counts as not handled.
    EXPECT_FALSE(first.HandleWheel(nullptr));
}

TEST_F(DeviceFrameAdapterTest, DeviceLineClickPostsShowDevice)
{
    CommandSink sink;
    SetApplicationMainForm(&sink);
    TBRQPraxisInfoClass praxis;
    for (int i = 0; i < 2; ++i) {
        auto entry = MakeEntry(kKey2D, QStringLiteral("G%1").arg(i + 1));
        entry->BuildTestDevice();
        entry->TestDevice->DeviceNumber = i + 1;
        praxis.ZyklusEntry.ZyklusgeraetEntry.push_back(std::move(entry));
    }
    PlaceholderDeviceList list(nullptr, false);
    list.resize(400, 300);
    list.SetPraxisInfo(&praxis);
    // Device numbers start at 1, and 0 means no line was hit. At y 79 the point is still above the
    // first line, 80 hits device 1, 104 falls between the lines and 108 hits device 2.
    EXPECT_EQ(list.DeviceAt(79), 0);
    EXPECT_EQ(list.DeviceAt(80), 1);
    EXPECT_EQ(list.DeviceAt(104), 0);
    EXPECT_EQ(list.DeviceAt(108), 2);
    // The release at y 110 lies in the second line. It uses the right button, so the list must not
    // react to the left one alone.
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(30, 110), QPointF(30, 110), Qt::RightButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(&list, &up);
    // The list posts its command instead of sending it, so the sink stays empty until its posted
    // events are delivered.
    QApplication::sendPostedEvents(&sink);
    // The sink is a local object, so it must be unregistered before it goes out of scope.
    SetApplicationMainForm(nullptr);
    ASSERT_EQ(sink.commands.size(), 1u);
    EXPECT_EQ(sink.commands[0], std::make_pair(int(CMD_SHOW_DEVICE), qint64(2)));
}

TEST_F(DeviceFrameAdapterTest, DocumentPagesGetThePracticeAsCopySource)
{
    // SetDevice creates the pages through this factory, so it has to be in place before either
    // frame gets its device, and it may be cleared once both are built.
    TfrmBRQTestCollectionSub::DefaultPageFactory() = [](TBRQTestClass* item, QWidget* sheet) -> TfrmBRQTestSub* {
        if (item->TestType == ttAbnahmeMonitor)
            return new TfrmBRQDokumentationTest(sheet);
        return nullptr; // the stand-in
    };
    TBRQPraxisInfoClass praxis;
    for (int i = 0; i < 2; ++i) {
        auto entry = MakeEntry(kKey2D, QStringLiteral("G%1").arg(i + 1));
        entry->BuildTestDevice();
        praxis.ZyklusEntry.ZyklusgeraetEntry.push_back(std::move(entry));
    }
    DeviceFrameAdapter withPractice(nullptr);
    // The practice is set before SetDevice, so it is known when the document page is created.
    withPractice.Frame()->SetPraxisInfo(&praxis);
    withPractice.SetDevice(praxis.ZyklusEntry.ZyklusgeraetEntry[0]->TestDevice.get());
    DeviceFrameAdapter without(nullptr);
    without.SetDevice(praxis.ZyklusEntry.ZyklusgeraetEntry[1]->TestDevice.get());
    TfrmBRQTestCollectionSub::DefaultPageFactory() = nullptr;

    auto* document = qobject_cast<TfrmBRQDokumentationTest*>(withPractice.Frame()->Abnahme->FindPageByType(ttAbnahmeMonitor));
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(bool(document->DeviceCopySources));
    auto* lone = qobject_cast<TfrmBRQDokumentationTest*>(without.Frame()->Abnahme->FindPageByType(ttAbnahmeMonitor));
    ASSERT_NE(lone, nullptr);
    // Without a practice there are no other devices to copy from, so the callback stays empty.
    EXPECT_FALSE(bool(lone->DeviceCopySources));
}

// A device handed over with AssignDevice costs nothing at sign-in: its pages
// come when something needs them, and calls that only ask about pages find none.
TEST_F(DeviceFrameAdapterTest, AnAssignedDeviceIsBuiltOnlyWhenSomethingNeedsItsPages)
{
    std::vector<std::pair<TfrmDeviceTest*, int>> tutorials;
    // The hook records tutorial calls from all the cases below. Of the eleven calls, just the one
    // named "its tutorial" may reach it, hence the count of 1 at the end.
    TfrmDeviceTest::TutorialHook() = [&tutorials](TfrmDeviceTest* frame, int step, bool) {
        tutorials.push_back({frame, step});
    };
    // One call on a freshly assigned adapter, and whether that call has to build the pages.
    struct Case {
        const char* what;
        std::function<void(DeviceFrameAdapter&)> call;
        bool builds;
    };
    const std::vector<Case> cases = {
        {"shown", [](DeviceFrameAdapter& f) { f.show(); }, true},
        {"its wizard frame asked for", [](DeviceFrameAdapter& f) { f.Frame(); }, true},
        {"built on request", [](DeviceFrameAdapter& f) { f.EnsureBuilt(); }, true},
        {"a test opened", [](DeviceFrameAdapter& f) { f.GotoTest(ttAbnahmeXray); }, true},
        {"its tutorial", [](DeviceFrameAdapter& f) { f.ShowTutorial(false); }, true},
        {"unsaved changes", [](DeviceFrameAdapter& f) { EXPECT_FALSE(f.HasUnsavedChanges()); }, false},
        {"saved before closing", [](DeviceFrameAdapter& f) { EXPECT_TRUE(f.SaveAll().isEmpty()); }, false},
        {"saves awaited for an upload", [](DeviceFrameAdapter& f) { EXPECT_TRUE(f.WaitForPendingSaves()); }, false},
        {"missing-image state", [](DeviceFrameAdapter& f) { f.SyncMissingImageState(ttPatient1); }, false},
        {"locked for an upload", [](DeviceFrameAdapter& f) { f.SetReadOnly(true); }, false},
        {"a page's skip of another frame", [](DeviceFrameAdapter& f) { f.PageSkipChanged(nullptr); }, false},
    };
    for (const Case& c : cases) {
        DeviceFrameAdapter frame(nullptr);
        TBRQTestDeviceClass* device = MakeDevice(kKey2D);
        frame.AssignDevice(device);
        EXPECT_TRUE(frame.IsBuildPending()) << c.what;
        EXPECT_EQ(frame.Device(), device) << c.what; // found by its number before it is built
        c.call(frame);
        EXPECT_EQ(!frame.IsBuildPending(), c.builds) << c.what;
        // Frame() builds the pages itself, so it is asked for after the pending state was checked
        // and just where a build was expected. Calling it earlier would hide a call that failed to
        // build.
        if (c.builds) {
            TfrmDeviceTest* wizard = frame.Frame();
            ASSERT_TRUE(wizard->IsBuilt()) << c.what;
            EXPECT_EQ(wizard->Device(), device) << c.what;
            EXPECT_FALSE(wizard->Abnahme->Pages().isEmpty()) << c.what;
        }
    }
    TfrmDeviceTest::TutorialHook() = nullptr;
    EXPECT_EQ(tutorials.size(), 1u);
}

TEST_F(DeviceFrameAdapterTest, ALockAskedForBeforeTheBuildHoldsForThePages)
{
    // Locked while not built (an upload started from the overview): the pages come locked.
    DeviceFrameAdapter locked(nullptr);
    locked.AssignDevice(MakeDevice(kKey2D));
    // No page exists yet, so the adapter has to keep the lock itself. Frame() in the loop header
    // then triggers the build, and the new pages must take the lock over.
    locked.SetReadOnly(true);
    for (TfrmBRQTestSub* page : locked.Frame()->Abnahme->Pages())
        EXPECT_TRUE(page->IsReadOnly()) << page->TestType();

    // The upload failed before anyone looked: the pages come editable.
    DeviceFrameAdapter unlocked(nullptr);
    unlocked.AssignDevice(MakeDevice(kKey2D));
    unlocked.SetReadOnly(true);
    unlocked.SetReadOnly(false);
    for (TfrmBRQTestSub* page : unlocked.Frame()->Abnahme->Pages())
        EXPECT_FALSE(page->IsReadOnly()) << page->TestType();

    // A second device handed to a built frame changes nothing.
    TBRQTestDeviceClass* first = locked.Device();
    locked.AssignDevice(MakeDevice(kKey2D));
    EXPECT_EQ(locked.Device(), first);
    EXPECT_FALSE(locked.IsBuildPending());
}

// A device being restored is only remembered; when its download ends it is
// handed over, and a frame the user has open already is built at once.
TEST_F(DeviceFrameAdapterTest, AFrameOnScreenIsBuiltWhenItsRestoredDeviceArrives)
{
    DeviceFrameAdapter frame(nullptr);
    TBRQTestDeviceClass* device = MakeDevice(kKey2D);
    frame.RememberDevice(device);
    frame.show();
    // A remembered device leaves no build pending, which is why show() finds nothing to do.
    EXPECT_FALSE(frame.IsBuildPending());
    EXPECT_FALSE(frame.Frame()->IsBuilt()) << "nothing to build while the download runs";
    frame.AssignDevice(device);
    EXPECT_FALSE(frame.IsBuildPending());
    EXPECT_TRUE(frame.Frame()->IsBuilt());
}
