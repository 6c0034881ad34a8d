#include "imaging/view/ImageView.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kMinZoom = 1.0;
constexpr double kMaxZoom = 3200.0;
constexpr double kWheelFactor = 1.25;
// A press and release closer than this (viewport pixels) is a click, not a drag.
constexpr int kClickDistance = 3;

QImage DisplayFromBitmap(const PixelBitmap& bitmap)
{
    QImage image = bitmap.ToQImage();
    // 16-bit gray is painted by its high byte; converting once keeps painting cheap.
    if (image.format() == QImage::Format_Grayscale16)
        image = image.convertToFormat(QImage::Format_Grayscale8);
    return image;
}

PixelBitmap CopyRegion(const PixelBitmap& source, const HalfOpenRect& r)
{
    PixelBitmap part;
    if (!part.Allocate(r.Width(), r.Height(), source.Channels(), source.BitCount()))
        return part;
    if (source.BitCount() == 1) {
        for (int y = 0; y < r.Height(); ++y) {
            for (int x = 0; x < r.Width(); ++x)
                part.SetGrayAt(x, y, source.GrayAt(r.left + x, r.top + y));
        }
        return part;
    }
    const std::size_t bytesPerPixel = std::size_t(source.BitCount() / 8);
    for (int y = 0; y < r.Height(); ++y) {
        std::memcpy(part.Line(y), source.Line(r.top + y) + std::size_t(r.left) * bytesPerPixel,
                    std::size_t(r.Width()) * bytesPerPixel);
    }
    return part;
}

} // namespace

