/*
 * Switches a frame between waiting and ready, pairing each override cursor with one restore.
 */
#include "server/frames/FrameWaitState.h"

#include <QApplication>

FrameWaitState::~FrameWaitState()
{
    if (m_waiting)
        QApplication::restoreOverrideCursor();
}

void FrameWaitState::Set(bool waiting)
{
    // Override cursors stack up, so a repeated call must not push or pop a second time.
    if (waiting == m_waiting)
        return;
    m_waiting = waiting;
    if (waiting) {
        // Read before disabling, which takes the focus away.
        m_focusBefore = m_frame->focusWidget();
        m_frame->setEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        return;
    }
    QApplication::restoreOverrideCursor();
    m_frame->setEnabled(true);
    if (m_focusBefore && m_frame->window()->isActiveWindow())
        m_focusBefore->setFocus();
    m_focusBefore = nullptr;
}

void FrameWaitState::ReleaseFocus()
{
    m_focusBefore = nullptr;
    QWidget* focus = QApplication::focusWidget();
    if (focus && m_frame->isAncestorOf(focus))
        focus->clearFocus();
}
