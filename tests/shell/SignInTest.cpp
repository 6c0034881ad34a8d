// Signing in as a returning user does it: no token, the welcome screen switched
// off and the tutorials seen, so nothing takes the focus from the frame's field
// while the real main window, with its real parts, replaces the frame with the
// overview. The program's own look is applied: its style sheet wraps every
// widget's style in one that keeps a plain pointer to the widget's own style.
#include "tests/shell/ShellTestSupport.h"

#include "foundation/settings/ClientSettingsIni.h"
#include "foundation/ui/DarkApplicationStyle.h"
#include "model/TBRQPraxisInfoClass.h"
#include "server/frames/TfrmLogin.h"
#include "server/frames/TfrmSetupEMail.h"
#include "shell/TfmDeviceTableTutorial.h"
#include "tests/support/RestTestEnvironment.h"
#include "wizard/TfmDeviceTestTutorial.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>

using tervan::testserver::Endpoint;
using tervan::testserver::ScriptedReply;

namespace {

QByteArray DemoIndex()
{
    QFile file(QStringLiteral(TERVAN_TEST_DATA_DIR "/practice-index-demo.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Typed into the field that has the focus and ended with Return, as a user does.
void TypeAndReturn(QLineEdit* edit, const QString& text)
{
    edit->setFocus(Qt::OtherFocusReason);
    edit->setText(text);
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent key(type, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(edit, &key);
    }
}

class SignInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_styleName = QApplication::style()->name();
        m_palette = QApplication::palette();
        m_styleSheet = qApp->styleSheet();
        DarkApplicationStyle::Apply(*qApp);
        env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), DemoIndex().toStdString());
        // As the welcome dialog's check box and the finished tutorials leave settings.ini.
        ASSERT_TRUE(ClientSettingsIni::WriteBool(QStringLiteral("System"), QStringLiteral("DontShowWelcomeScreen"), true));
        for (const int step : {TfmDeviceTableTutorial::LastStep, TfmDeviceTestTutorial::LastStep})
            ASSERT_TRUE(ClientSettingsIni::WriteBool(QStringLiteral("Tutorials"), QString::number(step), true));
    }

    void TearDown() override
    {
        window.reset();
        qApp->setStyleSheet(m_styleSheet);
        QApplication::setPalette(m_palette);
        if (QStyle* style = QStyleFactory::create(m_styleName))
            QApplication::setStyle(style);
    }

    void SetMail(int validated)
    {
        env.Server().Script(Endpoint::UserComMail,
                            ScriptedReply::Json(200, "{\"email\":\"praxis@example.org\",\"validated\":"
                                                         + std::to_string(validated) + ",\"validateurl\":\"\"}"));
    }

    // The program's own window, shown and active, at the login frame.
    TfmBRQClientMain& StartAtLogin()
    {
        window = std::make_unique<TfmBRQClientMain>();
        window->resize(1264, 729);
        window->show();
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(WaitUntil([this]() { return window->isActiveWindow(); }));
        window->StartSession();
        EXPECT_NE(window->LoginFrame(), nullptr);
        return *window;
    }

    // The overview is up, every frame of the sign-in has been deleted and the
    // window still handles events.
    void ExpectOverview(const std::vector<QPointer<QWidget>>& goneFrames)
    {
        ASSERT_TRUE(WaitUntil([this]() { return window->PraxisInfo() != nullptr; }, 20000));
        EXPECT_TRUE(WaitUntil([&]() {
            for (const QPointer<QWidget>& frame : goneFrames)
                if (frame)
                    return false;
            return true;
        }));
        SpinEvents(100);
        EXPECT_EQ(window->LoginFrame(), nullptr);
        EXPECT_EQ(window->EMailFrame(), nullptr);
        ASSERT_NE(window->DevicesOverview(), nullptr);
        EXPECT_TRUE(window->DevicesOverview()->Widget()->isVisible());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }

    RestTestEnvironment env;
    RecordingUiServices ui;
    std::unique_ptr<TfmBRQClientMain> window;

private:
    QString m_styleName;
    QPalette m_palette;
    QString m_styleSheet;
};

