/*
 * Forwards paint and mouse events to the owner's callbacks; a callback left unset makes its event
 * do nothing.
 */
#include "imaging/dialogs/ScanPaintBox.h"

#include <QMouseEvent>
#include <QPainter>

ScanPaintBox::ScanPaintBox(QWidget* parent)
    : QWidget(parent)
{
    // Without tracking, Qt sends move events only while a button is held, so plain hovering would
    // go unnoticed.
    setMouseTracking(true);
}

void ScanPaintBox::paintEvent(QPaintEvent*)
{
    if (!onPaint)
        return;
    QPainter painter(this);
    onPaint(painter);
}

void ScanPaintBox::mouseMoveEvent(QMouseEvent* event)
{
    if (onMouseMove)
        onMouseMove(event->position().toPoint().x(), event->position().toPoint().y());
}

void ScanPaintBox::mouseReleaseEvent(QMouseEvent* event)
{
    // Clicks count on release, whatever the button.
    if (onMouseUp)
        onMouseUp(event->position().toPoint().x(), event->position().toPoint().y());
}
