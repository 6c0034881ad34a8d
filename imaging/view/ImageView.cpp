/*
 * Shows one picture fitted, stretched or zoomed, and turns mouse input into zooming or a pixel
 * selection. Each new picture passes through ImageReplaced, which raises m_serial, drops the
 * cached images and calls Prepare. Prepare fills m_display and m_scaledCache, at once for small
 * pictures and through a background task for large ones, whose results are matched to the picture
 * by serial number. paintEvent draws the matching cache or a stopgap, and in the latter case
 * queues another Prepare. Painting, mouse mapping and zooming all take the picture's position from
 * ImageRect, so they agree on where a pixel lies.
 */
#include "imaging/view/ImageView.h"

#include "foundation/core/BackgroundTask.h"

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
// Applied per full wheel notch: 100 percent becomes 125, then 156.25.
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

std::shared_ptr<const PixelBitmap> EmptyBitmap()
{
    // One shared empty bitmap stands in for "no picture", so m_bitmap is never null and can be
    // dereferenced without a check.
    static const auto empty = std::make_shared<const PixelBitmap>();
    return empty;
}

QImage SmoothScaled(const QImage& display, const QSize& size)
{
    // The caller has already settled the proportions. Keeping the aspect here could round to
    // another size, and Prepare would then find its cached copy mismatched again.
    return display.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// A coarse stand-in of `size` picked pixel by pixel: costs what the size
// costs, not what the picture costs.
QImage NearestPreview(const PixelBitmap& bitmap, QSize size)
{
    if (bitmap.IsEmpty() || size.isEmpty())
        return QImage();
    const bool rgb = bitmap.BitCount() == 24;
    QImage image(size, rgb ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    if (image.isNull())
        return image;
    // The source column for each target column is worked out once and reused for all rows. From
    // 1000 columns to 250, column 10 reads 40 and the last, 249, reads 996, so the index stays
    // inside the source. The 64-bit product avoids overflow.
    std::vector<int> columns(std::size_t(size.width()));
    for (int x = 0; x < size.width(); ++x)
        columns[std::size_t(x)] = int(std::int64_t(x) * bitmap.Width() / size.width());
    for (int y = 0; y < size.height(); ++y) {
        const int sy = int(std::int64_t(y) * bitmap.Height() / size.height());
        std::uint8_t* out = image.scanLine(y);
        if (rgb) {
            const std::uint8_t* in = bitmap.Line(sy);
            for (int x = 0; x < size.width(); ++x)
                std::memcpy(out + 3 * x, in + 3 * columns[std::size_t(x)], 3);
            continue;
        }
        for (int x = 0; x < size.width(); ++x) {
            const std::uint16_t v = bitmap.GrayAt(columns[std::size_t(x)], sy);
            // 16-bit gray keeps its high byte, as in the display form (0x8040 gives 0x80), and a
            // set 1-bit pixel becomes white.
            out[x] = bitmap.BitCount() == 16 ? std::uint8_t(v >> 8) : bitmap.BitCount() == 1 ? (v ? 255 : 0)
                                                                                             : std::uint8_t(v);
        }
    }
    return image;
}

// The rectangle must lie inside the source, as nothing is checked here; SetSelection's clamping
// provides for that.
PixelBitmap CopyRegion(const PixelBitmap& source, const HalfOpenRect& r)
{
    PixelBitmap part;
    if (!part.Allocate(r.Width(), r.Height(), source.Channels(), source.BitCount()))
        return part;
    // Pixels of one bit have no byte address of their own, and the bytes-per-pixel division below
    // would give 0, so they are copied one by one.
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
    , m_bitmap(EmptyBitmap())
{
    setProperty("tervanSingleImageView", true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(false);
    // Qt no longer clears the viewport before painting, so paintEvent has to fill the exposed area
    // itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    UpdateScrollBars();
}

ImageView::~ImageView() = default;

void ImageView::SetBitmap(const PixelBitmap& bitmap)
{
    m_bitmap = std::make_shared<const PixelBitmap>(bitmap);
    ImageReplaced();
}

void ImageView::SetBitmap(PixelBitmap&& bitmap)
{
    m_bitmap = std::make_shared<const PixelBitmap>(std::move(bitmap));
    ImageReplaced();
}

void ImageView::SetBitmap(std::shared_ptr<const PixelBitmap> bitmap)
{
    m_bitmap = bitmap ? std::move(bitmap) : EmptyBitmap();
    ImageReplaced();
}

void ImageView::SetImage(const QImage& image)
{
    m_bitmap = image.isNull() ? EmptyBitmap() : std::make_shared<const PixelBitmap>(PixelBitmap::FromQImage(image));
    ImageReplaced();
}

void ImageView::Clear()
{
    m_bitmap = EmptyBitmap();
    // Dropped before ImageReplaced emits its signals, so listeners do not see the old parameters
    // with an empty view. The SetBitmap and SetImage calls leave the parameters as they are.
    m_params.reset();
    ImageReplaced();
}

QImage ImageView::DisplayImage() const
{
    // The conversion is not kept, so each call made before m_display is filled pays for it again.
    if (m_display.isNull() && !m_bitmap->IsEmpty())
        return DisplayFromBitmap(*m_bitmap);
    return m_display;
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
    // Results still under way for the previous picture are dropped.
    ++m_serial;
    m_display = QImage();
    m_scaledCache = QImage();
    m_preview = QImage();
    m_dragging = false;
    RemoveSelection();
    // Scroll bars that appear or vanish change the viewport size, which the preview and the scaled
    // copy are measured against, so they are settled first.
    UpdateScrollBars();
    if (IsSmall())
        m_display = DisplayFromBitmap(*m_bitmap);
    else
        MakePreview();
    Prepare();
    viewport()->update();
    emit ImageChanged();
    EmitZoomIfChanged();
}

void ImageView::SetScaling(Scaling scaling)
{
    if (m_scaling == scaling)
        return;
    // m_zoom is left alone, so a later return to Scaling::Zoom resumes the last percentage.
    m_scaling = scaling;
    UpdateScrollBars();
    Prepare();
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
    // Stretching has a separate factor per axis, and the horizontal one is reported: a picture 200
    // wide in a view 800 wide gives 400, whatever the heights.
    if (m_scaling == Scaling::Stretch) {
        const QRectF r = ImageRect();
        return m_bitmap->IsEmpty() ? 100.0 : 100.0 * r.width() / m_bitmap->Width();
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
    if (m_bitmap->IsEmpty())
        return 1.0;
    if (m_scaling == Scaling::Zoom)
        return m_zoom / 100.0;
    const QSize area = viewport()->size();
    // The tighter axis decides: 1000 x 500 pixels in a 500 x 500 view give min(0.5, 1.0) = 0.5.
    // The lower bound keeps the scale above zero when the view has no area.
    return std::max(1e-6, std::min(double(area.width()) / m_bitmap->Width(), double(area.height()) / m_bitmap->Height()));
}

QRectF ImageView::ImageRect() const
{
    if (m_bitmap->IsEmpty())
        return QRectF();
    const QSize area = viewport()->size();
    if (m_scaling == Scaling::Stretch)
        return QRectF(0, 0, area.width(), area.height());
    const double scale = Scale();
    // At least one pixel remains on each axis, so mapping back to image pixels does not divide by
    // zero in this branch.
    const double width = std::max(1.0, std::round(m_bitmap->Width() * scale));
    const double height = std::max(1.0, std::round(m_bitmap->Height() * scale));
    double x = std::floor((area.width() - width) / 2);
    double y = std::floor((area.height() - height) / 2);
    if (m_scaling == Scaling::Zoom) {
        // Each axis is treated alone. A picture 1200 x 300 in an 800 x 600 view with the
        // horizontal bar at 150 lies at x = -150 but stays centred at y = 150.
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
    // Floor rather than a plain cast, which would turn -0.5 into 0 and count a point just left of
    // the picture as column 0. With the picture at x = 10 and drawn at double size, point 15 gives
    // column 2 and point 9 gives -1.
    return QPoint(int(std::floor((point.x() - r.x()) * m_bitmap->Width() / r.width())),
                  int(std::floor((point.y() - r.y()) * m_bitmap->Height() / r.height())));
}

void ImageView::UpdateScrollBars()
{
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    if (m_scaling != Scaling::Zoom || m_bitmap->IsEmpty()) {
        h->setRange(0, 0);
        v->setRange(0, 0);
        return;
    }
    const double scale = Scale();
    const QSize area = viewport()->size();
    // Rounded as in ImageRect, so the end of the range brings the far edge exactly to the view's
    // edge: 1000 pixels at 150 percent in an 800 wide view scroll from 0 to 700.
    const int width = int(std::round(m_bitmap->Width() * scale));
    const int height = int(std::round(m_bitmap->Height() * scale));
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
    const double scaleBefore = before.isEmpty() ? 1.0 : before.width() / m_bitmap->Width();
    // Taken from the geometry before the change, so it must be computed before m_scaling and
    // m_zoom are set.
    const QPointF imagePoint = (anchor - before.topLeft()) / scaleBefore;
    m_scaling = Scaling::Zoom;
    m_zoom = percent;
    // The ranges must be renewed before the values are set, because setValue clamps to the current
    // range.
    UpdateScrollBars();
    const double scale = percent / 100.0;
    // Going from 100 to 200 percent with the anchor at 300 and no scrolling, image point 300 moves
    // to 600, so the bar goes to 300. If the picture fits the view, the range is 0 to 0 and
    // ImageRect centres it instead.
    horizontalScrollBar()->setValue(int(std::round(imagePoint.x() * scale - anchor.x())));
    verticalScrollBar()->setValue(int(std::round(imagePoint.y() * scale - anchor.y())));
    Prepare();
    viewport()->update();
    EmitZoomIfChanged();
}

void ImageView::EmitZoomIfChanged()
{
    const double zoom = Zoom();
    if (std::abs(zoom - m_lastReportedZoom) < 1e-9)
        return;
    // Stored before the signal, so a slot that changes the zoom again is compared with the value
    // just reported. The starting value of -1 lets the first report through.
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
    // A hidden rectangle passes unclamped, since its coordinates describe no area. Others are cut
    // to the picture: columns 90 to 150 of a picture 100 wide become 90 to 100. An empty rest is
    // stored as hidden, which lets HasSelection test that alone.
    if (!selection.IsHidden()) {
        clamped.left = std::max(0, selection.left);
        clamped.top = std::max(0, selection.top);
        clamped.right = std::min(m_bitmap->Width(), selection.right);
        clamped.bottom = std::min(m_bitmap->Height(), selection.bottom);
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
    if (!HasSelection() || m_bitmap->IsEmpty())
        return false;
    // The part must be copied out first, because SetBitmap replaces the source and hides the
    // selection.
    PixelBitmap part = CopyRegion(*m_bitmap, m_selection);
    if (part.IsEmpty())
        return false;
    // Updated before SetBitmap, so that listeners to ImageChanged find parameters that match the
    // new size.
    if (m_params) {
        m_params->width = part.Width();
        m_params->height = part.Height();
    }
    SetBitmap(std::move(part));
    return true;
}

bool ImageView::IsSmall() const
{
    // The product is formed in 64 bits because two int sides can overflow 32. The limit itself
    // still counts as small: 1024 x 512 is prepared inline, 1000 x 600 is not.
    return std::int64_t(m_bitmap->Width()) * m_bitmap->Height() <= kInlinePixels;
}

QSize ImageView::WantedScaledSize() const
{
    if (m_bitmap->IsEmpty())
        return QSize();
    const QSize size = ImageRect().size().toSize();
    // Shrunk or stretched pictures are smoothed; enlarged ones show their
    // pixels as they are, so a selection can be set pixel by pixel.
    if (size.width() < m_bitmap->Width() || size.height() < m_bitmap->Height() || m_scaling == Scaling::Stretch)
        return size;
    return QSize();
}

void ImageView::MakePreview()
{
    // A hidden view makes none; paintEvent asks again once the view is painted and has nothing to
    // draw.
    if (!isVisible())
        return;
    QSize size = ImageRect().size().toSize();
    // Bounding by the picture and by 1024 caps the cost at high zoom. A 6000 x 4000 picture shown
    // at 3000 x 2000 gets a preview of 1024 x 682, which painting then enlarges.
    size = size.boundedTo(QSize(m_bitmap->Width(), m_bitmap->Height()));
    if (size.width() > 1024 || size.height() > 1024)
        size = size.scaled(1024, 1024, Qt::KeepAspectRatio);
    m_preview = NearestPreview(*m_bitmap, size);
}

void ImageView::Prepare()
{
    if (m_bitmap->IsEmpty())
        return;
    const QSize wanted = WantedScaledSize();
    const bool scaledMissing = !wanted.isEmpty() && m_scaledCache.size() != wanted;
    // With nothing missing the call ends here, so callers may invoke it after any change of size,
    // mode or visibility.
    if (!m_display.isNull() && !scaledMissing)
        return;
    if (IsSmall()) {
        // The smoothed copy is made from the display form, so that has to exist first.
        if (m_display.isNull())
            m_display = DisplayFromBitmap(*m_bitmap);
        if (scaledMissing) {
            m_scaledCache = SmoothScaled(m_display, wanted);
            ++m_counters.smoothScales;
            if (m_inPaint)
                ++m_counters.smoothScalesInPaint;
        }
        return;
    }
    // A hidden view waits until it is shown; one worker per view at a time;
    // a picture the worker could not prepare is not tried again.
    if (!isVisible() || (m_jobSerial == m_serial && (m_jobRunning || m_jobFailed)))
        return;
    m_jobFailed = false;
    m_jobRunning = true;
    // Names the newest job. A job still running for an earlier picture does not hold up this one,
    // and its result is told apart by the older serial.
    m_jobSerial = m_serial;
    const std::uint64_t serial = m_serial;
    struct Prepared {
        QImage display;
        QImage scaled;
    };
    BackgroundTask::Run(
        this,
        [bitmap = m_bitmap, display = m_display, wanted]() {
            Prepared prepared;
            prepared.display = display.isNull() ? DisplayFromBitmap(*bitmap) : display;
            if (!wanted.isEmpty())
                prepared.scaled = SmoothScaled(prepared.display, wanted);
            return prepared;
        },
        [this, serial, wanted](TaskResult<Prepared> result) {
            if (serial != m_jobSerial)
                return; // a job for a later picture is running
            // The running flag belongs to the newest job, so it is cleared only after the check
            // above. The serials can still differ here when a later picture started no job, for
            // example because the view was hidden; Prepare then takes up that picture.
            m_jobRunning = false;
            if (serial != m_serial)
                return Prepare(); // another picture meanwhile
            // Together with m_jobSerial this blocks further attempts until another picture raises
            // m_serial.
            m_jobFailed = !result.ok;
            if (result.ok) {
                if (m_display.isNull())
                    m_display = result.value.display;
                // A copy for a size no longer shown is dropped.
                if (!result.value.scaled.isNull()) {
                    ++m_counters.smoothScales;
                    // The view may have been resized or zoomed during the work. The display form
                    // stays useful then, and the Prepare at the end orders a copy for the new
                    // size.
                    if (wanted == WantedScaledSize())
                        m_scaledCache = result.value.scaled;
                }
                if (!m_scaledCache.isNull() || !m_display.isNull())
                    m_preview = QImage();
            }
            viewport()->update();
            emit PictureReady();
            if (result.ok)
                Prepare();
        });
}

void ImageView::PrepareLater()
{
    if (m_prepareQueued)
        return;
    m_prepareQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the call, so a later paint can queue the next request. Until then
            // repeated paints share one.
            m_prepareQueued = false;
            Prepare();
        },
        Qt::QueuedConnection);
}

void ImageView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    painter.fillRect(event->rect(), m_background);
    if (m_bitmap->IsEmpty())
        return;
    m_inPaint = true;
    const QRectF target = ImageRect();
    const QSize wanted = WantedScaledSize();
    // Exact means no substitute is needed: enlarged pictures need only the display form, others a
    // cached copy of precisely the wanted size.
    const bool exact = wanted.isEmpty() ? !m_display.isNull() : m_scaledCache.size() == wanted;
    if (exact && wanted.isEmpty()) {
        // Only the exposed part of the enlarged picture is drawn.
        const QRectF shown = target.intersected(QRectF(event->rect()));
        if (!shown.isEmpty()) {
            // Scales from viewport back to picture pixels. At 200 percent with the target at x =
            // -100, an exposed strip from 0 to 50 reads source columns 50 to 75.
            const double sx = m_display.width() / target.width();
            const double sy = m_display.height() / target.height();
            const QRectF source((shown.x() - target.x()) * sx, (shown.y() - target.y()) * sy, shown.width() * sx,
                                shown.height() * sy);
            painter.drawImage(shown, m_display, source);
        }
        ++m_counters.exactPaints;
    } else if (exact) {
        painter.drawImage(target.topLeft(), m_scaledCache);
        ++m_counters.exactPaints;
    } else {
        // Until the copy for this size is there: what there is, transformed plainly.
        const QImage& stopgap = !m_scaledCache.isNull() ? m_scaledCache : !m_preview.isNull() ? m_preview : m_display;
        if (!stopgap.isNull()) {
            painter.drawImage(target, stopgap);
            ++m_counters.stopgapPaints;
        }
        // Queued rather than called directly, so that a small picture is not scaled inside the
        // paint event.
        PrepareLater();
        if (stopgap.isNull() && m_preview.isNull() && !IsSmall())
            QMetaObject::invokeMethod(this, [this] { MakePreview(); viewport()->update(); }, Qt::QueuedConnection);
    }
    m_inPaint = false;

    if (HasSelection()) {
        const double sx = target.width() / m_bitmap->Width();
        const double sy = target.height() / m_bitmap->Height();
        // An outline one pixel wide covers one pixel more than the rectangle's size, so 1 is taken
        // off to keep it within the selected pixels.
        const QRectF band(target.x() + m_selection.left * sx, target.y() + m_selection.top * sy,
                          m_selection.Width() * sx - 1, m_selection.Height() * sy - 1);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::white, 1));
        painter.drawRect(band);
        // Black dashes over a solid white line stay visible on both light and dark areas.
        painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
        painter.drawRect(band);
    }
}

void ImageView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
    // When fitted or stretched, a new view size usually calls for a new smoothed copy, and the
    // effective zoom may change too.
    Prepare();
    EmitZoomIfChanged();
}

void ImageView::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    // Starts the work that Prepare put off while the view was hidden.
    Prepare();
}

