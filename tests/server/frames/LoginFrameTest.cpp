// The sign-in frame against the in-process test server.
#include "tests/server/frames/FrameTestSupport.h"

#include "foundation/core/BackgroundTask.h"
#include "foundation/core/UiThreadWork.h"
#include "server/frames/TfrmLogin.h"
#include "server/rest/TBRQRestConnectionClass.h"
#include "tests/support/RestTestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyle>

using tervan::testserver::Endpoint;
using tervan::testserver::ScriptedReply;

namespace {

// Fixture that drives the sign-in frame with a connection on which nobody has signed in yet. Tests
// fill the fields and start the login by click, key or direct call, wait in Finish until the frame
// is no longer busy, and then check its texts, the requests and the posted commands. The frame is
// declared last and so destroyed first, while the connection, services and main form it works with
// still exist.
class LoginFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame.SetConnection(&connection);
        // The focus checks need a shown window, because a hidden widget does not take the focus.
        frame.show();
    }

    void Type(const QString& user, const QString& password)
    {
        frame.UserEdit()->setText(user);
        frame.PasswordEdit()->setText(password);
    }

    // Sends only the release, with the right button, straight to the given widget. The point is in
    // that widget's coordinates.
    void Click(QWidget* widget, QPoint point)
    {
        QMouseEvent release(QEvent::MouseButtonRelease, point, widget->mapToGlobal(point), Qt::RightButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &release);
    }

    // Sends only the release, which is what the frame acts on.
    void KeyUp(QWidget* widget, int key)
    {
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &release);
    }

    // The login runs on a worker: its result is handled when it arrives.
    void Finish() { ASSERT_TRUE(WaitFor([this]() { return !frame.IsBusy(); })); }

    // Asked afresh at each call, because a message moves the button down.
    QPoint ButtonPoint() const { return QPoint(frame.ButtonRect().left + 10, frame.ButtonRect().top + 10); }

    RestTestEnvironment env;
    CommandRecorder mainForm;
    FrameUiServices ui;
    TBRQRestConnectionClass connection;
    TfrmLogin frame{nullptr};
};

// Follows one login from the click to the new session. Its single command 9 tells the main form
// that the login is done.
TEST_F(LoginFrameTest, SuccessfulLoginPostsLoginDoneOnce)
{
    EXPECT_EQ(frame.size(), QSize(305, 321));
    EXPECT_EQ(frame.HeadingText(), QStringLiteral("Login"));
    // The blanks before the name and the tab behind it must be gone in the request body checked
    // below.
    Type(QStringLiteral("  ") + RestTestEnvironment::kUserName + QStringLiteral("\t"), RestTestEnvironment::kPassword);
    // The button is painted below the password field; any mouse button counts.
    const HalfOpenRect button = frame.ButtonRect();
    // Works out to 279; with a height of 36 the button ends at 315, inside the frame's 321.
    EXPECT_EQ(button.top, 211 - 4 + 72);
    EXPECT_EQ(button.Height(), 36);
    Click(&frame, QPoint(button.left + 10, button.top + 10));
    Finish();
    // Lets a second command arrive if one was posted, so the count of one means once and not just
    // so far.
    Spin();
    ASSERT_EQ(mainForm.commands.size(), 1u);
    EXPECT_EQ(mainForm.commands[0], std::make_pair(9, qint64(0)));
    EXPECT_TRUE(frame.Message().isEmpty());
    EXPECT_FALSE(frame.IsBusy());
    const auto login = env.Server().LastRequest(Endpoint::Auth);
    ASSERT_TRUE(login);
    EXPECT_NE(login->body.find("\"username\":\"praxis.test\""), std::string::npos) << "name sent without blanks";
    // The window's connection holds the new session, as if it had signed in itself.
    EXPECT_EQ(connection.UserID(), RestTestEnvironment::kUserId);
    EXPECT_EQ(connection.UserGUID(), RestTestEnvironment::kUserGuid);
}

