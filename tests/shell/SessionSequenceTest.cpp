// The session sequence of the main window against the in-process test server:
// token check, login, communication e-mail, update check, practice data.
#include "tests/shell/ShellTestSupport.h"

#include "shell/TfrmBRQOnlineUpdateDownload.h"

#include "foundation/core/TNewTools.h"
#include "foundation/core/UiThreadWork.h"
#include "foundation/platform/ApplicationMainForm.h"
#include "foundation/platform/WindowMessages.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "model/TDjangoUserClass.h"
#include "server/frames/TfrmLogin.h"
#include "server/frames/TfrmSetupEMail.h"
#include "server/rest/TBRQRestConnectionClass.h"
#include "tests/support/RestTestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>

using tervan::testserver::DemoUploadStatus;
using tervan::testserver::Endpoint;
using tervan::testserver::ScriptedReply;

namespace {

// Yields an empty array when the file cannot be opened; SetUp turns that into a failure before a
// test body runs.
QByteArray DemoIndex()
{
    QFile file(QStringLiteral(TERVAN_TEST_DATA_DIR "/practice-index-demo.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sorted by serial the devices run IO, PX, VX, but sorted by id they would run 7b, c4, e0. The
// expected order io, px, dvt therefore tells the two sortings apart.
const std::string kIoDevice = "7b2d9e41-6c0a-4f85-b3d2-1e9a7c5f0d68";  // serial IO-70-22931
const std::string kPxDevice = "e0a4c6d2-1b3f-4e59-a7c8-6d2f0b9e3a14";  // serial PX300-41877
const std::string kDvtDevice = "c4f8a2e6-3d1b-4a07-9e5c-8b2f6d0a4e19"; // serial VX3D-00519

// Each test gets its own server environment, recorders and, on demand, window. The usual order is
// to sign in, script the server and then call Window() and StartSession(), because the session
// sends its requests from there on.
class SessionSequenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QByteArray index = DemoIndex();
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs against
        // an index that was not read.
        ASSERT_FALSE(index.isEmpty());
        env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), index.toStdString());
    }

    // A main window as the program makes it, with recording stand-ins.
    TfmBRQClientMain& Window()
    {
        // Made at the first call and handed out again afterwards, so a test can prepare the token,
        // the scripts and the updater file before a window exists.
        if (!window) {
            window = std::make_unique<TfmBRQClientMain>(std::make_unique<FakeParts>(&parts));
            // Exit codes are collected here, so a test can check that the program wanted to end,
            // and with which code, and still go on.
            window->SetExitHandler([this](int code) { exitCodes.push_back(code); });
        }
        return *window;
    }

    // The communication e-mail the server reports from now on.
    void SetMail(const std::string& email, int validated)
    {
        // The address is pasted into the JSON text as it is; one with a quote or a backslash would
        // give a malformed reply.
        env.Server().Script(Endpoint::UserComMail,
                            ScriptedReply::Json(200, "{\"email\":\"" + email + "\",\"validated\":"
                                                         + std::to_string(validated) + ",\"validateurl\":\"\"}"));
    }

    QString Updater() const { return QDir(env.ProgramFolder()).filePath(QStringLiteral("BootLoader.exe")); }

