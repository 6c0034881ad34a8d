// The real device frames inside the real main window: a click in the overview
// shows a frame, and input and commands reach only the frame they belong to.
#include "tests/shell/ShellTestSupport.h"
#include "tests/wizard/WizardTestSupport.h"

#include "foundation/core/UiThreadWork.h"
#include "foundation/platform/WindowMessages.h"
#include "imaging/dialogs/TfmBRQErrorHelp.h"
#include "imaging/view/ImageView.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "shell/DeviceFrameAdapter.h"
#include "shell/TBRQTransferControl.h"
#include "shell/TfrmBRQDevicesOverviewTable.h"
#include "tests/support/RestTestEnvironment.h"
#include "wizard/PaintBox.h"
#include "wizard/TfrmBRQDeviceKonstanzTest.h"
#include "wizard/TfrmBRQTestCollectionSub.h"
#include "wizard/TfrmDeviceTest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

#include <map>

// Key input as the window system delivers it, so the application's keyboard
// state knows that Ctrl is held (exported by QtGui for its test library).
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* w, QEvent::Type t, int k, Qt::KeyboardModifiers mods,
                                    const QString& text = QString(), bool autorep = false, ushort count = 1);

namespace {

using wizardtest::RecordingPage;

QByteArray DemoIndex()
{
    QFile file(QStringLiteral(TERVAN_TEST_DATA_DIR "/practice-index-demo.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Real device frames; everything else recorded as in the other shell tests.
class RealFrameParts : public FakeParts {
public:
    RealFrameParts(FakePartsLog* log, std::vector<DeviceFrameAdapter*>* frames)
        : FakeParts(log)
        , m_frames(frames)
    {
    }
    IDeviceFrame* CreateDeviceFrame(TfmBRQClientMain* owner) override
    {
        auto* frame = new DeviceFrameAdapter(owner);
        m_frames->push_back(frame);
        return frame;
    }

private:
    std::vector<DeviceFrameAdapter*>* m_frames;
};

// A patient container that records the missing-image commands it is handed.
class RecordingPatientContainer : public TfrmBRQTestCollectionSub {
public:
    using TfrmBRQTestCollectionSub::TfrmBRQTestCollectionSub;
    void SyncMissingImageState(int testType) override { syncs.push_back(testType); }
    std::vector<int> syncs;
};

class MainWindowDeviceFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TfrmBRQTestCollectionSub::DefaultPageFactory() = [](TBRQTestClass*, QWidget* sheet) {
            return new RecordingPage(sheet);
        };
        env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), DemoIndex().toStdString());
        ASSERT_TRUE(env.SignIn());
        window = std::make_unique<TfmBRQClientMain>(std::make_unique<RealFrameParts>(&parts, &frames));
        window->resize(1264, 729);
        window->StartSession();
        ASSERT_NE(window->PraxisInfo(), nullptr);
        window->show();
        QApplication::processEvents();
        ASSERT_EQ(frames.size(), 3u);
    }
    void TearDown() override
    {
        window.reset();
        TfrmBRQTestCollectionSub::DefaultPageFactory() = nullptr;
    }

    int NumberOf(const QString& name) const
    {
        for (const auto& entry : window->PraxisInfo()->ZyklusEntry.ZyklusgeraetEntry)
            if (entry->DeviceEntry.DeviceNameEntry.text01 == name && entry->TestDevice)
                return entry->TestDevice->DeviceNumber;
        return 0;
    }

    DeviceFrameAdapter* FrameOf(int number) const
    {
        for (DeviceFrameAdapter* frame : frames)
            if (frame->Device() && frame->Device()->DeviceNumber == number)
                return frame;
        return nullptr;
    }

