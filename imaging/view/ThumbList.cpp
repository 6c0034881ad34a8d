/*
 * Shows files, frames of one file or ready images as a scrolling grid of thumbnails decoded on the
 * list's own thread pool. New contents pass through Reset, which cuts off the old workers, and
 * then Relayout, which sets the scroll range and calls ScheduleDecodes. That hands a limited
 * number of items to the pool, visible ones first; a worker posts its image back to OnDecoded,
 * which stores it and schedules the next. Item state is touched only outside the workers, which
 * get copies. The generation number and the shared cancel flag tie a worker to the contents it was
 * started for.
 */
#include "imaging/view/ThumbList.h"

#include "imaging/io/ImageLoader.h"

#include "foundation/core/BackgroundTask.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRunnable>
#include <QScrollBar>

#include <algorithm>
#include <vector>

namespace {

constexpr int kSpacing = 4; // between cells and around the grid
constexpr int kPadding = 3; // inside a cell, around the thumbnail (room for the frame)
// Percent of the thumbnail size; SetZoom clamps to these two.
constexpr int kMinZoom = 10;
constexpr int kMaxZoom = 800;

// Area average of an 8-bit gray image shrunk to target (both sides no larger
// than the source's): one pass over the source bytes, no conversion to 32-bit
// first as the general smooth scaler does.
QImage ShrinkGray8(const QImage& source, const QSize& target)
{
    const int sw = source.width();
    const int sh = source.height();
    const int tw = target.width();
    const int th = target.height();
    // Target column x averages the source columns from columnStart[x] up to, not including,
    // columnStart[x + 1]. Ten columns shrunk to four give the edges 0, 2, 5, 7, 10. The 64-bit
    // product keeps wide images from overflowing.
    std::vector<int> columnStart(static_cast<std::size_t>(tw) + 1);
    for (int x = 0; x <= tw; ++x)
        columnStart[std::size_t(x)] = int(qint64(x) * sw / tw);
    // 32 bits have room for about 16.8 million source pixels of value 255 per target pixel.
    std::vector<quint32> sums(static_cast<std::size_t>(tw));
    QImage result(target, QImage::Format_Grayscale8);
    for (int y = 0; y < th; ++y) {
        const int rowFrom = int(qint64(y) * sh / th);
        const int rowTo = int(qint64(y + 1) * sh / th);
        std::fill(sums.begin(), sums.end(), 0u);
        for (int row = rowFrom; row < rowTo; ++row) {
            const uchar* line = source.constScanLine(row);
            for (int x = 0; x < tw; ++x) {
                quint32 sum = 0;
                for (int c = columnStart[std::size_t(x)]; c < columnStart[std::size_t(x) + 1]; ++c)
                    sum += line[c];
                sums[std::size_t(x)] += sum;
            }
        }
        uchar* out = result.scanLine(y);
        const int rows = rowTo - rowFrom;
        for (int x = 0; x < tw; ++x) {
            // At least 1, because the target is no larger than the source on either side; an
            // enlargement would divide by zero here.
            const quint32 count = quint32(rows * (columnStart[std::size_t(x) + 1] - columnStart[std::size_t(x)]));
            // Adding half the count rounds to nearest: sum 10 over 4 pixels gives (10 + 2) / 4 =
            // 3.
            out[x] = uchar((sums[std::size_t(x)] + count / 2) / count);
        }
    }
    return result;
}

QImage ScaleThumbnail(const QImage& image, const QSize& box)
{
    // A very flat image would scale to nothing: 10000 x 10 in a 96 x 96 box gives height 0, raised
    // to 1.
    const QSize target = image.size().scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    if (image.format() == QImage::Format_Grayscale8 && target.width() <= image.width()
        && target.height() <= image.height())
        return ShrinkGray8(image, target).convertToFormat(QImage::Format_RGB32);
    // Colour images and enlargements take this way. Both ways end in RGB32, so stored thumbnails
    // share one format.
    return image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
}

// Runs on a worker thread: decodes one thumbnail, touches no widget.
QImage DecodeThumbnail(const QString& path, int frame, const QImage& source, const QSize& box,
                       const std::atomic_bool* cancel, bool* ok)
{
    // Used as it is for an item without a path; otherwise the decoded file replaces it.
    QImage image = source;
    if (!path.isEmpty()) {
        PixelBitmap bitmap;
        ImageParams params;
        ImageLoader::Options options;
        options.mode = ImageLoader::Mode::Display;
        options.frame = frame;
        options.cancel = cancel;
        if (!ImageLoader::Load(path, &bitmap, &params, options) || bitmap.IsEmpty()) {
            *ok = false;
            return QImage();
        }
        image = bitmap.ToQImage();
    }
    // Also catches a null image handed to SetImages, which then shows as failed.
    if (image.isNull()) {
        *ok = false;
        return QImage();
    }
    *ok = true;
    return ScaleThumbnail(image, box);
}

} // namespace