    // Creates the file whose presence beside the program makes the session ask for the client
    // version. A failed assertion leaves just this helper: the test is marked as failed but its
    // body goes on.
    void PlaceUpdater(const QByteArray& content = "#!/bin/sh\n")
    {
        QFile file(Updater());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Members are destroyed in reverse order, so the window goes first, while the server, the
    // recorders and the exit code list it may still reach exist. Keep the window last.
    RestTestEnvironment env;
    RecordingUiServices ui;
    FakePartsLog parts;
    std::vector<int> exitCodes;
    std::unique_ptr<TfmBRQClientMain> window;
};

// No SignIn here, so there is no token file and the sequence must stop at the login without a
// request.
TEST_F(SessionSequenceTest, WithoutTokenTheLoginFrameIsShownCentredAndAskedNothing)
{
    TfmBRQClientMain& w = Window();
    w.resize(1400, 900);
    w.show();
    w.StartSession();
    ASSERT_NE(w.LoginFrame(), nullptr);
    EXPECT_EQ(w.EMailFrame(), nullptr);
    EXPECT_TRUE(w.LoginFrame()->Message().isEmpty());
    // Reads the window's size at each call, so the same check serves before and after resizing.
    // The login frame counts as 305 by 321: an outer size of 1400 by 900 gives (547, 289) in whole
    // numbers.
    const auto centred = [&w]() {
        const QRect outer = w.frameGeometry();
        return QPoint((outer.width() - 305) / 2, (outer.height() - 321) / 2);
    };
    EXPECT_EQ(w.LoginFrame()->geometry().topLeft(), centred());
    EXPECT_EQ(env.Server().Requests().size(), 0u) << "no token file: no request";
    EXPECT_EQ(w.PraxisInfo(), nullptr);

    // Resizing keeps the frame centred.
    w.resize(1600, 1000);
    EXPECT_EQ(w.LoginFrame()->geometry().topLeft(), centred());
    // Guards against a comparison that holds because nothing moved: x must now exceed 547, the
    // value for a width of 1400.
    EXPECT_GT(w.LoginFrame()->x(), (1400 - 305) / 2);
}

// A refusal (401, 403) costs the user the token, while a server that fails or cannot be reached
// leaves it for the next start. Each case ends at the login frame with its own message.
TEST_F(SessionSequenceTest, TokenCheckByStatus)
{
    struct Case {
        const char* name;
        int status; // 0: no server
        bool tokenKept;
        QString message;
    };
    // The case without a server has to stay last, since Stop() is not undone and a later SignIn
    // would find no server.
    const std::vector<Case> cases = {
        {"401 deletes the token", 401, false, QStringLiteral("Fehler bei der Anmeldung. Code: 401")},
        {"403 deletes the token", 403, false, QStringLiteral("Fehler bei der Anmeldung. Code: 403")},
        {"500 keeps it", 500, true, TBRQRestConnectionClass::ServerUnreachableText},
        {"no server keeps it", 0, true, TBRQRestConnectionClass::ServerUnreachableText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed in each round, because the refused cases before it deleted the token file.
        ASSERT_TRUE(env.SignIn());
        env.Server().ClearScripts();
        if (c.status > 0)
            env.Server().ScriptOnce(Endpoint::AuthTest, ScriptedReply::Json(c.status, "{\"detail\":\"x\"}"));
        else
            env.Server().Stop();
        // A local window instead of Window(), which would hand the same one to each case with the
        // login frame of the case before.
        TfmBRQClientMain w(std::make_unique<FakeParts>(&parts));
        w.StartSession();
        ASSERT_NE(w.LoginFrame(), nullptr);
        EXPECT_EQ(w.LoginFrame()->Message(), c.message);
        EXPECT_EQ(QFileInfo::exists(env.TokenFile()), c.tokenKept);
        EXPECT_EQ(w.PraxisInfo(), nullptr);
        if (c.status == 0)
            break; // the server stays down
    }
}

// The plain path through the whole start: nothing is asked of the user, and devices, frames,
// lists, title and user are all in place when StartSession returns.
TEST_F(SessionSequenceTest, ValidSessionAndValidatedAddressGoStraightToTheData)
{
    ASSERT_TRUE(env.SignIn());
    SetMail("praxis@example.org", 1);
    env.Server().SetUploadStatus(kPxDevice, DemoUploadStatus{0, ""});
    TfmBRQClientMain& w = Window();
    w.StartSession();

    EXPECT_EQ(w.LoginFrame(), nullptr);
    EXPECT_EQ(w.EMailFrame(), nullptr);
    ASSERT_NE(w.PraxisInfo(), nullptr);
    EXPECT_TRUE(w.StatusText().isEmpty());
    EXPECT_EQ(w.PraxisInfo()->CommunicationEMail.email, QStringLiteral("praxis@example.org"));
    EXPECT_EQ(w.PraxisInfo()->CommunicationEMail.validated, 1);
    EXPECT_EQ(w.windowTitle(), w.PraxisInfo()->name1 + QStringLiteral(" - Tervan Version 1.0.0.18"));
    EXPECT_EQ(env.Server().RequestCount(Endpoint::ClientUpdateVersion), 0u) << "no updater beside the program";

    // Numbered in ordinal serial order, whatever the order of the index.
    const auto& entries = w.PraxisInfo()->ZyklusEntry.ZyklusgeraetEntry;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]->zyklusgeraetid.toStdString(), kIoDevice);
    EXPECT_EQ(entries[1]->zyklusgeraetid.toStdString(), kPxDevice);
    EXPECT_EQ(entries[2]->zyklusgeraetid.toStdString(), kDvtDevice);
    // Device numbers start at 1 while the entries start at 0, so entry 0 is device 1 and number 4
    // finds nothing.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(entries[i]->TestDevice);
        EXPECT_EQ(entries[i]->TestDevice->DeviceNumber, i + 1);
        EXPECT_EQ(w.FindDeviceByNumber(i + 1), entries[i]->TestDevice.get());
        ASSERT_NE(w.FindDeviceFrameByNumber(i + 1), nullptr);
        EXPECT_FALSE(w.FindDeviceFrameByNumber(i + 1)->Widget()->isVisible());
    }
    EXPECT_EQ(w.FindDeviceByNumber(4), nullptr);
    ASSERT_EQ(parts.frames.size(), 3u);
    for (FakeDeviceFrame* frame : parts.frames)
        EXPECT_TRUE(frame->IsBuilt());

    // One upload-status request per device, in that order.
    const auto statusRequests = env.Server().Requests(Endpoint::UploadStatus);
    ASSERT_EQ(statusRequests.size(), 3u);
    EXPECT_EQ(statusRequests[0].path, "/api/praxisinfo/getuploadstatus/" + kIoDevice);
    EXPECT_EQ(statusRequests[1].path, "/api/praxisinfo/getuploadstatus/" + kPxDevice);
    EXPECT_EQ(statusRequests[2].path, "/api/praxisinfo/getuploadstatus/" + kDvtDevice);

    ASSERT_NE(w.Navigation(), nullptr);
    ASSERT_NE(w.DevicesOverview(), nullptr);
    EXPECT_EQ(w.Navigation()->Widget()->width(), 400);
    ASSERT_NE(w.DjangoUser(), nullptr);
    EXPECT_EQ(w.DjangoUser()->id, RestTestEnvironment::kUserId);
    EXPECT_EQ(parts.welcomeAtStart, 1);
    EXPECT_TRUE(w.IsTutorialTimerActive());
    // The table tutorial is not there at once when StartSession returns, so the test lets events
    // run until it has been recorded.
    EXPECT_TRUE(WaitUntil([&]() { return parts.tableTutorials.size() == 1; }));
    EXPECT_TRUE(parts.tableTutorials.at(0)) << "at start only when not seen";

    // The session is built once: stray commands change nothing.
    const auto requests = env.Server().Requests().size();
    SendMessage(&w, WM_CLIENT_COMMAND, CMD_LOGIN_DONE, 0);
    SendMessage(&w, WM_CLIENT_COMMAND, CMD_EMAIL_VALIDATED, 0);
    EXPECT_EQ(env.Server().Requests().size(), requests);
    EXPECT_EQ(parts.frames.size(), 3u);
}

