// The communication e-mail frame against the in-process test server.
#include "tests/server/frames/FrameTestSupport.h"

#include "foundation/core/BackgroundTask.h"
#include "foundation/core/UiThreadWork.h"
#include "server/frames/TfrmSetupEMail.h"
#include "server/rest/TBRQRestConnectionClass.h"
#include "tests/support/RestTestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

using tervan::testserver::Endpoint;
using tervan::testserver::ScriptedReply;

namespace {

// Fixture that drives the e-mail frame with a signed-in connection against scripted server
// replies. A test sets an address or calls the frame directly, lets Finish wait until the worker's
// result has been handled, and then compares request counts, notices and posted commands. Commands
// come in through the event loop, so tests run Spin before they read mainForm.
class EMailFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env.SignIn());
        // The session is opened through env, while the frame uses this separate connection object,
        // which has to see the same session.
        ASSERT_TRUE(connection.IsTokenValid());
        // Drops what the sign-in left in the request log, so tests can compare absolute counts
        // such as 1u.
        env.Server().ClearRequests();
        // The server confirms only when told to.
        env.Server().Script(Endpoint::SetUserComMail, ScriptedReply::Json(200, "{\"message\":\"ok\"}"));
        SetValidated(0);
    }

    // What the server reports for the communication e-mail from now on.
    void SetValidated(int validated)
    {
        env.Server().Script(Endpoint::UserComMail,
                            ScriptedReply::Json(200, "{\"email\":\"praxis@example.org\",\"validated\":"
                                                         + std::to_string(validated) + ",\"validateurl\":\"\"}"));
    }

    // Requests run on a worker: their results are handled when they arrive.
    static void Finish(const TfrmSetupEMail& frame)
    {
        // Sending and polling have separate flags, so both must be down. A timeout ends only this
        // helper; the calling test records the failure and carries on.
        ASSERT_TRUE(WaitFor([&frame]() { return !frame.IsSending() && !frame.IsPollRunning(); }));
    }

    // Members are destroyed in reverse order: the connection, the services and the main form go
    // while the server environment still exists.
    RestTestEnvironment env;
    CommandRecorder mainForm;
    FrameUiServices ui;
    TBRQRestConnectionClass connection;
};

