// The main window as message hub: commands, device switching, wheel and paste
// routing, painting of the overlay texts, closing questions and shut-down.
#include "tests/shell/ShellTestSupport.h"

#include "shell/TfrmBRQOnlineUpdateDownload.h"

#include "foundation/core/TNewTools.h"
#include "foundation/platform/ApplicationMainForm.h"
#include "foundation/platform/WindowMessages.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "server/frames/TfrmLogin.h"
#include "tests/support/FakeClock.h"
#include "tests/support/RestTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

// A file that cannot be opened gives an empty array and no failure here; SetUp() hands the result
// to the server unchecked.
QByteArray DemoIndex()
{
    QFile file(QStringLiteral(TERVAN_TEST_DATA_DIR "/practice-index-demo.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The window is declared last and so destroyed first, while the environment, the recorded answers
// and the log that FakeParts points to are still alive. Keep that order when adding members.
class MainWindowTest : public ::testing::Test {
protected:
    // Only the server's answer is prepared here. Tests build the window themselves, because some
    // need it signed in and others construct it without a session.
    void SetUp() override
    {
        env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), DemoIndex().toStdString());
    }

    // A window with the demo practice loaded.
    TfmBRQClientMain& Session()
    {
        // Signing in has to come before StartSession(): the overlay test leaves it out and gets a
        // login frame instead of a practice. EXPECT is used because the ASSERT macros return void,
        // which a function returning a reference cannot do.
        EXPECT_TRUE(env.SignIn());
        window = std::make_unique<TfmBRQClientMain>(std::make_unique<FakeParts>(&parts));
        window->resize(1400, 900);
        window->StartSession();
        EXPECT_NE(window->PraxisInfo(), nullptr);
        return *window;
    }

    // Sends the close event itself and returns the window's answer. The hiding that
    // QWidget::close() does after an accepted event is not part of this.
    bool Close()
    {
        // A new QCloseEvent starts out accepted, so false means that the window has ignored it.
        QCloseEvent event;
        QCoreApplication::sendEvent(window.get(), &event);
        return event.isAccepted();
    }

    RestTestEnvironment env;
    RecordingUiServices ui;
    FakePartsLog parts;
    std::unique_ptr<TfmBRQClientMain> window;
};

// Device numbers count from 1 and parts.frames from 0, so device 2 is frames[1] throughout.
// SendMessage has taken effect when it returns; no event processing is needed before the checks.
TEST_F(MainWindowTest, ShowDeviceSwitchesFramesNavigationWidthAndDrops)
{
    TfmBRQClientMain& w = Session();
    w.show();
    SendMessage(&w, WM_CLIENT_COMMAND, CMD_SHOW_DEVICE, 2);
    ASSERT_EQ(w.CurrentDeviceFrame(), parts.frames[1]);
    EXPECT_TRUE(parts.frames[1]->isVisible());
    EXPECT_FALSE(parts.frames[0]->isVisible());
    EXPECT_FALSE(w.DevicesOverview()->Widget()->isVisible());
    EXPECT_EQ(w.Navigation()->Widget()->width(), 250);
    EXPECT_EQ(parts.frames[1]->tutorialTimers, 1);
    EXPECT_TRUE(w.AcceptsDroppedFiles());

    // Drops are refused while a transfer runs or after submission (4..9), accepted after a failure.
    for (const auto& [status, accepted] : std::vector<std::pair<int, bool>>{
             {dsEncrypting, false}, {dsUploading, false}, {dsSubmitted, false}, {dsUploadFailed, true},
             {dsCorrectionRequired, true}, {dsInProgress, true}}) {
        // The status is changed in the model and the device then shown again, so the expectation
        // holds for the state after a show, not directly after the bare change.
        w.FindDeviceByNumber(2)->Status = status;
        SendMessage(&w, WM_CLIENT_COMMAND, CMD_SHOW_DEVICE, 2);
        EXPECT_EQ(w.AcceptsDroppedFiles(), accepted) << status;
    }

    SendMessage(&w, WM_CLIENT_COMMAND, CMD_GOTO_TEST, 8);
    EXPECT_EQ(parts.frames[1]->gotoTests, std::vector<int>{8});
    // Missing-image sync: type in the low word, device in the high word.
    SendMessage(&w, WM_CLIENT_COMMAND, CMD_SYNC_MISSING_IMAGE, MakeLong(20, 3));
    // MakeLong(20, 3) gives 3 * 65536 + 20 = 196628. The message reaches frames[2] although device
    // 2 is the one shown, so this command goes by its own device number and not by the selection.
    EXPECT_EQ(parts.frames[2]->syncs, std::vector<int>{20});
    SendMessage(&w, WM_CLIENT_COMMAND, CMD_SYNC_MISSING_IMAGE, MakeLong(20, 9));

    // Number 0 stands for the overview: no current frame, the navigation back from 250 to 400
    // pixels, and no drops.
    SendMessage(&w, WM_CLIENT_COMMAND, CMD_SHOW_DEVICE, 0);
    EXPECT_EQ(w.CurrentDeviceFrame(), nullptr);
    EXPECT_TRUE(w.DevicesOverview()->Widget()->isVisible());
    EXPECT_EQ(w.Navigation()->Widget()->width(), 400);
    EXPECT_FALSE(w.AcceptsDroppedFiles());
    for (FakeDeviceFrame* frame : parts.frames)
        EXPECT_FALSE(frame->isVisible());

    // Without a shown device a "go to test" reaches nobody; unknown codes do nothing.
    for (int code : {0, 2, 8, 12, 99})
        SendMessage(&w, WM_CLIENT_COMMAND, code, 1);
    SendMessage(&w, WM_CLIENT_COMMAND, CMD_GOTO_TEST, 9);
    // The list still holds just the 8 delivered while device 2 was shown; the 9 has not been
    // added.
    EXPECT_EQ(parts.frames[1]->gotoTests, std::vector<int>{8});
    EXPECT_EQ(w.CurrentDeviceFrame(), nullptr);
}

TEST_F(MainWindowTest, SendRequestShowsOneConfirmationAndItsAnswerStartsTheUpload)
{
    TfmBRQClientMain& w = Session();
    w.show();
    // A device is shown first so that the null CurrentDeviceFrame() below proves that the request
    // itself left the device.
    SendMessage(&w, WM_CLIENT_COMMAND, CMD_SHOW_DEVICE, 1);
    SendMessage(&w, WM_CLIENT_COMMAND, CMD_SEND_REQUEST, 1);
    ASSERT_NE(w.UploadConfirmFrame(), nullptr);
    EXPECT_EQ(w.UploadConfirmFrame()->DeviceNumber(), 1);
    EXPECT_EQ(w.CurrentDeviceFrame(), nullptr) << "the overview is behind the confirmation";
    EXPECT_FALSE(w.Navigation()->Widget()->isVisible());
    EXPECT_FALSE(w.DevicesOverview()->Widget()->isVisible());
    const QRect outer = w.frameGeometry();
    // The confirmation, taken as 400 by 200, is centred on the outer size of the window. With an
    // outer size of 1400 by 900 its corner lies at (1000 / 2, 700 / 2) = (500, 350).
    EXPECT_EQ(w.UploadConfirmFrame()->Widget()->geometry().topLeft(),
              QPoint((outer.width() - 400) / 2, (outer.height() - 200) / 2));
    // A second request while a confirmation is open creates no second frame, even for another
    // device.
    SendMessage(&w, WM_CLIENT_COMMAND, CMD_SEND_REQUEST, 2);
    EXPECT_EQ(parts.confirmFrames.size(), 1u);

    // The answer -1 means no upload: the confirmation goes away, navigation and overview return,
    // and nothing is started.
    SendMessage(&w, WM_CLIENT_COMMAND, CMD_CONFIRM_CLOSED, -1);
    EXPECT_EQ(w.UploadConfirmFrame(), nullptr);
    EXPECT_TRUE(w.Navigation()->Widget()->isVisible());
    EXPECT_TRUE(w.DevicesOverview()->Widget()->isVisible());
    EXPECT_TRUE(parts.transfers.uploadsStarted.empty());

    SendMessage(&w, WM_CLIENT_COMMAND, CMD_SEND_REQUEST, 3);
    // The answer carries the device number, and that number is the one whose upload starts. The
    // request before it was accepted because the first confirmation had been closed.
    SendMessage(&w, WM_CLIENT_COMMAND, CMD_CONFIRM_CLOSED, 3);
    EXPECT_EQ(parts.transfers.uploadsStarted, std::vector<int>{3});
}

TEST_F(MainWindowTest, WheelOverAScrollBoxScrollsBy150AndAZeroDeltaDoesNothing)
{
    TfmBRQClientMain& w = Session();
    w.show();
    SendMessage(&w, WM_CLIENT_COMMAND, CMD_SHOW_DEVICE, 1);
    QScrollArea* area = parts.frames[0]->scrollArea;
    QScrollBar* bar = area->verticalScrollBar();
    // Starting at 1000 leaves room in both directions. The bar must reach at least 1300, since
    // QScrollBar clamps values to its range. The steps below run 1000, 1150, 1300, 1150, 1150.
    bar->setValue(1000);
    QWidget* target = area->widget();
    // The event goes to the content widget inside the scroll area, as it does when the pointer is
    // over the content. A negative delta scrolls down, a positive one up.
    auto wheel = [&](int delta) {
        const QPointF pos(10, 10);
        QWheelEvent event(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(target, &event);
    };
    wheel(-120);
    EXPECT_EQ(bar->value(), 1150);
    wheel(-1); // the size of the step does not matter
    EXPECT_EQ(bar->value(), 1300);
    wheel(240);
    EXPECT_EQ(bar->value(), 1150);
    // A handler that took everything not negative as "up" would move the bar to 1000 here.
    wheel(0);
    EXPECT_EQ(bar->value(), 1150);
}

TEST_F(MainWindowTest, CtrlVPastesIntoTheShownDeviceOnly)
{
    TfmBRQClientMain& w = Session();
    w.show();
    // The release is sent once with no device shown and once with device 2 shown. The counts stay
    // 0 both times, so the Ctrl modifier carried by the event is not enough to cause a paste.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier);
    QCoreApplication::sendEvent(&w, &release);
    SendMessage(&w, WM_CLIENT_COMMAND, CMD_SHOW_DEVICE, 2);
    // The keyboard state is asked at the release; offscreen no key is down.
    QCoreApplication::sendEvent(&w, &release);
    for (FakeDeviceFrame* frame : parts.frames)
        EXPECT_EQ(frame->pastes, 0);
}

TEST_F(MainWindowTest, ActivationBringsTheWindowBack)
{
    TfmBRQClientMain& w = Session();
    w.showMinimized();
    // The message is posted, not sent, so it takes effect only when events are processed;
    // WaitUntil gives it the time. Its receiver is looked up through ApplicationMainForm(), which
    // the last check shows to be this window.
    PostMessage(ApplicationMainForm(), WM_CLIENT_ACTIVATE, 0, 0);
    EXPECT_TRUE(WaitUntil([&]() { return !w.isMinimized(); }));
    EXPECT_EQ(ApplicationMainForm(), &w);
}

// The frames with changes are 0 and 2 while frame 1 is shown, so asking only the shown frame would
// fail. One question covers all unsaved frames together, whereas each running upload gets a
// question of its own.
TEST_F(MainWindowTest, ClosingAsksAboutEveryUnsavedDeviceAndEveryRunningUpload)
{
    TfmBRQClientMain& w = Session();
    parts.frames[0]->unsaved = true; // not the shown one
    parts.frames[2]->unsaved = true;
    SendMessage(&w, WM_CLIENT_COMMAND, CMD_SHOW_DEVICE, 2);

    // Cancel at the first question ends the close at once: nothing is saved and no other question
    // follows.
    ui.answers = {QMessageBox::Cancel};
    EXPECT_FALSE(Close());
    ASSERT_EQ(ui.questions.size(), 1u);
    EXPECT_EQ(ui.questions[0].text, QStringLiteral(
        "Es liegen noch ungespeicherte Änderungen vor.\nWollen Sie vor dem Verlassen speichern?"));
    EXPECT_EQ(ui.questions[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(parts.frames[0]->saves + parts.frames[2]->saves, 0);

    // Two running uploads: two questions; No at the second keeps the window.
    parts.transfers.unfinishedUploads = 2;
    ui.questions.clear();
    // The answers are used up in the order of the questions: No to saving, Yes to breaking off the
    // first upload, No to the second. That last No alone keeps the window open.
    ui.answers = {QMessageBox::No, QMessageBox::Yes, QMessageBox::No};
    EXPECT_FALSE(Close());
    ASSERT_EQ(ui.questions.size(), 3u);
    EXPECT_EQ(ui.questions[1].text, QStringLiteral("Es werden noch Daten hochgeladen.\nWenn Sie das Programm beenden "
                                                   "wird der Upload abgebrochen.\nWirklich abbrechen?"));
    EXPECT_EQ(ui.questions[1].defaultButton, QMessageBox::No);
    EXPECT_EQ(parts.frames[0]->saves, 0) << "No saves nothing";

    // Yes saves every frame with changes, then the uploads are confirmed.
    ui.questions.clear();
    // The earlier No to saving left both frames unsaved, so the question comes again. One question
    // for saving and two for the uploads make the 3 expected below.
    ui.answers = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes};
    EXPECT_TRUE(Close());
    EXPECT_EQ(ui.questions.size(), 3u);
    EXPECT_EQ(parts.frames[0]->saves, 1);
    EXPECT_EQ(parts.frames[2]->saves, 1);
    EXPECT_EQ(parts.frames[1]->saves, 0);
}

TEST_F(MainWindowTest, LogoutDeletesTheTokenOnlyWhenTheWindowReallyCloses)
{
    TfmBRQClientMain& w = Session();
    w.show();
    ASSERT_TRUE(QFileInfo::exists(env.TokenFile()));
    // With No at the first question the logout stops before any closing starts.
    ui.answers = {QMessageBox::No};
    SendMessage(&w, WM_CLIENT_COMMAND, CMD_LOGOUT, 0);
    EXPECT_EQ(ui.questions.back().text, QStringLiteral("Wollen Sie sich wirklich ausloggen?"));
    EXPECT_EQ(ui.questions.back().defaultButton, QMessageBox::No);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(QFileInfo::exists(env.TokenFile()));

    parts.frames[0]->unsaved = true;
    // Yes agrees to the logout, but the close that follows asks about the unsaved frame and is
    // cancelled. The token may therefore be deleted only once the close has been accepted;
    // deleting it at the first Yes would fail here.
    ui.answers = {QMessageBox::Yes, QMessageBox::Cancel};
    SendMessage(&w, WM_CLIENT_COMMAND, CMD_LOGOUT, 0);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(QFileInfo::exists(env.TokenFile())) << "the close was cancelled";

    ui.answers = {QMessageBox::Yes, QMessageBox::No};
    SendMessage(&w, WM_CLIENT_COMMAND, CMD_LOGOUT, 0);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(QFileInfo::exists(env.TokenFile()));

    // An ordinary close keeps the session for the next start.
    ASSERT_TRUE(env.SignIn());
    w.show();
    // With nothing unsaved the close needs no answer; the two prepared above belonged to the
    // logout.
    parts.frames[0]->unsaved = false;
    EXPECT_TRUE(Close());
    EXPECT_TRUE(QFileInfo::exists(env.TokenFile()));
}

TEST_F(MainWindowTest, ShutDownStopsTheTransfersAndRemovesWorkAndScan)
{
    TfmBRQClientMain& w = Session();
    (void)w;
    const QDir data(env.DataDir());
    for (const char* folder : {"work/screen", "scan", "update"})
        ASSERT_TRUE(data.mkpath(QString::fromLatin1(folder)));
    // A file in "work" makes sure that a folder with content is removed too. The "update" folder
    // is there as the one that must stay.
    QFile report(data.filePath(QStringLiteral("work/report.pdf")));
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    report.close();
    // The window is destroyed without a close event, so the clean-up must happen in destruction
    // and not depend on the closing questions.
    window.reset();
    EXPECT_EQ(parts.transfers.terminated, 1);
    EXPECT_FALSE(data.exists(QStringLiteral("work")));
    EXPECT_FALSE(data.exists(QStringLiteral("scan")));
    EXPECT_TRUE(data.exists(QStringLiteral("update")));
    EXPECT_TRUE(QFileInfo::exists(env.TokenFile()));
    // The window must also withdraw itself as main form, or later messages would be addressed to a
    // destroyed object.
    EXPECT_EQ(ApplicationMainForm(), nullptr);
}

TEST_F(MainWindowTest, ANewUpdaterBesideTheProgramReplacesTheOldOne)
{
    const QDir program(env.ProgramFolder());
    // The folder and the files written below give rights to the owner only. The last case changes
    // just the rights of the new updater, so its refusal can be put down to them.
    QFile::setPermissions(env.ProgramFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The rights are set after writing, so they do not depend on the defaults for new files. An
    // ASSERT in a lambda leaves only the lambda, not the test.
    auto write = [&](const char* name, const QByteArray& content) {
        QFile file(program.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    write("BootLoader.exe", "old");
    {
        TfmBRQClientMain w(std::make_unique<FakeParts>(&parts));
        QFile file(program.filePath(QStringLiteral("BootLoader.exe")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("old")) << "without a new one both stay";
    }
    write("BootLoader.new", "new");
    {
        // Constructing the window is enough; no session is started before the file is checked.
        TfmBRQClientMain w(std::make_unique<FakeParts>(&parts));
        QFile file(program.filePath(QStringLiteral("BootLoader.exe")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("new"));
        EXPECT_FALSE(program.exists(QStringLiteral("BootLoader.new")));
    }
    // A new updater that others could have written is not taken.
    write("BootLoader.new", "foreign");
    QFile::setPermissions(program.filePath(QStringLiteral("BootLoader.new")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::WriteOther | QFile::ReadOther);
    {
        TfmBRQClientMain w(std::make_unique<FakeParts>(&parts));
        QFile file(program.filePath(QStringLiteral("BootLoader.exe")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // "new" comes from the replacement before; "foreign" must not have arrived.
        EXPECT_EQ(file.readAll(), QByteArray("new"));
    }
}

TEST_F(MainWindowTest, OverlayTextsAndPanelArePaintedAroundTheLoginFrame)
{
    // No sign-in takes place, so StartSession() ends at the login frame.
    TfmBRQClientMain w(std::make_unique<FakeParts>(&parts));
    w.resize(1280, 800);
    w.StartSession();
    ASSERT_NE(w.LoginFrame(), nullptr);
    QImage image(w.size(), QImage::Format_ARGB32);
    // The image starts out black, so the colours found below must have been painted by the window.
    image.fill(Qt::black);
    w.render(&image);
    const QRect frame = w.LoginFrame()->geometry();
    // The panel shows 4 pixels around the frame in 0x404040.
    EXPECT_EQ(QColor(image.pixel(frame.left() - 2, frame.center().y())), QColor(0x40, 0x40, 0x40));
    // Two pixels left of the frame lies within the panel's 4-pixel border; eight pixels left is
    // past it and shows the window's background.
    EXPECT_EQ(QColor(image.pixel(frame.left() - 8, frame.center().y())), QColor(0x33, 0x33, 0x33));
    // The white title sits near the top, centred.
    bool white = false;
    // The columns 400 to 879 lie evenly around 640, the middle of the 1280 wide window. One pure
    // white pixel is enough; the greyish edges of smoothed letters do not count.
    for (int y = 28; y < 60 && !white; ++y)
        for (int x = 400; x < 880 && !white; ++x)
            white = QColor(image.pixel(x, y)) == QColor(Qt::white);
    EXPECT_TRUE(white);
}

TEST_F(MainWindowTest, UpdateGaugeTakesItsMaximumOnceAndMovesAtMostEvery250Ms)
{
    // Time stands still unless Advance() is called, so the intervals are exact. Advance() takes
    // days: 200 ms is 200 / 86400000.
    ScopedFakeClock clock(EncodeDateTime(2026, 12, 1, 10, 0, 0));
    QWidget owner;
    TfrmBRQOnlineUpdateDownload frame(&owner);
    EXPECT_EQ(frame.size(), QSize(320, 78));
    frame.OnDownloadProgress(1000, 10);
    EXPECT_EQ(frame.Maximum(), 1000);
    EXPECT_EQ(frame.Progress(), 10);
    clock.Advance(200.0 / 86400000.0);
    // Only 200 ms after the accepted call, both numbers are dropped: progress stays 10 and the new
    // maximum is not taken.
    frame.OnDownloadProgress(2000, 500);
    EXPECT_EQ(frame.Progress(), 10);
    // 200 + 50 reaches exactly 250 ms, and that already counts as long enough.
    clock.Advance(50.0 / 86400000.0);
    frame.OnDownloadProgress(2000, 600);
    EXPECT_EQ(frame.Maximum(), 1000) << "taken from the first accepted call";
    EXPECT_EQ(frame.Progress(), 600);
}

} // namespace
