/*
 * Carries numbered messages between objects as one custom Qt event type, either queued by
 * PostMessage or handled by the receiver before SendMessage returns.
 */
#include "foundation/platform/WindowMessages.h"

#include <QCoreApplication>

#include <atomic>

WindowMessageEvent::WindowMessageEvent(unsigned message, quint64 wParam, qint64 lParam)
    : QEvent(Type()), m_message(message), m_wParam(wParam), m_lParam(lParam)
{
}

QEvent::Type WindowMessageEvent::Type()
{
    // Registered once, on first use, so every event shares the same type number.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool PostMessage(QObject* target, unsigned message, quint64 wParam, qint64 lParam)
{
    if (!target)
        return false;
    if (message == WM_DEVICE_IMAGE) {
        qWarning("WM_DEVICE_IMAGE carries a pointer and must be sent, not posted.");
        return false;
    }
    // Must be on the heap: the Qt event queue takes ownership and deletes it.
    QCoreApplication::postEvent(target, new WindowMessageEvent(message, wParam, lParam));
    return true;
}

bool SendMessage(QObject* target, unsigned message, quint64 wParam, qint64 lParam)
{
    if (!target)
        return false;
    WindowMessageEvent event(message, wParam, lParam);
    return QCoreApplication::sendEvent(target, &event);
}

quint64 NextThreadKey()
{
    static std::atomic<quint64> next{1};
    // Relaxed order is enough, as uniqueness needs only the atomic increment.
    return next.fetch_add(1, std::memory_order_relaxed);
}
