#pragma once

#include "foundation/core/HalfOpenRect.h"
#include "server/frames/FrameWaitState.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class TBRQRestConnectionClass;

// The sign-in frame: user name, password, a painted "Login" button and the
// link to the password-reset page. A successful login posts CMD_LOGIN_DONE
// (WM_CLIENT_COMMAND 9) to the main form.
class TfrmLogin : public QWidget {
    Q_OBJECT
public:
    explicit TfrmLogin(QWidget* owner);
    ~TfrmLogin() override;

    void SetConnection(TBRQRestConnectionClass* connection) { m_connection = connection; }
    // The failure text painted under the heading; empty: none.
    void SetMessage(const QString& message);
    QString Message() const { return m_message; }
    // A login is in flight (it runs on a worker; the frame is disabled meanwhile).
    bool IsBusy() const { return m_busy; }

    void DoLogin();

    // The painted button as of the last paint.
    HalfOpenRect ButtonRect() const { return m_buttonRect; }
    QLineEdit* UserEdit() const { return m_edUser; }
    QLineEdit* PasswordEdit() const { return m_edPW; }
    QLabel* ForgotPasswordLabel() const { return m_lbForgotPW; }
    QLabel* UserLabel() const { return m_lbUser; }
    // Bottom of the failure text as painted; 0 without one.
    int MessageBottom() const;
    // The heading currently painted.
    QString HeadingText() const;
    static QString PasswordResetURL();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnEditKeyUp(int key);
    void LoginEnded(bool valid, const QString& error);
    HalfOpenRect EditFrame(const QWidget* edit) const;
    HalfOpenRect ComputeButtonRect() const;
    void LayoutForMessage();

    QLabel* m_lbForgotPW = nullptr;
    QLabel* m_lbUser = nullptr;
    QLabel* m_lbPW = nullptr;
    QLineEdit* m_edUser = nullptr;
    QLineEdit* m_edPW = nullptr;
    HalfOpenRect m_buttonRect = HalfOpenRect::Hidden();
    QString m_message;
    TBRQRestConnectionClass* m_connection = nullptr;
    bool m_busy = false;
    FrameWaitState m_wait {this};
};