TEST_F(SignInTest, ReturnInThePasswordFieldLeadsToTheOverview)
{
    SetMail(1);
    TfmBRQClientMain& w = StartAtLogin();
    QPointer<QWidget> login = w.LoginFrame();
    TypeAndReturn(w.LoginFrame()->UserEdit(), RestTestEnvironment::kUserName);
    ASSERT_TRUE(w.LoginFrame()->PasswordEdit()->hasFocus()) << "Return in the user field moves on";
    TypeAndReturn(w.LoginFrame()->PasswordEdit(), RestTestEnvironment::kPassword);
    ExpectOverview({login});
    EXPECT_TRUE(ui.questions.empty());
}

TEST_F(SignInTest, AnUnvalidatedAddressGoesThroughTheEMailFrame)
{
    SetMail(0);
    env.Server().Script(Endpoint::SetUserComMail, ScriptedReply::Json(200, "{\"message\":\"ok\"}"));
    TfmBRQClientMain& w = StartAtLogin();
    QPointer<QWidget> login = w.LoginFrame();
    TypeAndReturn(w.LoginFrame()->UserEdit(), RestTestEnvironment::kUserName);
    TypeAndReturn(w.LoginFrame()->PasswordEdit(), RestTestEnvironment::kPassword);
    ASSERT_TRUE(WaitUntil([&]() { return w.EMailFrame() && w.EMailFrame()->IsPolling(); }, 20000));
    EXPECT_TRUE(WaitUntil([&]() { return login.isNull(); }));
    TfrmSetupEMail* mail = w.EMailFrame();
    QPointer<QWidget> mailFrame = mail;
    ASSERT_TRUE(WaitUntil([&]() { return !mail->IsSending() && !mail->IsPollRunning(); }));
    // The frame goes while its field has the focus.
    mail->MailEdit()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(mail->MailEdit()->hasFocus());
    SetMail(1);
    mail->Poll();
    ExpectOverview({login, mailFrame});
}

TEST_F(SignInTest, AWrongPasswordThenTheRightOneLeadsToTheOverview)
{
    SetMail(1);
    TfmBRQClientMain& w = StartAtLogin();
    TfrmLogin* frame = w.LoginFrame();
    QPointer<QWidget> login = frame;
    TypeAndReturn(frame->UserEdit(), RestTestEnvironment::kUserName);
    TypeAndReturn(frame->PasswordEdit(), QStringLiteral("falsch"));
    ASSERT_TRUE(WaitUntil([&]() { return !frame->IsBusy(); }, 20000));
    EXPECT_FALSE(frame->Message().isEmpty());
    EXPECT_EQ(w.LoginFrame(), frame);
    EXPECT_TRUE(frame->PasswordEdit()->hasFocus()) << "the focus is back where it was";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    TypeAndReturn(frame->PasswordEdit(), RestTestEnvironment::kPassword);
    ExpectOverview({login});
    EXPECT_EQ(env.Server().RequestCount(Endpoint::Auth), 2u);
}

// The frame deleted while a field has the focus, as the main window deletes it.
TEST_F(SignInTest, AFrameDeletedWhileItsFieldHasTheFocusTakesItsFieldsAlong)
{
    QWidget top;
    top.resize(600, 400);
    top.show();
    QApplication::setActiveWindow(&top);
    ASSERT_TRUE(WaitUntil([&]() { return top.isActiveWindow(); }));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QWidget* frame = nullptr;
        QLineEdit* field = nullptr;
        if (round == 0) {
            auto* login = new TfrmLogin(&top);
            frame = login;
            field = login->PasswordEdit();
        } else {
            auto* mail = new TfrmSetupEMail(&top);
            frame = mail;
            field = mail->MailEdit();
        }
        QPointer<QWidget> alive = frame;
        frame->show();
        field->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(field->hasFocus());
        frame->hide();
        ASSERT_EQ(QApplication::focusWidget(), field) << "nothing else takes the focus";
        frame->deleteLater();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(alive.isNull());
        EXPECT_EQ(QApplication::focusWidget(), nullptr);
    }
    // Fields made afterwards still mask the password.
    TfrmLogin again(&top);
    again.PasswordEdit()->setText(QStringLiteral("abc"));
    EXPECT_EQ(again.PasswordEdit()->displayText(), QStringLiteral("***"));
}

} // namespace