ThumbList::ThumbList(QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_cancel(std::make_shared<std::atomic_bool>(false))
    , m_import(std::make_shared<DecoderClient::Import>())
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // paintEvent fills the whole exposed area itself, so Qt need not erase it first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Half the threads the machine offers, between 1 and 4: 6 give 3, 16 give 4, and 1 gives 0,
    // raised to 1.
    m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
}

// Workers hold a bare pointer to this list, so it must wait for them. Setting the flag and
// emptying the queue first keeps that wait short.
ThumbList::~ThumbList()
{
    m_cancel->store(true);
    m_pool.clear();
    m_pool.waitForDone();
}

void ThumbList::Reset()
{
    // Decoders of the old contents stop at their next check; their results
    // carry the old generation and are dropped.
    m_cancel->store(true);
    m_pool.clear();
    // A new flag instead of lowering the old one, which the old workers share and must go on
    // seeing as set.
    m_cancel = std::make_shared<std::atomic_bool>(false);
    m_import = std::make_shared<DecoderClient::Import>();
    ++m_generation;
    // Cancelled workers do not lower the count, and late results are rejected by generation before
    // they could, so it starts from zero.
    m_inFlight = 0;
    m_items.clear();
    const bool hadSelection = m_selected != -1;
    m_selected = -1;
    // The items are gone by now, so a scroll event from this finds nothing to decode.
    verticalScrollBar()->setValue(0);
    if (hadSelection)
        emit SelectionChanged(-1);
}

void ThumbList::SetDecodeThreads(int count)
{
    m_pool.setMaxThreadCount(std::max(1, count));
    // A higher thread count raises the limit of requests, so more can start right away.
    ScheduleDecodes();
}

void ThumbList::SetFiles(const QStringList& paths)
{
    Reset();
    m_items.reserve(std::size_t(paths.size()));
    for (const QString& path : paths) {
        Item item;
        item.path = path;
        m_items.push_back(std::move(item));
    }
    Relayout();
}

// A count below 1 means the frames are to be counted first; the function then calls itself with
// the result.
void ThumbList::SetFileFrames(const QString& path, int frameCount)
{
    Reset();
    if (frameCount < 1) {
        // The frames are counted from the header, read on a worker; the list
        // stays empty until it came (and drops it when it changed meanwhile).
        const int generation = m_generation;
        const std::shared_ptr<DecoderClient::Import> import = m_import;
        BackgroundTask::Run(
            this,
            [path, import] {
                const DecoderClient::Import::Scope scope(*import);
                ImageParams params;
                // An unreadable header counts as one frame, so the file still gets a cell.
                return ImageLoader::ReadDicomHeader(path, nullptr, &params) ? std::max(1, params.frameCount) : 1;
            },
            [this, path, generation](TaskResult<int> counted) {
                if (generation != m_generation)
                    return;
                // The count is at least 1 here, so this call fills the list directly and does not
                // count again.
                SetFileFrames(path, counted.ok ? counted.value : 1);
                emit FramesCounted();
            });
        Relayout();
        return;
    }
    m_items.reserve(std::size_t(frameCount));
    for (int frame = 0; frame < frameCount; ++frame) {
        Item item;
        item.path = path;
        item.frame = frame;
        m_items.push_back(std::move(item));
    }
    Relayout();
}

