#pragma once

#include <QWidget>

#include <functional>

class QPainter;

// A widget that its owner paints and whose mouse it handles through callbacks.
class PaintBox : public QWidget {
    Q_OBJECT
public:
    explicit PaintBox(QWidget* parent = nullptr);

    std::function<void(QPainter&)> OnPaint;
    std::function<void(const QPoint&)> OnMouseMove;
    std::function<void(const QPoint&)> OnMouseUp;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};
