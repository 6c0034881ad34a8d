#pragma once

#include <QPointer>
#include <QWidget>

// A frame waiting for its server call takes no input and shows the wait
// cursor; afterwards the focus goes back where it was. The cursor is restored
// when the frame goes while still waiting.
class FrameWaitState {
public:
    explicit FrameWaitState(QWidget* frame) : m_frame(frame) {}
    ~FrameWaitState();
    FrameWaitState(const FrameWaitState&) = delete;
    FrameWaitState& operator=(const FrameWaitState&) = delete;

    void Set(bool waiting);
    // For the frame's destructor: a field of the frame that has the focus loses
    // it while frame and fields are whole, not while its children are deleted.
    void ReleaseFocus();
    bool IsWaiting() const { return m_waiting; }

private:
    QWidget* m_frame;
    bool m_waiting = false;
    QPointer<QWidget> m_focusBefore;
};