// Devices 1 and 3 are reported as submitted, device 2 is not. The submitted ones must be
// downloaded, and their status must follow the server unless an open defect weighs more.
TEST_F(SessionSequenceTest, SubmittedDevicesAreRestoredThroughTheTransfersAndMarked)
{
    ASSERT_TRUE(env.SignIn());
    SetMail("praxis@example.org", 1);
    env.Server().SetUploadStatus(kIoDevice, DemoUploadStatus{1, "20261105103000"});
    env.Server().SetUploadStatus(kDvtDevice, DemoUploadStatus{1, "20261106120000"});
    parts.transfers.startDownloads = true;
    TfmBRQClientMain& w = Window();
    w.StartSession();
    ASSERT_NE(w.PraxisInfo(), nullptr);

    EXPECT_EQ(parts.transfers.downloadsStarted, (std::vector<int>{1, 3}));
    TBRQTestDeviceClass* io = w.FindDeviceByNumber(1);
    TBRQTestDeviceClass* px = w.FindDeviceByNumber(2);
    ASSERT_TRUE(io && px);
    EXPECT_EQ(io->ServerUploadStatus.status, 1);
    EXPECT_GT(io->ServerUploadStatus.registerdate, 0);
    // The intraoral device has an open defect in the demo index.
    EXPECT_EQ(io->Status, dsCorrectionRequired);
    EXPECT_EQ(w.FindDeviceByNumber(3)->Status, dsSubmitted);
    EXPECT_EQ(px->ServerUploadStatus.status, 0);
    EXPECT_NE(px->Status, dsSubmitted);
    // A frame whose device is being restored only remembers it.
    EXPECT_FALSE(parts.frames[0]->IsBuilt());
    EXPECT_EQ(parts.frames[0]->Device(), io);
    EXPECT_TRUE(parts.frames[1]->IsBuilt());
}