    // Shows the device through a click on its line in the overview.
    DeviceFrameAdapter* ClickDeviceLine(int number)
    {
        auto* table = dynamic_cast<TfrmBRQDevicesOverviewTable*>(window->DevicesOverview());
        if (!table)
            return nullptr;
        for (const auto& row : table->Rows()) {
            if (row.deviceNumber != number)
                continue;
            const QPoint at(row.rowRect.left + 8, (row.rowRect.top + row.rowRect.bottom) / 2);
            QWidget* client = table->pbClient();
            QMouseEvent up(QEvent::MouseButtonRelease, QPointF(at), client->mapToGlobal(QPointF(at)), Qt::LeftButton,
                           Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(client, &up);
            QApplication::processEvents(); // the posted command
            return FrameOf(number);
        }
        return nullptr;
    }

    static RecordingPage* ActivePage(DeviceFrameAdapter* frame)
    {
        TfrmBRQTestCollectionSub* container = frame->Frame()->ActiveCollection();
        return container ? static_cast<RecordingPage*>(container->ActivePage()) : nullptr;
    }

    // Every page of every frame but the given one: none may have been reached.
    void ExpectOthersUntouched(DeviceFrameAdapter* shown) const
    {
        for (DeviceFrameAdapter* frame : frames) {
            if (frame == shown)
                continue;
            for (TfrmBRQTestCollectionSub* c : {frame->Frame()->Abnahme, frame->Frame()->Konstanz,
                                                frame->Frame()->Patient})
                for (TfrmBRQTestSub* page : c->Pages()) {
                    auto* recording = static_cast<RecordingPage*>(page);
                    EXPECT_TRUE(recording->imported.isEmpty()) << page->TestType();
                    EXPECT_TRUE(recording->accepted.empty()) << page->TestType();
                    EXPECT_LE(page->imgPreview->Bitmap().Width(), 1) << page->TestType();
                }
        }
    }

    // The same session, but the reference image pages are the real ones; the
    // one of "Panorama PX 300" shows a new picture (not stored yet).
    TfrmBRQDeviceKonstanzTest* RealReferencePageWithNewPicture(QTemporaryDir& folder)
    {
        window.reset();
        frames.clear();
        TfrmBRQTestCollectionSub::DefaultPageFactory() = [](TBRQTestClass* item, QWidget* sheet) -> TfrmBRQTestSub* {
            if (item && item->TestType == ttUraufnahme)
                return new TfrmBRQDeviceKonstanzTest(sheet);
            return new RecordingPage(sheet);
        };
        window = std::make_unique<TfmBRQClientMain>(std::make_unique<RealFrameParts>(&parts, &frames));
        window->resize(1264, 729);
        window->StartSession();
        EXPECT_NE(window->PraxisInfo(), nullptr);
        window->show();
        QApplication::processEvents();
        DeviceFrameAdapter* edited = FrameOf(NumberOf(QStringLiteral("Panorama PX 300")));
        if (!edited)
            return nullptr;
        auto* page = qobject_cast<TfrmBRQDeviceKonstanzTest*>(edited->Frame()->Abnahme->FindPageByType(ttUraufnahme));
        if (!page)
            return nullptr;
        const QString source = folder.filePath(QStringLiteral("pano.png"));
        QImage picture(800, 600, QImage::Format_Grayscale8);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.scanLine(y)[x] = uchar((x * 3 + y * 5) & 0xFF);
        EXPECT_TRUE(picture.save(source));
        EXPECT_TRUE(page->ImportFile(source));
        EXPECT_TRUE(WaitUntil([&] { return !page->IsLoading() && !page->IsImportPending(); }, 30000));
        EXPECT_TRUE(page->IsModified());
        page->edDateTime->setText(QDate::currentDate().addDays(-1).toString(QStringLiteral("dd.MM.yyyy")));
        const QString stored = page->StoredFilePath();
        EXPECT_FALSE(stored.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(stored));
        return page;
    }

    bool Close()
    {
        QCloseEvent event;
        QCoreApplication::sendEvent(window.get(), &event);
        return event.isAccepted();
    }

    RestTestEnvironment env;
    RecordingUiServices ui;
    FakePartsLog parts;
    std::vector<DeviceFrameAdapter*> frames;
    std::unique_ptr<TfmBRQClientMain> window;
};

} // namespace