ImageView::ImageView(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setProperty("tervanSingleImageView", true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    UpdateScrollBars();
}

ImageView::~ImageView() = default;

void ImageView::SetBitmap(const PixelBitmap& bitmap)
{
    m_bitmap = bitmap;
    ImageReplaced();
}

void ImageView::SetBitmap(PixelBitmap&& bitmap)
{
    m_bitmap = std::move(bitmap);
    ImageReplaced();
}

void ImageView::SetImage(const QImage& image)
{
    m_bitmap = image.isNull() ? PixelBitmap() : PixelBitmap::FromQImage(image);
    ImageReplaced();
}

void ImageView::Clear()
{
    m_bitmap.Clear();
    m_params.reset();
    ImageReplaced();
}

void ImageView::SetParams(const ImageParams& params)
{
    m_params = params;
}

void ImageView::ClearParams()
{
    m_params.reset();
}

void ImageView::ImageReplaced()
{
    m_display = DisplayFromBitmap(m_bitmap);
    m_scaledCache = QImage();
    m_dragging = false;
    RemoveSelection();
    UpdateScrollBars();
    viewport()->update();
    emit ImageChanged();
    EmitZoomIfChanged();
}

void ImageView::SetScaling(Scaling scaling)
{
    if (m_scaling == scaling)
        return;
    m_scaling = scaling;
    m_scaledCache = QImage();
    UpdateScrollBars();
    viewport()->update();
    EmitZoomIfChanged();
}

void ImageView::SetZoom(double percent)
{
    ZoomAt(percent, QRectF(viewport()->rect()).center());
}

double ImageView::Zoom() const
{
    if (m_scaling == Scaling::Zoom)
        return m_zoom;
    if (m_scaling == Scaling::Stretch) {
        const QRectF r = ImageRect();
        return m_bitmap.IsEmpty() ? 100.0 : 100.0 * r.width() / m_bitmap.Width();
    }
    return 100.0 * Scale();
}

void ImageView::SetWheelZoom(bool enabled, bool inverted)
{
    m_wheelZoom = enabled;
    m_wheelInverted = inverted;
}

void ImageView::SetBackgroundColor(const QColor& color)
{
    m_background = color;
    viewport()->update();
}

double ImageView::Scale() const
{
    if (m_bitmap.IsEmpty())
        return 1.0;
    if (m_scaling == Scaling::Zoom)
        return m_zoom / 100.0;
    const QSize area = viewport()->size();
    return std::max(1e-6, std::min(double(area.width()) / m_bitmap.Width(), double(area.height()) / m_bitmap.Height()));
}

QRectF ImageView::ImageRect() const
{
    if (m_bitmap.IsEmpty())
        return QRectF();
    const QSize area = viewport()->size();
    if (m_scaling == Scaling::Stretch)
        return QRectF(0, 0, area.width(), area.height());
    const double scale = Scale();
    const double width = std::max(1.0, std::round(m_bitmap.Width() * scale));
    const double height = std::max(1.0, std::round(m_bitmap.Height() * scale));
    double x = std::floor((area.width() - width) / 2);
    double y = std::floor((area.height() - height) / 2);
    if (m_scaling == Scaling::Zoom) {
        if (width > area.width())
            x = -horizontalScrollBar()->value();
        if (height > area.height())
            y = -verticalScrollBar()->value();
    }
    return QRectF(x, y, width, height);
}

QPoint ImageView::ViewportToImage(const QPointF& point) const
{
    const QRectF r = ImageRect();
    if (r.isEmpty())
        return QPoint(-1, -1);
    return QPoint(int(std::floor((point.x() - r.x()) * m_bitmap.Width() / r.width())),
                  int(std::floor((point.y() - r.y()) * m_bitmap.Height() / r.height())));
}

void ImageView::UpdateScrollBars()
{
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    if (m_scaling != Scaling::Zoom || m_bitmap.IsEmpty()) {
        h->setRange(0, 0);
        v->setRange(0, 0);
        return;
    }
    const double scale = Scale();
    const QSize area = viewport()->size();
    const int width = int(std::round(m_bitmap.Width() * scale));
    const int height = int(std::round(m_bitmap.Height() * scale));
    h->setRange(0, std::max(0, width - area.width()));
    h->setPageStep(std::max(1, area.width()));
    h->setSingleStep(std::max(1, area.width() / 20));
    v->setRange(0, std::max(0, height - area.height()));
    v->setPageStep(std::max(1, area.height()));
    v->setSingleStep(std::max(1, area.height() / 20));
}

void ImageView::ZoomAt(double percent, const QPointF& anchor)
{
    percent = std::clamp(percent, kMinZoom, kMaxZoom);
    // The image point under the anchor stays under it.
    const QRectF before = ImageRect();
    const double scaleBefore = before.isEmpty() ? 1.0 : before.width() / m_bitmap.Width();
    const QPointF imagePoint = (anchor - before.topLeft()) / scaleBefore;
    m_scaling = Scaling::Zoom;
    m_zoom = percent;
    m_scaledCache = QImage();
    UpdateScrollBars();
    const double scale = percent / 100.0;
    horizontalScrollBar()->setValue(int(std::round(imagePoint.x() * scale - anchor.x())));
    verticalScrollBar()->setValue(int(std::round(imagePoint.y() * scale - anchor.y())));
    viewport()->update();
    EmitZoomIfChanged();
}

void ImageView::EmitZoomIfChanged()
{
    const double zoom = Zoom();
    if (std::abs(zoom - m_lastReportedZoom) < 1e-9)
        return;
    m_lastReportedZoom = zoom;
    emit ZoomChanged(zoom);
}

void ImageView::SetMouseMode(MouseMode mode)
{
    m_mouseMode = mode;
    m_dragging = false;
    if (mode == MouseMode::Select) {
        viewport()->setCursor(Qt::CrossCursor);
    } else {
        viewport()->unsetCursor();
        RemoveSelection();
    }
}

void ImageView::SetSelection(const HalfOpenRect& selection)
{
    HalfOpenRect clamped = selection;
    if (!selection.IsHidden()) {
        clamped.left = std::max(0, selection.left);
        clamped.top = std::max(0, selection.top);
        clamped.right = std::min(m_bitmap.Width(), selection.right);
        clamped.bottom = std::min(m_bitmap.Height(), selection.bottom);
        if (clamped.IsEmpty())
            clamped = HalfOpenRect::Hidden();
    }
    if (clamped == m_selection)
        return;
    m_selection = clamped;
    viewport()->update();
    emit SelectionChanged(m_selection);
}

void ImageView::RemoveSelection()
{
    SetSelection(HalfOpenRect::Hidden());
}

bool ImageView::CropToSelection()
{
    if (!HasSelection() || m_bitmap.IsEmpty())
        return false;
    PixelBitmap part = CopyRegion(m_bitmap, m_selection);
    if (part.IsEmpty())
        return false;
    if (m_params) {
        m_params->width = part.Width();
        m_params->height = part.Height();
    }
    SetBitmap(std::move(part));
    return true;
}

QImage ImageView::ScaledForPaint(const QSize& size)
{
    if (m_scaledCache.size() != size)
        m_scaledCache = m_display.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return m_scaledCache;
}

void ImageView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    painter.fillRect(event->rect(), m_background);
    if (m_display.isNull())
        return;
    const QRectF target = ImageRect();
    // Shrunk or stretched images are smoothed once per size; enlarged ones
    // show their pixels as they are, so a selection can be set pixel by pixel.
    if (target.width() < m_display.width() || target.height() < m_display.height()
        || m_scaling == Scaling::Stretch)
        painter.drawImage(target.topLeft(), ScaledForPaint(target.size().toSize()));
    else
        painter.drawImage(target, m_display);

    if (HasSelection()) {
        const double sx = target.width() / m_bitmap.Width();
        const double sy = target.height() / m_bitmap.Height();
        const QRectF band(target.x() + m_selection.left * sx, target.y() + m_selection.top * sy,
                          m_selection.Width() * sx - 1, m_selection.Height() * sy - 1);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::white, 1));
        painter.drawRect(band);
        painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
        painter.drawRect(band);
    }
}

