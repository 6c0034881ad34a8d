#pragma once

#include <QEvent>
#include <QObject>
#include <QtGlobal>

// In-process stand-in for window messages: the numbers stay those of the
// original program so that every caller can keep its message codes.

constexpr unsigned WM_USER = 0x0400;
constexpr unsigned WM_CLIENT_COMMAND = WM_USER + 100;
constexpr unsigned WM_DEVICE_IMAGE = WM_USER + 101;
constexpr unsigned WM_CLIENT_ACTIVATE = WM_USER + 237;
constexpr unsigned WM_SPEECH_STATE = WM_USER + 289;
constexpr unsigned WM_TRANSFER_POSITION = WM_USER + 318;
constexpr unsigned WM_TRANSFER_TOTAL = WM_USER + 321;
constexpr unsigned WM_CRYPT_TOTAL = WM_USER + 322;
constexpr unsigned WM_CRYPT_POSITION = WM_USER + 323;

// Command codes of WM_CLIENT_COMMAND (wParam), one definition for every layer.
enum ClientCommand : int {
    CMD_SHOW_DEVICE = 1,
    CMD_GOTO_TEST = 3,
    CMD_SEND_REQUEST = 4,
    CMD_CONFIRM_CLOSED = 5,
    CMD_EMAIL_VALIDATED = 6,
    CMD_SYNC_MISSING_IMAGE = 7,
    CMD_LOGIN_DONE = 9,
    CMD_LOGOUT = 10,
    CMD_BACK_TO_LOGIN = 11,
};
// Low word of WM_DEVICE_IMAGE's wParam. That message carries a pointer in lParam: it is
// sent (SendMessage), never posted.
constexpr int CMD_SPLIT_IMAGE = 8;

// A posted message; the receiver handles it in event() and checks Type().
class WindowMessageEvent : public QEvent {
public:
    WindowMessageEvent(unsigned message, quint64 wParam, qint64 lParam);

    static QEvent::Type Type();

    unsigned Message() const { return m_message; }
    quint64 WParam() const { return m_wParam; }
    qint64 LParam() const { return m_lParam; }

private:
    unsigned m_message;
    quint64 m_wParam;
    qint64 m_lParam;
};

// Queues the message for target's thread; safe from any thread as long as the
// target outlives the call. False when there is no target, and for WM_DEVICE_IMAGE,
// whose pointer would not outlive the queue.
bool PostMessage(QObject* target, unsigned message, quint64 wParam, qint64 lParam);

// Delivers the message at once on the calling thread (target must live there).
bool SendMessage(QObject* target, unsigned message, quint64 wParam, qint64 lParam);

// A process-wide unique key for a worker object, never reused (unlike OS thread ids).
quint64 NextThreadKey();

inline quint16 LoWord(quint64 value) { return static_cast<quint16>(value & 0xFFFF); }
inline quint16 HiWord(quint64 value) { return static_cast<quint16>((value >> 16) & 0xFFFF); }
inline quint32 MakeLong(quint16 low, quint16 high) { return quint32(low) | (quint32(high) << 16); }