void ThumbList::SetImages(const QList<QImage>& images)
{
    Reset();
    m_items.reserve(std::size_t(images.size()));
    for (const QImage& image : images) {
        Item item;
        // QImage shares its pixels, so this copies no image data.
        item.source = image;
        m_items.push_back(std::move(item));
    }
    Relayout();
}

void ThumbList::Clear()
{
    Reset();
    Relayout();
}

QString ThumbList::FileName(int index) const
{
    return index >= 0 && index < Count() ? m_items[std::size_t(index)].path : QString();
}

// An index outside the list gives -1, since 0 is a valid frame.
int ThumbList::Frame(int index) const
{
    return index >= 0 && index < Count() ? m_items[std::size_t(index)].frame : -1;
}

void ThumbList::SetThumbnailSize(const QSize& size)
{
    const QSize bounded = size.expandedTo(QSize(8, 8));
    if (bounded == m_thumbSize)
        return;
    m_thumbSize = bounded;
    Relayout();
}

void ThumbList::SetZoom(int percent)
{
    percent = std::clamp(percent, kMinZoom, kMaxZoom);
    if (percent == m_zoom)
        return;
    m_zoom = percent;
    Relayout();
}

QSize ThumbList::ThumbnailBox() const
{
    // Small sizes could round to zero: 8 pixels at 10 percent is 0, raised to 1.
    return QSize(std::max(1, m_thumbSize.width() * m_zoom / 100), std::max(1, m_thumbSize.height() * m_zoom / 100));
}

void ThumbList::SetBackgroundColor(const QColor& color)
{
    m_background = color;
    viewport()->update();
}

void ThumbList::SetSelectionColor(const QColor& color)
{
    m_selectionColor = color;
    viewport()->update();
}

// Selecting from code emits no SelectionChanged, unlike a click, and does not scroll. An index
// outside the list clears the selection.
void ThumbList::SetSelectedIndex(int index)
{
    if (index < -1 || index >= Count())
        index = -1;
    if (index == m_selected)
        return;
    m_selected = index;
    viewport()->update();
}

QImage ThumbList::Thumbnail(int index) const
{
    return index >= 0 && index < Count() ? m_items[std::size_t(index)].thumbnail : QImage();
}

bool ThumbList::IsDecoded(int index) const
{
    return index >= 0 && index < Count() && !m_items[std::size_t(index)].thumbnail.isNull();
}

bool ThumbList::DecodeFailed(int index) const
{
    return index >= 0 && index < Count() && m_items[std::size_t(index)].failed;
}

QSize ThumbList::CellSize() const
{
    return ThumbnailBox() + QSize(2 * kPadding, 2 * kPadding);
}

int ThumbList::Columns() const
{
    const int cell = CellSize().width() + kSpacing;
    // One spacing is the left margin; each column brings its own after it. Cells of 106 in a 500
    // pixel viewport give (500 - 4) / 110 = 4 columns. A viewport narrower than a cell still has
    // one.
    return std::max(1, (viewport()->width() - kSpacing) / cell);
}

// The cell in viewport coordinates, scroll position applied. With 4 columns and cells of 106,
// index 5 is column 1 of row 1, at x = 4 + 110 = 114.
QRect ThumbList::ItemRect(int index) const
{
    if (index < 0 || index >= Count())
        return QRect();
    const QSize cell = CellSize();
    const int columns = Columns();
    const int x = kSpacing + (index % columns) * (cell.width() + kSpacing);
    const int y = kSpacing + (index / columns) * (cell.height() + kSpacing) - verticalScrollBar()->value();
    return QRect(QPoint(x, y), cell);
}

// The inverse of ItemRect; the gaps, the free strip at the right and the places after the last
// item give -1.
int ThumbList::IndexAt(const QPoint& point) const
{
    const QSize cell = CellSize();
    const int columns = Columns();
    const int px = point.x() - kSpacing;
    const int py = point.y() + verticalScrollBar()->value() - kSpacing;
    // Division rounds towards zero, so a small negative value would otherwise pass for the first
    // row or column.
    if (px < 0 || py < 0)
        return -1;
    const int column = px / (cell.width() + kSpacing);
    const int row = py / (cell.height() + kSpacing);
    if (column >= columns || px % (cell.width() + kSpacing) >= cell.width()
        || py % (cell.height() + kSpacing) >= cell.height())
        return -1;
    const int index = row * columns + column;
    return index < Count() ? index : -1;
}