// Follows the address from unvalidated to validated: the link is sent, a poll without news leaves
// the frame, and a poll with news loads the data.
TEST_F(SessionSequenceTest, UnvalidatedAddressShowsTheEMailFrameWhichSendsAndPollsUntilValidated)
{
    ASSERT_TRUE(env.SignIn());
    SetMail("praxis@example.org", 0);
    // The server does not confirm at once here.
    env.Server().Script(Endpoint::SetUserComMail, ScriptedReply::Json(200, "{\"message\":\"ok\"}"));
    TfmBRQClientMain& w = Window();
    w.StartSession();

    ASSERT_NE(w.EMailFrame(), nullptr);
    EXPECT_EQ(w.LoginFrame(), nullptr);
    EXPECT_EQ(w.PraxisInfo(), nullptr);
    // The frame's requests run on a worker: their results arrive later.
    const auto idle = [&w]() { return !w.EMailFrame()->IsSending() && !w.EMailFrame()->IsPollRunning(); };
    ASSERT_TRUE(WaitUntil(idle));
    EXPECT_EQ(env.Server().RequestCount(Endpoint::SetUserComMail), 1u) << "the link is sent again at once";
    EXPECT_TRUE(w.EMailFrame()->IsPolling());
    EXPECT_EQ(w.EMailFrame()->MailEdit()->text(), QStringLiteral("praxis@example.org"));

    // A poll that finds the address still unvalidated changes nothing.
    w.EMailFrame()->Poll();
    ASSERT_TRUE(WaitUntil(idle));
    // Lets events already queued by the finished poll be handled; without it the null check below
    // could pass before a wrong reaction had its turn.
    SpinEvents();
    EXPECT_EQ(w.PraxisInfo(), nullptr);

    SetMail("praxis@example.org", 1);
    w.EMailFrame()->Poll();
    // Waits for the data and not for idle, because the frame is removed on success and idle would
    // then read through a null pointer.
    EXPECT_TRUE(WaitUntil([&]() { return w.PraxisInfo() != nullptr; }));
    EXPECT_EQ(w.EMailFrame(), nullptr);
    EXPECT_EQ(w.PraxisInfo()->CommunicationEMail.validated, 1);
    // After validation the data load without an update check.
    EXPECT_EQ(env.Server().RequestCount(Endpoint::ClientUpdateVersion), 0u);
}