TEST_F(MainWindowDeviceFrameTest, ADeviceLineShowsItsBuiltFrame)
{
    const int panorama = NumberOf(QStringLiteral("Panorama PX 300"));
    ASSERT_GT(panorama, 0);
    DeviceFrameAdapter* frame = ClickDeviceLine(panorama);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(window->CurrentDeviceFrame(), frame);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(frame->Frame()->IsBuilt());
    EXPECT_EQ(frame->Frame()->PraxisInfo(), window->PraxisInfo());
    QStringList menu;
    for (const auto& button : frame->Frame()->MenuList)
        menu << button.Caption;
    EXPECT_EQ(menu, (QStringList{"Geräteabnahme", "Gerätekonstanz", "Patientenaufnahmen", "Zusammenfassung"}));
    for (DeviceFrameAdapter* other : frames)
        EXPECT_TRUE(other == frame || !other->isVisible());
    ASSERT_NE(ActivePage(frame), nullptr);

    // Another line switches; nothing is committed by switching.
    const int volume = NumberOf(QStringLiteral("Volux 3D"));
    DeviceFrameAdapter* second = ClickDeviceLine(volume);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(window->CurrentDeviceFrame(), second);
    EXPECT_FALSE(frame->isVisible());
    EXPECT_TRUE(ActivePage(frame)->commits.empty());
}