// Scrolls by the least amount that shows the cell and its spacing.
void ThumbList::EnsureVisible(int index)
{
    const QRect r = ItemRect(index);
    if (r.isNull())
        return;
    QScrollBar* bar = verticalScrollBar();
    if (r.top() < 0)
        bar->setValue(bar->value() + r.top() - kSpacing);
    else if (r.bottom() >= viewport()->height())
        bar->setValue(bar->value() + r.bottom() - viewport()->height() + 1 + kSpacing);
}

void ThumbList::Relayout()
{
    // Rounds up: 9 items in 4 columns give (9 + 3) / 4 = 3 rows.
    const int rows = (Count() + Columns() - 1) / Columns();
    const int content = kSpacing + rows * (CellSize().height() + kSpacing);
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(0, content - viewport()->height()));
    bar->setPageStep(std::max(1, viewport()->height()));
    bar->setSingleStep(std::max(1, CellSize().height() / 4));
    viewport()->update();
    ScheduleDecodes();
}

bool ThumbList::NeedsDecode(const Item& item) const
{
    // An item already on its way is not asked for twice, and a failed one is not tried again until
    // the contents are replaced.
    if (item.requested || item.failed)
        return false;
    if (item.thumbnail.isNull())
        return true;
    // Shrinking reuses the decoded thumbnail; growing past it decodes anew.
    const QSize box = ThumbnailBox();
    // Both sides must have grown: a thumbnail for 100 x 100 is decoded again for 150 x 150, but
    // only rescaled for 150 x 100.
    return item.decodedBox.width() < box.width() && item.decodedBox.height() < box.height();
}

void ThumbList::ScheduleDecodes()
{
    // Twice the thread count keeps the workers fed yet the queue short, so cells scrolled into
    // view need not wait behind a long backlog.
    const int limit = 2 * m_pool.maxThreadCount();
    if (m_inFlight >= limit || m_items.empty())
        return;
    // Visible cells first, then everything else in order.
    const int columns = Columns();
    const int rowHeight = CellSize().height() + kSpacing;
    const int firstRow = std::max(0, (verticalScrollBar()->value() - kSpacing) / rowHeight);
    const int lastRow = (verticalScrollBar()->value() + viewport()->height()) / rowHeight;
    const int first = std::min(Count(), firstRow * columns);
    const int last = std::min(Count(), (lastRow + 1) * columns);
    for (int i = first; i < last && m_inFlight < limit; ++i) {
        if (NeedsDecode(m_items[std::size_t(i)]))
            Request(i);
    }
    // Passes the visible cells again, but those just requested are turned down by NeedsDecode.
    // OnDecoded calls back here, so the whole list is decoded in time.
    for (int i = 0; i < Count() && m_inFlight < limit; ++i) {
        if (NeedsDecode(m_items[std::size_t(i)]))
            Request(i);
    }
}

void ThumbList::Request(int index)
{
    Item& item = m_items[std::size_t(index)];
    item.requested = true;
    ++m_inFlight;
    const int generation = m_generation;
    // Copies for the worker, because m_items may be replaced while it runs.
    const QString path = item.path;
    const int frame = item.frame;
    const QImage source = item.source;
    const QSize box = ThumbnailBox();
    const std::shared_ptr<std::atomic_bool> cancel = m_cancel;
    const std::shared_ptr<DecoderClient::Import> import = m_import;
    m_pool.start(QRunnable::create([this, generation, index, path, frame, source, box, cancel, import] {
        // Work queued before a Reset ends here without decoding.
        if (cancel->load())
            return;
        const DecoderClient::Import::Scope scope(*import);
        bool ok = false;
        const QImage image = DecodeThumbnail(path, frame, source, box, cancel.get(), &ok);
        if (cancel->load())
            return;
        // Queued: the list takes the image on its own thread; a list that is
        // destroyed first waits for this worker and drops the call.
        QMetaObject::invokeMethod(
            this, [this, generation, index, image, ok, box] { OnDecoded(generation, index, image, ok, box); },
            Qt::QueuedConnection);
    }));
}

