#pragma once

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <functional>

// A painted area whose owner frame paints it and handles its mouse.
class TShellPaintBox : public QWidget {
public:
    TShellPaintBox(QWidget* parent, const QString& name)
        : QWidget(parent)
    {
        setObjectName(name);
        setMouseTracking(true);
    }
    std::function<void(QPainter&)> onPaint;
    std::function<void(const QPoint&)> onMove;
    std::function<void(const QPoint&)> onUp;

protected:
    void paintEvent(QPaintEvent*) override
    {
        // A box without area paints nothing and keeps the old hit rectangles.
        if (!onPaint || width() < 1 || height() < 1)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        onPaint(painter);
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (onMove)
            onMove(event->position().toPoint());
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (onUp)
            onUp(event->position().toPoint());
    }
};
