/*
 * Keeps one image and paints it scaled to the current widget size; SetImage stores it and
 * schedules a repaint, and ImageRect works out the place anew on each call.
 */
#include "imaging/dialogs/ScanImageView.h"

#include "foundation/ui/Colors.h"

#include <QPainter>

ScanImageView::ScanImageView(QWidget* parent)
    : QWidget(parent)
{
    setMinimumSize(100, 100);
}

void ScanImageView::SetImage(const QImage& image)
{
    m_image = image;
    update();
}

QRect ScanImageView::ImageRect() const
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return {};
    // A 200 x 100 image in a 400 x 400 widget becomes 400 x 200 at (0, 100).
    const QSize fitted = m_image.size().scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void ScanImageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ColorFromCanvas(0x4D4D4D));
    if (m_image.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(ImageRect(), m_image);
}
