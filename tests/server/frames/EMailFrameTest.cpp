// The communication e-mail frame against the in-process test server.
#include "tests/server/frames/FrameTestSupport.h"

#include "server/frames/TfrmSetupEMail.h"
#include "server/rest/TBRQRestConnectionClass.h"
#include "tests/support/RestTestEnvironment.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

using tervan::testserver::Endpoint;
using tervan::testserver::ScriptedReply;

namespace {

class EMailFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env.SignIn());
        ASSERT_TRUE(connection.IsTokenValid());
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

    RestTestEnvironment env;
    CommandRecorder mainForm;
    FrameUiServices ui;
    TBRQRestConnectionClass connection;
};

TEST_F(EMailFrameTest, AddressChecksBeforeAnyRequest)
{
    TfrmSetupEMail frame(nullptr);
    EXPECT_EQ(frame.size(), QSize(320, 268));
    frame.SetUserEMail(&connection, BRQClient::_USER_EMAIL{});
    EXPECT_FALSE(frame.IsPolling());
    EXPECT_EQ(frame.SendButton().Caption, QStringLiteral("OK"));
    EXPECT_EQ(frame.BackButton().Caption, QStringLiteral("Zurück"));
    EXPECT_EQ(frame.SendButton().Rect, HalfOpenRect(16 + 288 - 96, 80 + 21 + 16, 16 + 288 + 4, 80 + 21 + 52));

    struct Case {
        const char* address;
        QString notice; // empty: sent
    };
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
        const auto before = env.Server().RequestCount(Endpoint::SetUserComMail);
        frame.MailEdit()->setText(QString::fromUtf8(c.address));
        frame.SendValidationMail();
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
    EXPECT_EQ(frame.SendButton().Caption, QStringLiteral("Bestätigungslink erneut senden"));
    EXPECT_FALSE(frame.PollingImage()->isHidden());
}

TEST_F(EMailFrameTest, StoredAddressIsSentAgainAtOnceAndPolledUntilValidated)
{
    TfrmSetupEMail frame(nullptr);
    BRQClient::_USER_EMAIL mail;
    mail.email = QStringLiteral("praxis@example.org");
    frame.SetUserEMail(&connection, mail);
    EXPECT_EQ(env.Server().RequestCount(Endpoint::SetUserComMail), 1u);
    EXPECT_TRUE(frame.IsPolling());

    frame.Poll();
    Spin();
    EXPECT_TRUE(mainForm.commands.empty());
    EXPECT_TRUE(frame.IsPolling());

    // A failed poll changes nothing and shows nothing.
    env.Server().ScriptOnce(Endpoint::UserComMail, ScriptedReply::Json(500, "{}"));
    frame.Poll();
    EXPECT_TRUE(frame.IsPolling());
    EXPECT_TRUE(ui.notices.empty());

    SetValidated(1);
    frame.Poll();
    EXPECT_FALSE(frame.IsPolling()) << "stopped before the command is posted";
    frame.Poll(); // a late tick after the stop does nothing
    Spin();
    ASSERT_EQ(mainForm.commands.size(), 1u);
    EXPECT_EQ(mainForm.commands[0], std::make_pair(6, qint64(0)));
    EXPECT_EQ(frame.PolledEMail.validated, 1);
    EXPECT_EQ(frame.PolledEMail.email, QStringLiteral("praxis@example.org"));
}

TEST_F(EMailFrameTest, FailedSendShowsTheConnectionsText)
{
    TfrmSetupEMail frame(nullptr);
    frame.SetUserEMail(&connection, BRQClient::_USER_EMAIL{});
    env.Server().ScriptOnce(Endpoint::SetUserComMail, ScriptedReply::Json(503, "{}"));
    frame.MailEdit()->setText(QStringLiteral("praxis@example.org"));
    frame.SendValidationMail();
    EXPECT_FALSE(frame.IsPolling());
    EXPECT_EQ(frame.ErrorText(), connection.LastErrorText());

    env.Server().ScriptOnce(Endpoint::SetUserComMail,
                            ScriptedReply::Json(400, "{\"error\":\"Adresse abgelehnt.\"}"));
    frame.SendValidationMail();
    EXPECT_FALSE(frame.IsPolling());
    EXPECT_EQ(frame.ErrorText(), connection.LastErrorText());
}

TEST_F(EMailFrameTest, EnterInAnEmptyFieldSendsNothingAndBackPostsCommand11)
{
    TfrmSetupEMail frame(nullptr);
    frame.SetUserEMail(&connection, BRQClient::_USER_EMAIL{});
    QKeyEvent enter(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(frame.MailEdit(), &enter);
    EXPECT_EQ(env.Server().RequestCount(Endpoint::SetUserComMail), 0u);
    EXPECT_TRUE(ui.notices.empty());
    frame.GoBack();
    Spin();
    ASSERT_EQ(mainForm.commands.size(), 1u);
    EXPECT_EQ(mainForm.commands[0], std::make_pair(11, qint64(0)));
}

TEST_F(EMailFrameTest, PollingPausesDuringANoticeAndTheFrameMayGoMeanwhile)
{
    auto* frame = new TfrmSetupEMail(nullptr);
    BRQClient::_USER_EMAIL mail;
    mail.email = QStringLiteral("praxis@example.org");
    frame->SetUserEMail(&connection, mail);
    ASSERT_TRUE(frame->IsPolling());

    bool pollingDuringNotice = true;
    ui.onAsk = [&]() { pollingDuringNotice = frame->IsPolling(); };
    frame->MailEdit()->setText(QStringLiteral("kaputt"));
    frame->SendValidationMail();
    EXPECT_FALSE(pollingDuringNotice);
    EXPECT_TRUE(frame->IsPolling()) << "resumed after the notice";

    // The frame is replaced while its notice is open.
    QPointer<TfrmSetupEMail> guard(frame);
    ui.onAsk = [&]() { delete frame; };
    guard->SendValidationMail();
    EXPECT_TRUE(guard.isNull());
}

} // namespace