// For 400, 404 and 500 the frame shows fixed texts and ignores what the server wrote; a 401 shows
// the server's text.
TEST_F(LoginFrameTest, FailedLoginShowsTheTextByStatusAndTheNextAttemptClearsIt)
{
    struct Case {
        int status;
        QString text;
    };
    const std::vector<Case> cases = {
        {400, QStringLiteral("Fehlerhafte Zugangsdaten, bitte überprüfen Sie Ihren Benutzernamen, sowie Ihr Passwort.")},
        {404, QStringLiteral("Der Anmeldeserver ist momentan nicht zu erreichen.\nBitte versuchen Sie es später noch einmal.")},
        {500, QStringLiteral("Interner Serverfehler.\nBitte versuchen Sie es später noch einmal.")},
    };
    for (const Case& c : cases) {
        // Each reply carries the same "error" entry, so a frame that used it for one of these
        // statuses would fail the comparison.
        env.Server().ScriptOnce(Endpoint::Auth, ScriptedReply::Json(c.status, "{\"error\":\"<b>nein</b>\"}"));
        Type(QStringLiteral("praxis.test"), QStringLiteral("falsch"));
        frame.DoLogin();
        Finish();
        EXPECT_EQ(frame.Message(), c.text) << c.status;
        EXPECT_EQ(frame.HeadingText(), QStringLiteral("Login fehlgeschlagen"));
    }
    // A server text for other statuses is shown as it came (drawn as plain text).
    env.Server().ScriptOnce(Endpoint::Auth, ScriptedReply::Json(401, "{\"error\":\"<b>Konto gesperrt</b>\"}"));
    // Name and password are still filled in from the last case of the loop.
    frame.DoLogin();
    Finish();
    EXPECT_EQ(frame.Message(), QStringLiteral("<b>Konto gesperrt</b>"));
    EXPECT_TRUE(mainForm.commands.empty());

    // The next attempt clears the message before the call.
    QString headingDuringCall;
    env.Server().ScriptOnce(Endpoint::Auth, ScriptedReply::Json(400, "{}"));
    frame.DoLogin();
    Finish();
    // Makes sure there is a message to clear, otherwise the check after the next DoLogin would
    // prove nothing.
    EXPECT_FALSE(frame.Message().isEmpty());
    Type(RestTestEnvironment::kUserName, RestTestEnvironment::kPassword);
    frame.DoLogin();
    // No events have run since DoLogin, so the answer cannot have been handled yet: the call
    // itself cleared the text.
    EXPECT_TRUE(frame.Message().isEmpty());
    Finish();
    EXPECT_TRUE(frame.Message().isEmpty());
    Spin();
    // All the failures before posted nothing; the one command belongs to the last login.
    EXPECT_EQ(mainForm.commands.size(), 1u);
}

// Enter goes to the field that is still empty and signs in only when both are filled.
TEST_F(LoginFrameTest, EnterMovesTheFocusUntilBothFieldsAreFilled)
{
    // hasFocus is true only inside the active window.
    QApplication::setActiveWindow(&frame);
    Type(QStringLiteral("praxis.test"), QString());
    frame.UserEdit()->setFocus();
    KeyUp(frame.UserEdit(), Qt::Key_Return);
    EXPECT_TRUE(frame.PasswordEdit()->hasFocus());
    // The reverse case: the name is missing, so Enter in the password field leads back to it.
    Type(QString(), QStringLiteral("x"));
    KeyUp(frame.PasswordEdit(), Qt::Key_Enter);
    EXPECT_TRUE(frame.UserEdit()->hasFocus());
    Type(QString(), QString());
    // With both fields empty, Enter must not send either; the count of zero covers all three key
    // presses so far.
    KeyUp(frame.UserEdit(), Qt::Key_Return);
    EXPECT_EQ(env.Server().RequestCount(Endpoint::Auth), 0u);

    Type(RestTestEnvironment::kUserName, RestTestEnvironment::kPassword);
    KeyUp(frame.PasswordEdit(), Qt::Key_Return);
    Finish();
    EXPECT_EQ(env.Server().RequestCount(Endpoint::Auth), 1u);

    // The button sends even with both fields empty.
    Type(QString(), QString());
    // DoLogin does not check the fields as the Enter key does, so the count goes from 1 to 2.
    frame.DoLogin();
    Finish();
    EXPECT_EQ(env.Server().RequestCount(Endpoint::Auth), 2u);
}