void ImageView::UpdateSelectionFromDrag(const QPointF& point)
{
    const QPoint p = ViewportToImage(point);
    // The upper bounds stay at 0 or more because a drag starts only on a picture that is not
    // empty, and ImageReplaced ends a running drag.
    const int x = std::clamp(p.x(), 0, m_bitmap->Width() - 1);
    const int y = std::clamp(p.y(), 0, m_bitmap->Height() - 1);
    // The right and bottom edges are exclusive, hence the + 1: from pixel 14 back to 10 the
    // selection is 10 to 15, five pixels. Min and max allow dragging in either direction.
    SetSelection(HalfOpenRect(std::min(x, m_dragAnchor.x()), std::min(y, m_dragAnchor.y()),
                              std::max(x, m_dragAnchor.x()) + 1, std::max(y, m_dragAnchor.y()) + 1));
}

void ImageView::mousePressEvent(QMouseEvent* event)
{
    if (m_mouseMode != MouseMode::Select || event->button() != Qt::LeftButton || m_bitmap->IsEmpty()) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const QPoint p = ViewportToImage(event->position());
    // The anchor is held in picture pixels, so it stays on its pixel if the wheel zooms during the
    // drag. m_dragStart stays in viewport pixels to measure the hand's movement.
    m_dragAnchor = QPoint(std::clamp(p.x(), 0, m_bitmap->Width() - 1), std::clamp(p.y(), 0, m_bitmap->Height() - 1));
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
    // The distance is the sum of both axes: 1 across and 1 down is still a click, 2 across and 1
    // down is a drag.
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
    // What counts next is the distance from press to release, so a drag brought back to its start
    // also removes the selection.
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
    if (!m_wheelZoom || m_bitmap->IsEmpty() || delta == 0) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // The comparison flips the direction when m_wheelInverted is set.
    const bool zoomIn = (delta > 0) != m_wheelInverted;
    const double steps = std::abs(delta) / 120.0;
    // Small touchpad deltas are raised to an eighth of a notch, a factor of about 1.028, so each
    // event has a noticeable effect.
    const double factor = std::pow(kWheelFactor, std::max(steps, 1.0 / 8));
    // Starting from Zoom() and not m_zoom makes the first notch continue from what is shown: a
    // picture fitted at 40 percent goes to 50.
    ZoomAt(zoomIn ? Zoom() * factor : Zoom() / factor, event->position());
    event->accept();
}

void ImageView::scrollContentsBy(int, int)
{
    // ImageRect reads the bar positions, so a repaint is enough to show the scrolled picture.
    viewport()->update();
}
