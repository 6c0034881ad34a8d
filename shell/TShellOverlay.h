#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

// Paints the texts around the small frames shown in the middle of the main
// window: a title at the top, an intro text below it, the help address under
// the frame and a dark panel behind it. It lies under every other child of
// the window and lets the mouse through.
class TShellOverlay : public QWidget {
    Q_OBJECT
public:
    struct Layer {
        QPointer<QWidget> frame; // null: the texts are placed in the whole window
        QString title;
        QString message;
        bool withHelp = true;
        bool panel = false;
        // Two lines above the panel naming the device (send confirmation).
        QString deviceName;
        QString deviceLine;
    };
    using LayerSource = std::function<std::vector<Layer>()>;

    TShellOverlay(QWidget* window, LayerSource source);

    // Bottom of the intro text as painted above a frame.
    int MessageBottom(const QString& message) const;

    static constexpr int MessageTop = 84;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void PaintTexts(QPainter& painter, const Layer& layer);
    void PaintPanel(QPainter& painter, const QRect& frame);
    void PaintDeviceLines(QPainter& painter, const Layer& layer);
    int OuterWidth() const;

    LayerSource m_source;
};
