#pragma once

#include "foundation/ui/drawing/TBRQGDIPlusWrapper.h"
#include "foundation/ui/drawing/_BRQ_BUTTON.h"
#include "model/_USER_EMAIL.h"
#include "server/frames/FrameWaitState.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QMovie;
class TBRQRestConnectionClass;

// Asks for the practice's communication e-mail address, has the server send a
// validation link and polls every 5 s until the address is validated; then
// posts CMD_EMAIL_VALIDATED (6). "Zurück" posts CMD_BACK_TO_LOGIN (11).
class TfrmSetupEMail : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSetupEMail(QWidget* owner);
    ~TfrmSetupEMail() override;

    void SetUserEMail(TBRQRestConnectionClass* connection, const BRQClient::_USER_EMAIL& mail);
    void SendValidationMail();
    void GoBack();

    // Filled by each successful poll; the main window copies it on CMD_EMAIL_VALIDATED.
    BRQClient::_USER_EMAIL PolledEMail;

    bool IsPolling() const { return m_pollingTimer.isActive(); }
    // A validation link is being requested (on a worker; the frame is disabled meanwhile).
    bool IsSending() const { return m_sending; }
    // A poll is in flight.
    bool IsPollRunning() const { return m_pollRunning; }
    QString ErrorText() const { return m_errorText; }
    QLineEdit* MailEdit() const { return m_edMail; }
    const BRQClient::_BRQ_BUTTON& SendButton() const { return m_sendButton; }
    const BRQClient::_BRQ_BUTTON& BackButton() const { return m_backButton; }
    QLabel* PollingImage() const { return m_imgPolling; }
    // One poll, as the timer runs it.
    void Poll();

    static QString InvalidAddressText();
    static QString KimAddressText();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void StartPolling();
    void PlaceButtons();
    // A notice during which the polling pauses; false when the frame is gone afterwards.
    bool NotifyPaused(const QString& text);

    QLineEdit* m_edMail = nullptr;
    QLabel* m_imgPolling = nullptr;
    QLabel* m_image1 = nullptr;
    std::unique_ptr<QMovie> m_pollingMovie;
    QTimer m_pollingTimer;
    BRQClient::_BRQ_BUTTON m_sendButton;
    BRQClient::_BRQ_BUTTON m_backButton;
    TBRQGDIPlusWrapper m_painter;
    TBRQRestConnectionClass* m_connection = nullptr;
    QString m_errorText;
    bool m_polling = false;
    bool m_pollRunning = false;
    bool m_sending = false;
    FrameWaitState m_wait {this};
};