// Checks that the calls run off the user interface thread, that the window handles events
// meanwhile, and that the requests still arrive one after another in a fixed order.
TEST_F(SessionSequenceTest, TheStartsServerCallsLeaveTheWindowFreeInTheirOrder)
{
    ASSERT_TRUE(env.SignIn());
    SetMail("praxis@example.org", 1);
    PlaceUpdater();
    // The program is version 18 itself, so the version is requested but no download follows.
    env.Server().SetClientVersion(18);
    // Drops what the preparation may have requested, so the order compared below begins with the
    // token check.
    env.Server().ClearRequests();
    env.Server().SetReplyDelay(100); // a slow line
    TfmBRQClientMain& w = Window();

    // Every tick is an event the window handled while the sequence waited for the
    // server; the first asks for a second start, which is not made.
    int ticks = 0;
    QTimer watchdog;
    // An interval of 0 fires on each pass of the event loop, so ticks stays at 0 if StartSession
    // blocks without handling events.
    watchdog.setInterval(0);
    QObject::connect(&watchdog, &QTimer::timeout, [&]() {
        // Arrives while the start is still running. If it began a second one, the list of
        // endpoints below would hold extra entries.
        if (++ticks == 1)
            SendMessage(&w, WM_CLIENT_COMMAND, CMD_LOGIN_DONE, 0);
    });
    // Reset directly before the start, so the count covers nothing but this session's calls.
    UiThreadWork::Reset();
    watchdog.start();
    w.StartSession();
    watchdog.stop();

    EXPECT_GT(ticks, 0) << "no event was handled while the server answered";
    EXPECT_EQ(UiThreadWork::Count(), 0) << "a server call ran on the user interface thread";
    ASSERT_NE(w.PraxisInfo(), nullptr);
    ASSERT_NE(w.DjangoUser(), nullptr);
    EXPECT_EQ(w.DjangoUser()->id, RestTestEnvironment::kUserId);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor is gone";

    std::vector<Endpoint> order;
    for (const auto& request : env.Server().Requests())
        order.push_back(request.endpoint);
    // Three upload status requests stand for the three devices of the demo index; the user's
    // details come last.
    EXPECT_EQ(order, (std::vector<Endpoint>{Endpoint::AuthTest, Endpoint::UserComMail, Endpoint::ClientUpdateVersion,
                                            Endpoint::PraxisInfo, Endpoint::UploadStatus, Endpoint::UploadStatus,
                                            Endpoint::UploadStatus, Endpoint::UserDetail}));
    // The window's connection holds what the calls left, as if it had made them.
    EXPECT_EQ(w.RestConnection()->UserID(), RestTestEnvironment::kUserId);
    EXPECT_EQ(w.RestConnection()->Response().StatusCode(), 200);
}

// Quitting during a server call must end the start there: no further request, no question, no
// login frame and no welcome.
TEST_F(SessionSequenceTest, ATerminationWhileTheServerAnswersEndsTheStartWithoutDialogs)
{
    ASSERT_TRUE(env.SignIn());
    SetMail("praxis@example.org", 1);
    // Each index request fails, which would ask whether to try again.
    env.Server().Script(Endpoint::PraxisInfo, ScriptedReply::Json(503, "{}"));
    env.Server().SetReplyDelay(100);
    TfmBRQClientMain& w = Window();
    w.show();
    QTimer signal;
    signal.setInterval(0);
    // Started before StartSession but fired by the event loop, so the first chance to quit comes
    // while the sequence waits for a delayed answer.
    signal.setSingleShot(true);
    QObject::connect(&signal, &QTimer::timeout, [&w]() { w.QuitWithoutQuestions(); });
    signal.start();
    w.StartSession();

    // Quitting ends with code 0, whereas handing over to the updater ends with 1.
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_EQ(env.Server().RequestCount(Endpoint::PraxisInfo), 0u) << "the start stopped at the running call";
    EXPECT_EQ(w.PraxisInfo(), nullptr);
    EXPECT_EQ(w.LoginFrame(), nullptr);
    EXPECT_EQ(parts.welcomeAtStart, 0);
}

// A flag of 2 is not zero but must still lead to the e-mail frame, so a test for "not 0" in the
// window would fail here.
TEST_F(SessionSequenceTest, OnlyAValidatedFlagOf1CountsAsValidated)
{
    ASSERT_TRUE(env.SignIn());
    SetMail("praxis@example.org", 2);
    TfmBRQClientMain& w = Window();
    w.StartSession();
    EXPECT_NE(w.EMailFrame(), nullptr);
    EXPECT_EQ(w.PraxisInfo(), nullptr);
}

