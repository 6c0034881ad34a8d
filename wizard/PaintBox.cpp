/*
 * Forwards painting and mouse events to the owner's callbacks; an unset callback means that
 * nothing happens.
 */
#include "wizard/PaintBox.h"

#include <QMouseEvent>
#include <QPainter>

PaintBox::PaintBox(QWidget* parent)
    : QWidget(parent)
{
    // Without tracking, Qt sends move events only while a button is held, and OnMouseMove would
    // miss plain hovering.
    setMouseTracking(true);
}

void PaintBox::paintEvent(QPaintEvent*)
{
    if (!OnPaint)
        return;
    QPainter painter(this);
    OnPaint(painter);
}

void PaintBox::mouseMoveEvent(QMouseEvent* event)
{
    if (OnMouseMove)
        OnMouseMove(event->position().toPoint());
}

void PaintBox::mouseReleaseEvent(QMouseEvent* event)
{
    // Painted screens take clicks on mouse-up, whatever the button.
    if (OnMouseUp)
        OnMouseUp(event->position().toPoint());
}
