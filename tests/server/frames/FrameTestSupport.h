#pragma once

#include "foundation/platform/ApplicationMainForm.h"
#include "foundation/platform/WindowMessages.h"
#include "foundation/ui/UiServices.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>

#include <deque>
#include <functional>
#include <utility>
#include <vector>

// Stands in for the main form and records the commands posted to it.
class CommandRecorder : public QObject {
public:
    CommandRecorder() { SetApplicationMainForm(this); }
    ~CommandRecorder() override { SetApplicationMainForm(nullptr); }

    bool event(QEvent* e) override
    {
        // Other window messages are swallowed too, but only WM_CLIENT_COMMAND is recorded.
        if (e->type() == WindowMessageEvent::Type()) {
            const auto* message = static_cast<WindowMessageEvent*>(e);
            if (message->Message() == WM_CLIENT_COMMAND)
                commands.emplace_back(static_cast<int>(message->WParam()), message->LParam());
            return true;
        }
        return QObject::event(e);
    }

    // WParam and LParam in order of arrival; command 6 without a parameter is {6, 0}.
    std::vector<std::pair<int, qint64>> commands;
};

class FrameUiServices : public UiServices {
public:
    FrameUiServices() { UiServices::SetCurrent(this); }
    ~FrameUiServices() override { UiServices::SetCurrent(nullptr); }

    QMessageBox::StandardButton Ask(QWidget*, const QString& text, QMessageBox::StandardButtons,
                                    QMessageBox::StandardButton defaultButton, QMessageBox::Icon icon) override
    {
        // Recorded before the hook runs, so onAsk already finds its own notice here. The hook may
        // delete the asking widget, as the parent is not used.
        notices.push_back(text);
        icons.push_back(icon);
        if (onAsk)
            onAsk();
        return defaultButton;
    }
    bool OpenUrl(const QUrl& url) override
    {
        opened.push_back(url);
        return true;
    }

    std::vector<QString> notices;
    std::vector<QMessageBox::Icon> icons;
    std::vector<QUrl> opened;
    std::function<void()> onAsk;
};

// Lets the event loop run until the condition holds (false when it never did).
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline; if it already holds, no event is processed.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

inline void Spin(int ms = 30)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}