// Runs a table of addresses through one frame. The accepted address comes last because it starts
// the polling that the closing checks look for.
TEST_F(EMailFrameTest, AddressChecksBeforeAnyRequest)
{
    TfrmSetupEMail frame(nullptr);
    EXPECT_EQ(frame.size(), QSize(320, 268));
    // With no stored address the frame neither sends nor polls; it waits for input.
    frame.SetUserEMail(&connection, BRQClient::_USER_EMAIL{});
    EXPECT_FALSE(frame.IsPolling());
    EXPECT_EQ(frame.SendButton().Caption, QStringLiteral("OK"));
    EXPECT_EQ(frame.BackButton().Caption, QStringLiteral("Zurück"));
    // Works out to left 208, top 117, right 308 and bottom 153, a button of 100 by 36.
    EXPECT_EQ(frame.SendButton().Rect, HalfOpenRect(16 + 288 - 96, 80 + 21 + 16, 16 + 288 + 4, 80 + 21 + 52));

    struct Case {
        const char* address;
        QString notice; // empty: sent
    };
    // The KIM check ignores case and looks at the end of the domain: the bare domain and a
    // subdomain are refused, while the same words before the @ are accepted.
    const std::vector<Case> cases = {
        {"praxis-at-example", TfrmSetupEMail::InvalidAddressText()},
        {"praxis@example", TfrmSetupEMail::InvalidAddressText()},
        {"pra xis@example.org", TfrmSetupEMail::InvalidAddressText()},
        {"praxis@KIM.TELEMATIK", TfrmSetupEMail::KimAddressText()},
        {"zahnarzt@praxis.kim.telematik", TfrmSetupEMail::KimAddressText()},
        {"kim.telematik@example.org", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ui.notices.clear();
        // Counted anew for each case, so a case is judged by its own difference: plus one when
        // sent, unchanged when refused.
        const auto before = env.Server().RequestCount(Endpoint::SetUserComMail);
        frame.MailEdit()->setText(QString::fromUtf8(c.address));
        frame.SendValidationMail();
        // For a refused address nothing is running, so this returns at once.
        Finish(frame);
        if (c.notice.isEmpty()) {
            EXPECT_TRUE(ui.notices.empty());
            EXPECT_EQ(env.Server().RequestCount(Endpoint::SetUserComMail), before + 1);
        } else {
            ASSERT_EQ(ui.notices.size(), 1u);
            EXPECT_EQ(ui.notices[0], c.notice);
            EXPECT_EQ(ui.icons[0], QMessageBox::Information);
            EXPECT_EQ(env.Server().RequestCount(Endpoint::SetUserComMail), before);
        }
    }
    // The accepted address starts the polling.
    EXPECT_TRUE(frame.IsPolling());
    // Once a link has been sent, the same button offers to send it again.
    EXPECT_EQ(frame.SendButton().Caption, QStringLiteral("Bestätigungslink erneut senden"));
    // The frame is never shown here, so isVisible would be false in any case; isHidden tells
    // whether the image itself was switched off.
    EXPECT_FALSE(frame.PollingImage()->isHidden());
}

TEST_F(EMailFrameTest, StoredAddressIsSentAgainAtOnceAndPolledUntilValidated)
{
    TfrmSetupEMail frame(nullptr);
    BRQClient::_USER_EMAIL mail;
    mail.email = QStringLiteral("praxis@example.org");
    // A stored address makes SetUserEMail request the link itself, which is why one request is
    // counted without a call to SendValidationMail.
    frame.SetUserEMail(&connection, mail);
    Finish(frame);
    EXPECT_EQ(env.Server().RequestCount(Endpoint::SetUserComMail), 1u);
    EXPECT_TRUE(frame.IsPolling());

    // Called by hand in place of a timer tick. The server still reports validated 0, so the
    // polling has to go on.
    frame.Poll();
    Finish(frame);
    // Gives a wrongly posted command time to arrive; without it the empty list would prove little.
    Spin();
    EXPECT_TRUE(mainForm.commands.empty());
    EXPECT_TRUE(frame.IsPolling());

    // A failed poll changes nothing and shows nothing.
    env.Server().ScriptOnce(Endpoint::UserComMail, ScriptedReply::Json(500, "{}"));
    frame.Poll();
    Finish(frame);
    EXPECT_TRUE(frame.IsPolling());
    EXPECT_TRUE(ui.notices.empty());

    SetValidated(1);
    frame.Poll();
    Finish(frame);
    EXPECT_FALSE(frame.IsPolling()) << "stopped before the command is posted";
    frame.Poll(); // a late tick after the stop does nothing
    Spin();
    ASSERT_EQ(mainForm.commands.size(), 1u);
    // Command number first, then its parameter: 6 with 0.
    EXPECT_EQ(mainForm.commands[0], std::make_pair(6, qint64(0)));
    // The answer of the last poll stays readable in the frame after the polling has stopped.
    EXPECT_EQ(frame.PolledEMail.validated, 1);
    EXPECT_EQ(frame.PolledEMail.email, QStringLiteral("praxis@example.org"));
}

// Covers both sources of the error text: a 503 without a text gives the connection's fixed
// message, a 400 with an "error" entry gives the server's own words. Neither may start the
// polling.
TEST_F(EMailFrameTest, FailedSendShowsTheConnectionsText)
{
    TfrmSetupEMail frame(nullptr);
    frame.SetUserEMail(&connection, BRQClient::_USER_EMAIL{});
    env.Server().ScriptOnce(Endpoint::SetUserComMail, ScriptedReply::Json(503, "{}"));
    frame.MailEdit()->setText(QStringLiteral("praxis@example.org"));
    frame.SendValidationMail();
    Finish(frame);
    EXPECT_FALSE(frame.IsPolling());
    EXPECT_EQ(frame.ErrorText(), connection.LastErrorText());
    EXPECT_EQ(frame.ErrorText(), TBRQRestConnectionClass::InternalServerErrorText);

    env.Server().ScriptOnce(Endpoint::SetUserComMail,
                            ScriptedReply::Json(400, "{\"error\":\"Adresse abgelehnt.\"}"));
    // The address is still in the field, so the second attempt needs no new input.
    frame.SendValidationMail();
    Finish(frame);
    EXPECT_FALSE(frame.IsPolling());
    EXPECT_EQ(frame.ErrorText(), connection.LastErrorText());
    EXPECT_EQ(frame.ErrorText(), QStringLiteral("Adresse abgelehnt."));
}

TEST_F(EMailFrameTest, EnterInAnEmptyFieldSendsNothingAndBackPostsCommand11)
{
    TfrmSetupEMail frame(nullptr);
    frame.SetUserEMail(&connection, BRQClient::_USER_EMAIL{});
    // The frame reacts to the release of the key, so no press is sent.
    QKeyEvent enter(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(frame.MailEdit(), &enter);
    EXPECT_EQ(env.Server().RequestCount(Endpoint::SetUserComMail), 0u);
    // An empty field is passed over silently, unlike a malformed address, which brings up a
    // notice.
    EXPECT_TRUE(ui.notices.empty());
    frame.GoBack();
    Spin();
    ASSERT_EQ(mainForm.commands.size(), 1u);
    EXPECT_EQ(mainForm.commands[0], std::make_pair(11, qint64(0)));
}

TEST_F(EMailFrameTest, PollingPausesDuringANoticeAndTheFrameMayGoMeanwhile)
{
    // Allocated on the heap because the test deletes the frame in the middle of one of its own
    // calls.
    auto* frame = new TfrmSetupEMail(nullptr);
    BRQClient::_USER_EMAIL mail;
    mail.email = QStringLiteral("praxis@example.org");
    frame->SetUserEMail(&connection, mail);
    // Polling is already on although the first link request is still unanswered: no events have
    // been processed since the call.
    ASSERT_TRUE(frame->IsPolling());
    Finish(*frame);

    bool pollingDuringNotice = true;
    // Ask runs this in place of a dialog, so it sees the frame's state while the notice is open.
    ui.onAsk = [&]() { pollingDuringNotice = frame->IsPolling(); };
    frame->MailEdit()->setText(QStringLiteral("kaputt"));
    frame->SendValidationMail();
    EXPECT_FALSE(pollingDuringNotice);
    EXPECT_TRUE(frame->IsPolling()) << "resumed after the notice";

    // The frame is replaced while its notice is open.
    QPointer<TfrmSetupEMail> guard(frame);
    // Replaces the earlier hook. The text is still "kaputt", so the next send asks again and the
    // frame is destroyed inside SendValidationMail; after the notice that method must not touch
    // its members.
    ui.onAsk = [&]() { delete frame; };
    guard->SendValidationMail();
    EXPECT_TRUE(guard.isNull());
}

TEST_F(EMailFrameTest, TheLinkRequestRunsOffTheWindowThreadAndTheWaitingFrameTakesNoSecondOne)
{
    env.Server().SetReplyDelay(300); // a slow line: the request is still out below
    TfrmSetupEMail frame(nullptr);
    frame.SetUserEMail(&connection, BRQClient::_USER_EMAIL{});
    frame.MailEdit()->setText(QStringLiteral("praxis@example.org"));
    // Starts the count at zero, so only server calls made on the window's thread from here on are
    // found.
    UiThreadWork::Reset();
    frame.SendValidationMail();

    // The call came back before the server answered: the window goes on with its events.
    ASSERT_TRUE(frame.IsSending());
    EXPECT_FALSE(frame.isEnabled());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // The second call, the Enter key and the poll all meet a frame that is still sending; the
    // counts below show that they were dropped and not queued for later.
    frame.SendValidationMail();
    QKeyEvent enter(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(frame.MailEdit(), &enter);
    frame.Poll(); // no poll while the link is requested
    Finish(frame);

    EXPECT_EQ(env.Server().RequestCount(Endpoint::SetUserComMail), 1u);
    EXPECT_EQ(env.Server().RequestCount(Endpoint::UserComMail), 0u);
    EXPECT_EQ(UiThreadWork::Count(), 0) << "a server call ran on the user interface thread";
    EXPECT_TRUE(frame.isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(frame.IsPolling());
    EXPECT_TRUE(frame.ErrorText().isEmpty());

    // A poll on the slow line: one at a time, and the window stays free.
    SetValidated(1);
    // The reply delay of 300 ms still applies, so this poll is running when the second one is
    // tried.
    frame.Poll();
    ASSERT_TRUE(frame.IsPollRunning());
    frame.Poll();
    Finish(frame);
    EXPECT_EQ(env.Server().RequestCount(Endpoint::UserComMail), 1u);
    EXPECT_EQ(UiThreadWork::Count(), 0);
    Spin();
    // Exactly one command 6: the dropped poll must not post another.
    EXPECT_EQ(mainForm.commands, (std::vector<std::pair<int, qint64>>{{6, 0}}));
}

TEST_F(EMailFrameTest, AFrameGoneWhileItsRequestRunsIsForgotten)
{
    env.Server().SetReplyDelay(200);
    // With a confirmed address, a poll that outlived the frame would post command 6, which the
    // empty list at the end would reveal.
    SetValidated(1);
    auto* frame = new TfrmSetupEMail(nullptr);
    BRQClient::_USER_EMAIL mail;
    mail.email = QStringLiteral("praxis@example.org");
    frame->SetUserEMail(&connection, mail);
    ASSERT_TRUE(frame->IsSending());
    delete frame;
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor went with the frame";
    // Lets the worker finish first; Spin then delivers whatever it left for the window's thread,
    // where a result must no longer find the deleted frame.
    BackgroundTask::WaitForWork();
    Spin();
    EXPECT_TRUE(mainForm.commands.empty());
}

} // namespace