TEST_F(SessionSequenceTest, BackFromTheEMailFrameDeletesTheTokenAndShowsTheLogin)
{
    ASSERT_TRUE(env.SignIn());
    // Without an address there is nowhere to send a link, so the frame neither sends nor polls
    // until the user acts.
    SetMail("", 0);
    TfmBRQClientMain& w = Window();
    w.StartSession();
    ASSERT_NE(w.EMailFrame(), nullptr);
    EXPECT_FALSE(w.EMailFrame()->IsPolling());
    EXPECT_EQ(env.Server().RequestCount(Endpoint::SetUserComMail), 0u);

    w.EMailFrame()->GoBack();
    // The change of frames happens after GoBack returns, hence the wait before the old frame and
    // the token are checked.
    EXPECT_TRUE(WaitUntil([&]() { return w.LoginFrame() != nullptr; }));
    EXPECT_EQ(w.EMailFrame(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(env.TokenFile()));

    // Once the frame is gone, a stray "back" does nothing.
    SendMessage(&w, WM_CLIENT_COMMAND, CMD_BACK_TO_LOGIN, 0);
    EXPECT_NE(w.LoginFrame(), nullptr);
}

// Starts without a token. The address is already validated, so a successful login must lead
// through the restarted sequence straight to the data.
TEST_F(SessionSequenceTest, LoginThroughTheFrameRestartsTheSequence)
{
    SetMail("praxis@example.org", 1);
    TfmBRQClientMain& w = Window();
    w.StartSession();
    ASSERT_NE(w.LoginFrame(), nullptr);
    w.LoginFrame()->UserEdit()->setText(RestTestEnvironment::kUserName);
    w.LoginFrame()->PasswordEdit()->setText(RestTestEnvironment::kPassword);
    w.LoginFrame()->DoLogin();
    EXPECT_TRUE(WaitUntil([&]() { return w.PraxisInfo() != nullptr; }));
    EXPECT_EQ(w.LoginFrame(), nullptr);
}

// With an updater in place the version is requested once; as 18 is not newer than the running
// version, no link is requested and the session goes on.
TEST_F(SessionSequenceTest, UpdateCheck)
{
    ASSERT_TRUE(env.SignIn());
    SetMail("praxis@example.org", 1);
    const QString updateDir = QDir(env.DataDir()).filePath(QStringLiteral("update"));
    const QString archive = QDir(updateDir).filePath(QStringLiteral("clientupdate.zip"));

    // No updater beside the program: no request at all (checked in the test above);
    // an updater and version 18: no update, but a stale archive goes.
    PlaceUpdater();
    // Opening a file for writing does not create its folder, so the folder has to be made first.
    QDir().mkpath(updateDir);
    {
        QFile stale(archive);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("old");
    }
    env.Server().SetClientVersion(18);
    {
        TfmBRQClientMain& w = Window();
        w.StartSession();
        EXPECT_EQ(env.Server().RequestCount(Endpoint::ClientUpdateVersion), 1u);
        EXPECT_EQ(env.Server().RequestCount(Endpoint::GenerateLink), 0u);
        EXPECT_FALSE(QFileInfo::exists(archive));
        EXPECT_TRUE(ui.started.empty());
        EXPECT_TRUE(exitCodes.empty());
        EXPECT_NE(w.PraxisInfo(), nullptr);
    }
}

// Version 19 is newer than 18: the archive is fetched, the updater is started without arguments
// and the program ends with code 1 before any practice data load.
TEST_F(SessionSequenceTest, NewerVersionIsDownloadedAndHandedToTheUpdater)
{
    ASSERT_TRUE(env.SignIn());
    SetMail("praxis@example.org", 1);
    PlaceUpdater();
    env.Server().SetClientVersion(19);
    const std::string bytes(300000, 'z');
    env.Server().AddFile("clientupdate-19.zip", bytes);
    env.Server().SetReplyDelay(100); // a slow line: the gauge is seen while the download waits
    TfmBRQClientMain& w = Window();
    // The window handles events while the archive downloads: the gauge frame,
    // which exists only meanwhile, is seen by this timer.
    int ticksWithGauge = 0;
    QTimer watchdog;
    watchdog.setInterval(0);
    QObject::connect(&watchdog, &QTimer::timeout, [&]() {
        // Counts the ticks at which the gauge frame exists. The frame is gone again when
        // StartSession returns, so it can be seen only from inside the running call.
        if (w.UpdateFrame())
            ++ticksWithGauge;
    });
    UiThreadWork::Reset();
    watchdog.start();
    w.StartSession();
    watchdog.stop();
    EXPECT_EQ(UiThreadWork::Count(), 0) << "a server call ran on the user interface thread";
    EXPECT_GT(ticksWithGauge, 0);

    ASSERT_EQ(ui.started.size(), 1u);
    EXPECT_EQ(ui.started[0].first, Updater());
    EXPECT_TRUE(ui.started[0].second.isEmpty()) << "no arguments";
    EXPECT_EQ(exitCodes, std::vector<int>{1});
    EXPECT_EQ(w.UpdateFrame(), nullptr);
    EXPECT_EQ(w.PraxisInfo(), nullptr) << "the program ends instead of loading the data";
    QFile archive(QDir(env.DataDir()).filePath(QStringLiteral("update/clientupdate.zip")));
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    // Compares the size, so a download cut short would show; the content is not compared.
    EXPECT_EQ(archive.readAll().size(), static_cast<qsizetype>(bytes.size()));
}

// A broken download must leave no archive behind, start no updater and end nothing; the user still
// gets the practice data.
TEST_F(SessionSequenceTest, FailedUpdateDownloadStartsNothingAndTheSessionGoesOn)
{
    ASSERT_TRUE(env.SignIn());
    SetMail("praxis@example.org", 1);
    PlaceUpdater();
    env.Server().SetClientVersion(19);
    ScriptedReply cut;
    cut.status = 200;
    cut.contentType = "application/zip";
    cut.body = std::string(100000, 'z');
    // The reply promises 100000 bytes but breaks off after 1000, so the status of 200 alone must
    // not count as success.
    cut.cutAfterBytes = 1000;
    env.Server().AddFile("clientupdate-19.zip", "unused");
    env.Server().Script(Endpoint::Download, cut);
    TfmBRQClientMain& w = Window();
    w.StartSession();

    EXPECT_TRUE(ui.started.empty());
    EXPECT_TRUE(exitCodes.empty());
    EXPECT_FALSE(QFileInfo::exists(QDir(env.DataDir()).filePath(QStringLiteral("update/clientupdate.zip"))));
    EXPECT_NE(w.PraxisInfo(), nullptr);
}

// Two different failures in a row: a reply with status 200 that is an array and no practice index,
// then a 503. Retry answers the first question and Cancel the second, which makes two questions
// and no session.
TEST_F(SessionSequenceTest, IndexFailureSaysSoAndOffersToTryAgain)
{
    ASSERT_TRUE(env.SignIn());
    SetMail("praxis@example.org", 1);
    env.Server().ScriptOnce(Endpoint::PraxisInfo, ScriptedReply::Json(200, "[1,2,3]"));
    env.Server().ScriptOnce(Endpoint::PraxisInfo, ScriptedReply::Json(503, "{}"));
    ui.answers = {QMessageBox::Retry, QMessageBox::Cancel};
    TfmBRQClientMain& w = Window();
    // A load requested while the question is open does not start a second one.
    ui.onAsk = [&w](const QString&) { w.LoadPraxisData(BRQClient::_USER_EMAIL{}); };
    w.StartSession();
    // Removed before the next load, which is to be asked about and answered without interference.
    ui.onAsk = nullptr;
    ASSERT_EQ(ui.questions.size(), 2u);
    EXPECT_TRUE(ui.questions[0].text.endsWith(QStringLiteral("Erneut versuchen?")));
    EXPECT_TRUE(ui.questions[1].text.endsWith(QStringLiteral("Erneut versuchen?")));
    EXPECT_EQ(ui.questions[0].buttons, QMessageBox::Retry | QMessageBox::Cancel);
    EXPECT_EQ(w.PraxisInfo(), nullptr);

    // Trying again with a good answer builds the session.
    ui.answers = {QMessageBox::Retry};
    // One failure, then the index set in SetUp is served again: a single Retry is enough, and the
    // questions grow from two to three.
    env.Server().ScriptOnce(Endpoint::PraxisInfo, ScriptedReply::Json(500, "{}"));
    w.LoadPraxisData(BRQClient::_USER_EMAIL{});
    EXPECT_NE(w.PraxisInfo(), nullptr);
    EXPECT_EQ(ui.questions.size(), 3u);
}

} // namespace