void ThumbList::OnDecoded(int generation, int index, const QImage& image, bool ok, const QSize& box)
{
    // Must come before the count is lowered: a result for old contents is not part of the current
    // count.
    if (generation != m_generation || index < 0 || index >= Count())
        return;
    --m_inFlight;
    Item& item = m_items[std::size_t(index)];
    item.requested = false;
    if (ok) {
        item.thumbnail = image;
        // The box at the time of the request. If the list was enlarged meanwhile, NeedsDecode sees
        // it is too small and the call below asks again.
        item.decodedBox = box;
    } else {
        item.failed = true;
    }
    viewport()->update(ItemRect(index));
    // Sent for a failed item as well; DecodeFailed tells the two apart.
    emit ThumbnailReady(index);
    ScheduleDecodes();
}

void ThumbList::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    painter.fillRect(event->rect(), m_background);
    if (m_items.empty())
        return;
    const int columns = Columns();
    const int rowHeight = CellSize().height() + kSpacing;
    // Limits the work to the rows that meet the exposed area, however long the list is.
    const int firstRow = std::max(0, (verticalScrollBar()->value() + event->rect().top() - kSpacing) / rowHeight);
    const int lastRow = (verticalScrollBar()->value() + event->rect().bottom()) / rowHeight;
    const int first = std::min(Count(), firstRow * columns);
    const int last = std::min(Count(), (lastRow + 1) * columns);
    const QSize box = ThumbnailBox();
    const QColor cellColor = m_background.lighter(125);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = first; i < last; ++i) {
        const Item& item = m_items[std::size_t(i)];
        const QRect cell = ItemRect(i);
        painter.fillRect(cell, m_background.darker(115));
        const QRect boxRect(cell.topLeft() + QPoint(kPadding, kPadding), box);
        if (!item.thumbnail.isNull()) {
            // Fits the stored picture to the current box, so after zooming in the old thumbnail is
            // stretched until the new one arrives.
            const QSize size = item.thumbnail.size().scaled(box, Qt::KeepAspectRatio);
            const QRect target(boxRect.x() + (box.width() - size.width()) / 2,
                               boxRect.y() + (box.height() - size.height()) / 2, size.width(), size.height());
            painter.drawImage(target, item.thumbnail);
        } else if (item.failed) {
            // A failed item shows a cross; one still waiting shows a plain block half the box wide
            // and high.
            painter.setPen(QPen(cellColor, 1));
            painter.drawLine(boxRect.topLeft(), boxRect.bottomRight());
            painter.drawLine(boxRect.topRight(), boxRect.bottomLeft());
        } else {
            painter.fillRect(boxRect.adjusted(box.width() / 4, box.height() / 4, -box.width() / 4, -box.height() / 4),
                             cellColor);
        }
        if (i == m_selected) {
            painter.setPen(QPen(m_selectionColor, 2));
            painter.setBrush(Qt::NoBrush);
            // Moved in by one pixel, the two pixel pen stays inside the cell and within its
            // padding of 3, clear of the thumbnail.
            painter.drawRect(QRectF(cell).adjusted(1, 1, -1, -1));
        }
    }
}

void ThumbList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The width sets the number of columns, and a larger viewport may show cells not yet decoded.
    Relayout();
}

void ThumbList::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const int index = IndexAt(event->position().toPoint());
    // A click beside the cells gives -1 and so clears the selection. Clicking the selected cell
    // again sends no signal.
    if (index != m_selected) {
        m_selected = index;
        viewport()->update();
        emit SelectionChanged(index);
    }
    event->accept();
}

void ThumbList::scrollContentsBy(int, int)
{
    viewport()->update();
    // Lets the cells now in view take the next free places ahead of the rest.
    ScheduleDecodes();
}