void ImageView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
    EmitZoomIfChanged();
}

void ImageView::UpdateSelectionFromDrag(const QPointF& point)
{
    const QPoint p = ViewportToImage(point);
    const int x = std::clamp(p.x(), 0, m_bitmap.Width() - 1);
    const int y = std::clamp(p.y(), 0, m_bitmap.Height() - 1);
    SetSelection(HalfOpenRect(std::min(x, m_dragAnchor.x()), std::min(y, m_dragAnchor.y()),
                              std::max(x, m_dragAnchor.x()) + 1, std::max(y, m_dragAnchor.y()) + 1));
}

void ImageView::mousePressEvent(QMouseEvent* event)
{
    if (m_mouseMode != MouseMode::Select || event->button() != Qt::LeftButton || m_bitmap.IsEmpty()) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const QPoint p = ViewportToImage(event->position());
    m_dragAnchor = QPoint(std::clamp(p.x(), 0, m_bitmap.Width() - 1), std::clamp(p.y(), 0, m_bitmap.Height() - 1));
    m_dragStart = event->position().toPoint();
    m_dragging = true;
    event->accept();
}

void ImageView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    if ((event->position().toPoint() - m_dragStart).manhattanLength() >= kClickDistance)
        UpdateSelectionFromDrag(event->position());
    event->accept();
}

void ImageView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_dragging || event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    m_dragging = false;
    // A click without a drag removes the selection.
    if ((event->position().toPoint() - m_dragStart).manhattanLength() < kClickDistance)
        RemoveSelection();
    else
        UpdateSelectionFromDrag(event->position());
    event->accept();
}

void ImageView::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    if (!m_wheelZoom || m_bitmap.IsEmpty() || delta == 0) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    const bool zoomIn = (delta > 0) != m_wheelInverted;
    const double steps = std::abs(delta) / 120.0;
    const double factor = std::pow(kWheelFactor, std::max(steps, 1.0 / 8));
    ZoomAt(zoomIn ? Zoom() * factor : Zoom() / factor, event->position());
    event->accept();
}

void ImageView::scrollContentsBy(int, int)
{
    viewport()->update();
}