TEST_F(LoginFrameTest, TheLoginRunsOffTheWindowThreadAndTheWaitingFrameTakesNoSecondOne)
{
    env.Server().SetReplyDelay(300); // a slow line: the call is still out below
    Type(RestTestEnvironment::kUserName, RestTestEnvironment::kPassword);
    frame.PasswordEdit()->setFocus();
    // Starts the count at zero, so a server call made on the window's thread during this login
    // shows up below.
    UiThreadWork::Reset();
    Click(&frame, ButtonPoint());

    // DoLogin came back before the server answered: the window goes on with its events.
    ASSERT_TRUE(frame.IsBusy());
    EXPECT_EQ(frame.HeadingText(), QStringLiteral("Login, bitte warten"));
    EXPECT_FALSE(frame.isEnabled());
    // The override cursor applies to the whole application, so the frame has to take it back when
    // the answer arrives; the check after Finish expects none.
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Neither the button, nor Enter, nor a direct call starts a second login.
    Click(&frame, ButtonPoint());
    // Sent straight to the edit, so the frame's own guard is tested and not just the way Qt passes
    // input to a disabled window.
    KeyUp(frame.PasswordEdit(), Qt::Key_Return);
    frame.DoLogin();
    Finish();

    EXPECT_EQ(env.Server().RequestCount(Endpoint::Auth), 1u);
    EXPECT_EQ(UiThreadWork::Count(), 0) << "a server call ran on the user interface thread";
    EXPECT_TRUE(frame.isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(frame.HeadingText(), QStringLiteral("Login"));
    Spin();
    // One command 9, although the login was tried four times.
    EXPECT_EQ(mainForm.commands, (std::vector<std::pair<int, qint64>>{{9, 0}}));
}

TEST_F(LoginFrameTest, AFailureArrivingLaterShowsTodaysTexts)
{
    // A wrong password on a slow line, then a server that is gone.
    env.Server().SetReplyDelay(200);
    env.Server().ScriptOnce(Endpoint::Auth, ScriptedReply::Json(400, "{}"));
    Type(RestTestEnvironment::kUserName, QStringLiteral("falsch"));
    frame.DoLogin();
    EXPECT_TRUE(frame.Message().isEmpty()) << "nothing is shown before the answer";
    Finish();
    EXPECT_EQ(frame.Message(),
              QStringLiteral("Fehlerhafte Zugangsdaten, bitte überprüfen Sie Ihren Benutzernamen, sowie Ihr Passwort."));
    EXPECT_EQ(frame.HeadingText(), QStringLiteral("Login fehlgeschlagen"));

    // From here the connection attempt itself fails, so there is no status to choose a text by.
    env.Server().Stop();
    frame.DoLogin();
    Finish();
    EXPECT_EQ(frame.Message(), TBRQRestConnectionClass::ServerUnreachableText);
    // The login ran on a worker, yet its error text must also reach the connection that the window
    // holds.
    EXPECT_EQ(connection.LastErrorText(), TBRQRestConnectionClass::ServerUnreachableText);
    Spin();
    EXPECT_TRUE(mainForm.commands.empty());
}

TEST_F(LoginFrameTest, AFrameGoneWhileItsLoginRunsIsForgotten)
{
    env.Server().SetReplyDelay(200);
    // A frame of its own on the heap, since the fixture's frame is a member and cannot be deleted
    // here.
    auto* waiting = new TfrmLogin(nullptr);
    waiting->SetConnection(&connection);
    waiting->UserEdit()->setText(RestTestEnvironment::kUserName);
    waiting->PasswordEdit()->setText(RestTestEnvironment::kPassword);
    waiting->DoLogin();
    ASSERT_TRUE(waiting->IsBusy());
    delete waiting;
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor went with the frame";
    // Waits until the server sees the login's AuthTest request. This shows that the login went on
    // without its frame, and keeps the final check from passing too early.
    ASSERT_TRUE(env.Server().WaitForRequests(Endpoint::AuthTest, 1, 10000));
    BackgroundTask::WaitForWork();
    // Delivers what the finished worker left for the window's thread; a successful login must not
    // post command 9 for a deleted frame.
    Spin();
    EXPECT_TRUE(mainForm.commands.empty());
}

TEST_F(LoginFrameTest, PasswordShowsStarsAndTheResetPageOpensInTheBrowser)
{
    EXPECT_EQ(frame.PasswordEdit()->echoMode(), QLineEdit::Password);
    // The echo mode only hides the text; which character is drawn comes from the style, so it is
    // asked for this particular edit.
    EXPECT_EQ(frame.PasswordEdit()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                        frame.PasswordEdit()),
              '*');
    QLabel* link = frame.ForgotPasswordLabel();
    EXPECT_EQ(link->text(), QStringLiteral("Passwort vergessen..."));
    // The link is a label of its own, so the click goes to it and not to the frame.
    Click(link, QPoint(2, 2));
    ASSERT_EQ(ui.opened.size(), 1u);
    EXPECT_EQ(ui.opened[0].toString(), TBRQRestConnectionClass::DefaultPasswordResetURL());
    EXPECT_TRUE(ui.opened[0].toString().endsWith(QStringLiteral("/password_reset")));
}

} // namespace