TEST_F(MainWindowDeviceFrameTest, PasteDropAndWheelReachTheShownFrameOnly)
{
    DeviceFrameAdapter* shown = ClickDeviceLine(NumberOf(QStringLiteral("Panorama PX 300")));
    ASSERT_NE(shown, nullptr);
    RecordingPage* page = ActivePage(shown);
    ASSERT_NE(page, nullptr);

    QTemporaryDir dir;
    for (const char* name : {"b.pdf", "a.pdf"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
    }
    const QList<QUrl> urls = {QUrl::fromLocalFile(dir.filePath(QStringLiteral("b.pdf"))),
                              QUrl::fromLocalFile(dir.filePath(QStringLiteral("a.pdf")))};
    const QStringList sorted = {dir.filePath(QStringLiteral("a.pdf")), dir.filePath(QStringLiteral("b.pdf"))};

    // Ctrl+V with files on the clipboard.
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    QApplication::clipboard()->setMimeData(mime);
    if (!QApplication::clipboard()->mimeData() || !QApplication::clipboard()->mimeData()->hasUrls())
        GTEST_SKIP() << "no clipboard on this platform";
    QWindow* handle = window->windowHandle();
    ASSERT_NE(handle, nullptr);
    qt_handleKeyEvent(handle, QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    qt_handleKeyEvent(handle, QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    qt_handleKeyEvent(handle, QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    qt_handleKeyEvent(handle, QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    ASSERT_EQ(page->accepted.size(), 1u);
    EXPECT_EQ(page->accepted[0], sorted);

    // A drop on the window: the drag enters, then drops.
    QMimeData dropped;
    dropped.setUrls(urls);
    auto dragAndDrop = [&] {
        QDragEnterEvent enter(QPoint(600, 400), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        QDropEvent drop(QPointF(600, 400), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &drop);
    };
    dragAndDrop();
    ASSERT_EQ(page->accepted.size(), 2u);
    EXPECT_EQ(page->accepted[1], sorted);

    // The wheel over the page (not over its image) pages the page's scroll box.
    page->sbContent->resize(page->sbContent->width(), 3000);
    QScrollBar* bar = page->sbClient->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(0);
    const QPoint overTopic = page->pbTopic->mapToGlobal(QPoint(10, 10));
    QWheelEvent wheel(window->mapFromGlobal(QPointF(overTopic)), QPointF(overTopic), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(window.get(), &wheel);
    EXPECT_EQ(bar->value(), bar->pageStep());

    ExpectOthersUntouched(shown);

    // Back on the overview nothing reaches any frame.
    SendMessage(window.get(), WM_CLIENT_COMMAND, CMD_SHOW_DEVICE, 0);
    dragAndDrop();
    EXPECT_EQ(page->accepted.size(), 2u);
}

TEST_F(MainWindowDeviceFrameTest, CommandsAndHandedOverImagesReachTheirFrameOnly)
{
    const int volume = NumberOf(QStringLiteral("Volux 3D"));
    const int panorama = NumberOf(QStringLiteral("Panorama PX 300"));
    DeviceFrameAdapter* shown = ClickDeviceLine(volume);
    ASSERT_NE(shown, nullptr);

    // Command 3: the shown frame goes to the constancy page of type 13.
    std::map<DeviceFrameAdapter*, std::pair<int, TfrmBRQTestSub*>> before;
    for (DeviceFrameAdapter* frame : frames)
        before[frame] = {frame->Frame()->ActiveSheetIndex(), ActivePage(frame)};
    SendMessage(window.get(), WM_CLIENT_COMMAND, CMD_GOTO_TEST, 13);
    EXPECT_EQ(shown->Frame()->ActiveSheetIndex(), 1);
    ASSERT_NE(ActivePage(shown), nullptr);
    EXPECT_EQ(ActivePage(shown)->TestType(), 13);
    for (DeviceFrameAdapter* frame : frames) {
        if (frame == shown)
            continue;
        EXPECT_EQ(frame->Frame()->ActiveSheetIndex(), before[frame].first);
        EXPECT_EQ(ActivePage(frame), before[frame].second);
    }

    // Command 7 names its device in the high word and reaches that frame's patient container.
    std::map<DeviceFrameAdapter*, RecordingPatientContainer*> recorders;
    for (DeviceFrameAdapter* frame : frames) {
        recorders[frame] = new RecordingPatientContainer(frame->Frame());
        frame->Frame()->Patient = recorders[frame];
    }
    SendMessage(window.get(), WM_CLIENT_COMMAND, CMD_SYNC_MISSING_IMAGE, MakeLong(20, quint16(volume)));
    SendMessage(window.get(), WM_CLIENT_COMMAND, CMD_SYNC_MISSING_IMAGE, MakeLong(21, quint16(panorama)));
    for (DeviceFrameAdapter* frame : frames) {
        const int number = frame->Device()->DeviceNumber;
        const std::vector<int> expected = number == volume     ? std::vector<int>{20}
                                          : number == panorama ? std::vector<int>{21}
                                                               : std::vector<int>{};
        EXPECT_EQ(recorders[frame]->syncs, expected) << number;
    }

    // A combined image handed over: parts A and B go to the shown frame's pages 11 and 12.
    QTemporaryDir dir;
    QImage combined(600, 200, QImage::Format_RGB888);
    combined.fill(Qt::white);
    for (int x = 100; x < 104; ++x)
        combined.setPixelColor(x, 0, Qt::black);
    const QString file = dir.filePath(QStringLiteral("combined.png"));
    ASSERT_TRUE(combined.save(file));
    const QString name = file; // kept alive: the message carries a pointer to its text
    SendMessage(window.get(), WM_DEVICE_IMAGE, MakeLong(CMD_SPLIT_IMAGE, 11),
                qint64(reinterpret_cast<quintptr>(name.utf16())));
    TfrmBRQTestSub* contrast = shown->Frame()->Abnahme->FindPageByType(11);
    TfrmBRQTestSub* homogen = shown->Frame()->Abnahme->FindPageByType(12);
    ASSERT_NE(contrast, nullptr);
    ASSERT_NE(homogen, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return homogen->imgPreview->Bitmap().Width() == 100; }));
    EXPECT_EQ(contrast->imgPreview->Bitmap().Width(), 100);
    ExpectOthersUntouched(shown);
}

TEST_F(MainWindowDeviceFrameTest, ClosingCountsAModifiedPageAndJaCommitsIt)
{
    ASSERT_NE(ClickDeviceLine(NumberOf(QStringLiteral("Volux 3D"))), nullptr);
    // A page of a device that is not shown.
    DeviceFrameAdapter* edited = FrameOf(NumberOf(QStringLiteral("Panorama PX 300")));
    ASSERT_NE(edited, nullptr);
    auto* page = static_cast<RecordingPage*>(edited->Frame()->Konstanz->Pages().at(1));
    page->SetModified(true);

    ui.answers = {QMessageBox::Cancel};
    EXPECT_FALSE(Close());
    ASSERT_EQ(ui.questions.size(), 1u);
    EXPECT_EQ(ui.questions[0].text, QStringLiteral(
        "Es liegen noch ungespeicherte Änderungen vor.\nWollen Sie vor dem Verlassen speichern?"));
    EXPECT_TRUE(page->commits.empty());

    ui.answers = {QMessageBox::Yes};
    EXPECT_TRUE(Close());
    EXPECT_EQ(page->commits, std::vector<bool>{true}) << "forced";
    for (DeviceFrameAdapter* frame : frames) {
        if (frame == edited)
            continue;
        for (TfrmBRQTestSub* other : frame->Frame()->Abnahme->Pages())
            EXPECT_TRUE(static_cast<RecordingPage*>(other)->commits.empty());
    }
}

TEST_F(MainWindowDeviceFrameTest, ClosingWithJaWaitsForAnImageSaveOffTheWindowsThreadAndLosesNothing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    TfrmBRQDeviceKonstanzTest* page = nullptr;
    ASSERT_NO_FATAL_FAILURE(page = RealReferencePageWithNewPicture(folder));
    ASSERT_NE(page, nullptr);
    const QString stored = page->StoredFilePath();

    // A watchdog on the window's thread ticks while the page is saved.
    int ticks = 0;
    QTimer watchdog;
    watchdog.setInterval(0);
    QObject::connect(&watchdog, &QTimer::timeout, [&ticks] { ++ticks; });
    watchdog.start();
    UiThreadWork::Reset();
    ui.answers = {QMessageBox::Yes};
    ASSERT_TRUE(Close());
    const int ticksDuringClose = ticks;
    watchdog.stop();
    EXPECT_EQ(UiThreadWork::Count(), 0) << "the encode ran on the user interface thread";
    EXPECT_GT(ticksDuringClose, 0) << "the window's loop stood still during the save";
    // Closing returned only with the picture and its side file in place.
    EXPECT_TRUE(QFileInfo(stored).isFile());
    EXPECT_TRUE(QFileInfo(TBRQTestClass::SidecarPath(stored)).isFile());
    EXPECT_FALSE(page->IsModified());
}

// The page was left (its save runs) just before the window closes: closing
// waits for that save, and with nothing left unsaved asks nothing.
TEST_F(MainWindowDeviceFrameTest, ClosingWhileALeftPageIsStillSavingWaitsAndLosesNothing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    TfrmBRQDeviceKonstanzTest* page = nullptr;
    ASSERT_NO_FATAL_FAILURE(page = RealReferencePageWithNewPicture(folder));
    ASSERT_NE(page, nullptr);
    const QString stored = page->StoredFilePath();
    wizardtest::HeldWrites held;
    ASSERT_EQ(page->Commit(false), crPending);
    ASSERT_TRUE(held.WaitStarted(1));
    // The write goes on only once the closing waits for it.
    QTimer::singleShot(0, [&held] { held.Release(); });

    ASSERT_TRUE(Close());
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_TRUE(QFileInfo(stored).isFile());
    EXPECT_TRUE(QFileInfo(TBRQTestClass::SidecarPath(stored)).isFile());
    EXPECT_FALSE(page->IsModified());
    EXPECT_FALSE(page->IsSaving());
}

// A forced save that fails at closing must not pass as done: the window stays
// and the error help names the device and the page. "Nein" still discards.
TEST_F(MainWindowDeviceFrameTest, ClosingStaysOpenWhenAPageCannotBeSaved)
{
    DeviceFrameAdapter* edited = FrameOf(NumberOf(QStringLiteral("Panorama PX 300")));
    ASSERT_NE(edited, nullptr);
    auto* page = static_cast<RecordingPage*>(edited->Frame()->Konstanz->Pages().at(1));
    page->SetModified(true);
    page->commitResult = crFailed;

    ui.answers = {QMessageBox::Yes};
    EXPECT_FALSE(Close());
    EXPECT_EQ(page->commits, std::vector<bool>{true});
    auto* help = window->findChild<TfmBRQErrorHelp*>();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->Title(), TfmBRQErrorHelp::TopicTitle(3));
    EXPECT_TRUE(help->Detail().contains(QStringLiteral("Panorama PX 300"))) << help->Detail().toStdString();
    EXPECT_TRUE(help->Detail().contains(page->Test()->GetCaption())) << help->Detail().toStdString();
    EXPECT_TRUE(page->IsModified());

    ui.answers = {QMessageBox::No};
    EXPECT_TRUE(Close());
    EXPECT_EQ(page->commits.size(), 1u) << "Nein saves nothing";
}

// A picture left on its page whose save failed must not be sent as the older
// file on disk: "Senden" through the real transfer control saves the device's
// pages first and, when that fails, sends nothing and names the page.
TEST_F(MainWindowDeviceFrameTest, SendingAfterAFailedSaveSendsNothingAndNamesThePage)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    TfrmBRQDeviceKonstanzTest* page = nullptr;
    ASSERT_NO_FATAL_FAILURE(page = RealReferencePageWithNewPicture(folder));
    ASSERT_NE(page, nullptr);
    const QString stored = page->StoredFilePath();
    // A folder where the picture belongs: no rename can replace it.
    ASSERT_TRUE(QDir().mkpath(stored));
    ASSERT_EQ(page->Commit(false), crPending);
    ASSERT_EQ(page->WaitForPendingSave(), crFailed);
    ASSERT_TRUE(page->IsModified());

    const int number = NumberOf(QStringLiteral("Panorama PX 300"));
    TBRQTestDeviceClass* device = window->FindDeviceByNumber(number);
    ASSERT_NE(device, nullptr);
    device->Status = dsReadyForUpload;
    TBRQTransferControl control(window.get());
    env.Server().ClearRequests();
    control.StartDeviceUpload(number);
    EXPECT_EQ(control.UploadThreadCount(), 0);
    QApplication::processEvents();
    EXPECT_TRUE(env.Server().Requests().empty()) << "the upload must not start";
    EXPECT_EQ(device->Status, dsReadyForUpload);
    EXPECT_TRUE(page->IsModified());
    EXPECT_FALSE(page->IsReadOnly());
    TfmBRQErrorHelp* shown = nullptr;
    for (TfmBRQErrorHelp* help : window->findChildren<TfmBRQErrorHelp*>())
        if (help->isVisible() && help->Detail().contains(QStringLiteral("Panorama PX 300")))
            shown = help;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->Title(), TfmBRQErrorHelp::TopicTitle(3));
    EXPECT_TRUE(shown->Detail().contains(page->Test()->GetCaption())) << shown->Detail().toStdString();

    // Once the cause is gone the same send stores the page and starts.
    ASSERT_TRUE(QDir(stored).removeRecursively());
    control.StartDeviceUpload(number);
    EXPECT_EQ(control.UploadThreadCount(), 1);
    EXPECT_TRUE(QFileInfo(stored).isFile());
    EXPECT_TRUE(QFileInfo(TBRQTestClass::SidecarPath(stored)).isFile());
    EXPECT_FALSE(page->IsModified());
    control.TerminateAll();
}

// Signing in builds no device's pages: each frame is there with its device
// (found by its number), and only what is opened or needed gets built.
TEST_F(MainWindowDeviceFrameTest, SigningInBuildsNoPagesAndOpeningADeviceBuildsOnlyIt)
{
    ASSERT_NE(window->DevicesOverview(), nullptr);
    EXPECT_TRUE(window->DevicesOverview()->Widget()->isVisible());
    for (DeviceFrameAdapter* frame : frames) {
        EXPECT_TRUE(frame->IsBuildPending());
        ASSERT_NE(frame->Device(), nullptr);
        EXPECT_EQ(window->FindDeviceFrameByNumber(frame->Device()->DeviceNumber), frame);
    }
    const int volume = NumberOf(QStringLiteral("Volux 3D"));
    const int panorama = NumberOf(QStringLiteral("Panorama PX 300"));

    // A patient page's missing-image command for a device nobody opened builds nothing.
    SendMessage(window.get(), WM_CLIENT_COMMAND, CMD_SYNC_MISSING_IMAGE, MakeLong(20, quint16(panorama)));
    EXPECT_TRUE(FrameOf(panorama)->IsBuildPending());

    DeviceFrameAdapter* shown = ClickDeviceLine(volume);
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(shown->IsBuildPending());
    ASSERT_NE(ActivePage(shown), nullptr);
    EXPECT_TRUE(ActivePage(shown)->isVisible());
    for (DeviceFrameAdapter* frame : frames)
        EXPECT_EQ(frame->IsBuildPending(), frame != shown) << frame->Device()->DeviceNumber;

    // The summary's jump to a test reaches the built frame's page.
    SendMessage(window.get(), WM_CLIENT_COMMAND, CMD_GOTO_TEST, 13);
    ASSERT_NE(ActivePage(shown), nullptr);
    EXPECT_EQ(ActivePage(shown)->TestType(), 13);

    // Closing with nothing changed asks nothing and builds nothing more.
    EXPECT_TRUE(Close());
    EXPECT_TRUE(ui.questions.empty());
    for (DeviceFrameAdapter* frame : frames)
        EXPECT_EQ(frame->IsBuildPending(), frame != shown);
}
