#pragma once

#include <QWidget>

#include <functional>

class QPainter;

// A plain painted area whose owner draws it and takes its mouse events, as
// the scan dialog's "Neue Seite" box and button bar do.
class ScanPaintBox : public QWidget {
    Q_OBJECT
public:
    explicit ScanPaintBox(QWidget* parent = nullptr);

    std::function<void(QPainter&)> onPaint;
    std::function<void(int x, int y)> onMouseMove;
    std::function<void(int x, int y)> onMouseUp;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};
