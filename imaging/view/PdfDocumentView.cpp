/*
 * Lays the pages of a PDF out in one column of content pixels, paints those that meet the exposed
 * area and converts between viewport pixels and page points. Loading, zooming and resizing go
 * through Relayout, which rebuilds the page rectangles, empties the picture cache and resets the
 * scroll ranges. Painting takes a page's picture from the cache or starts a background render and
 * shows white; the finished render is cached and asks for another paint. A document serial and the
 * resolution asked for decide whether a late result still counts. Search keeps the matches of one
 * term and steps through them.
 */
#include "imaging/view/PdfDocumentView.h"

#include "foundation/core/BackgroundTask.h"

#include <optional>
#include "imaging/pdf/PdfDecoderClient.h"
#include "imaging/pdf/PdfRenderLimits.h"

#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

PdfDocumentView::PdfDocumentView(QWidget* parent) : QAbstractScrollArea(parent)
{
    viewport()->setAutoFillBackground(true);
    QPalette pal = viewport()->palette();
    pal.setColor(QPalette::Window, QColor(0x33, 0x33, 0x33));
    viewport()->setPalette(pal);
    verticalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setSingleStep(20);
}

PdfDocumentView::~PdfDocumentView() = default;

bool PdfDocumentView::LoadFromData(const QByteArray& pdf)
{
    // Asked on a worker; the window goes on painting meanwhile.
    const auto read = BackgroundTask::RunAndWait([pdf] {
        QList<QSizeF> sizes;
        // A failed query becomes an empty list, so it ends in the same branch below as a task that
        // failed.
        return PdfDecoderClient::PageSizes(pdf, &sizes) ? sizes : QList<QSizeF>();
    });
    if (!read.ok || read.value.isEmpty()) {
        Clear();
        return false;
    }
    return LoadFromData(pdf, read.value);
}

bool PdfDocumentView::LoadFromData(const QByteArray& pdf, const QList<QSizeF>& sizes)
{
    // Clearing first raises the document serial, so renders still running for the old document are
    // dropped when they arrive.
    Clear();
    if (sizes.isEmpty())
        return false;
    m_pdf = pdf;
    m_pageSizes = sizes;
    // Must exist before the first paint, because the render worker dereferences it. Workers of the
    // old document hold their own reference to the old one.
    m_import = std::make_shared<DecoderClient::Import>();
    Relayout();
    // Listeners hear of the document before its current page, so a page list can build its rows
    // before one is selected.
    emit documentLoaded(PageCount());
    NotifyCurrentPage();
    return true;
}

void PdfDocumentView::Clear()
{
    m_pdf.clear();
    m_pendingRenders.clear();
    ++m_documentSerial;
    m_pageSizes.clear();
    m_pageRects.clear();
    m_cache.clear();
    m_lastTerm.clear();
    m_searchedTerm.clear();
    m_matches.clear();
    m_matchPage = m_matchIndex = -1;
    m_matchRect = QRectF();
    // With -1 here, page 0 of the next document counts as a change and is announced even if the
    // old document also stood on page 0.
    m_lastCurrentPage = -1;
    Relayout();
}

double PdfDocumentView::PixelsPerPoint() const
{
    // A point is 1/72 inch: zoom 1.5 at 96 dpi gives 1.5 * 96 / 72 = 2 pixels per point.
    return m_zoom * logicalDpiX() / 72.0;
}

// Places the pages for the current zoom and viewport width. With a 1000 pixel viewport and pages
// of 612 x 792 points at 4/3 pixels per point, a page is 816 x 1056 pixels, its left edge is (1000
// - 816) / 2 = 92, and the first two tops are 8 and 8 + 1056 + 8 = 1072.
void PdfDocumentView::Relayout()
{
    // The pictures may be for another zoom. m_pendingRenders stays, so a render whose resolution
    // still fits after a mere resize is not asked for twice.
    m_cache.clear();
    m_pageRects.clear();
    const double k = PixelsPerPoint();
    double width = 0;
    for (const QSizeF& size : m_pageSizes)
        width = std::max(width, size.width() * k);
    // At least the viewport's width, so narrow pages are centred; wider ones keep a gap on both
    // sides and scroll.
    const double contentWidth = std::max(width + 2 * PageGap, double(viewport()->width()));
    double y = PageGap;
    for (const QSizeF& size : m_pageSizes) {
        const QSizeF pixels(std::round(size.width() * k), std::round(size.height() * k));
        m_pageRects.append(QRectF(std::round((contentWidth - pixels.width()) / 2), y, pixels.width(), pixels.height()));
        y += pixels.height() + PageGap;
    }
    m_contentSize = QSize(int(std::ceil(contentWidth)), int(std::ceil(y)));
    UpdateScrollBars();
    viewport()->update();
}

void PdfDocumentView::UpdateScrollBars()
{
    const QSize view = viewport()->size();
    horizontalScrollBar()->setPageStep(view.width());
    verticalScrollBar()->setPageStep(view.height());
    horizontalScrollBar()->setRange(0, std::max(0, m_contentSize.width() - view.width()));
    verticalScrollBar()->setRange(0, std::max(0, m_contentSize.height() - view.height()));
}

QRectF PdfDocumentView::PageRect(int index) const
{
    return index >= 0 && index < m_pageRects.size() ? m_pageRects[index] : QRectF();
}

int PdfDocumentView::CurrentPage() const
{
    if (m_pageRects.isEmpty())
        return -1;
    // The middle of the viewport decides, and the gap below a page belongs to that page. If page 0
    // spans 8 to 1064 and the viewport is 600 high, scroll value 700 probes 1000 (page 0) and 800
    // probes 1100 (page 1).
    const double probe = verticalScrollBar()->value() + viewport()->height() / 2.0;
    for (int i = 0; i < m_pageRects.size(); ++i) {
        if (probe < m_pageRects[i].bottom() + PageGap)
            return i;
    }
    return m_pageRects.size() - 1;
}

void PdfDocumentView::ScrollToPage(int index)
{
    if (index < 0 || index >= m_pageRects.size())
        return;
    // Leaves the gap visible above the page. The scroll bar clamps the value, so a page near the
    // end may stop below the viewport's top.
    verticalScrollBar()->setValue(int(m_pageRects[index].top()) - PageGap);
    NotifyCurrentPage();
}

void PdfDocumentView::SetZoom(double zoom)
{
    ZoomAt(zoom, QPoint(viewport()->width() / 2, viewport()->height() / 2));
}

std::pair<int, QPointF> PdfDocumentView::PagePointAt(const QPoint& viewportPos) const
{
    const QPointF content(viewportPos.x() + horizontalScrollBar()->value(), viewportPos.y() + verticalScrollBar()->value());
    const double k = PixelsPerPoint();
    for (int i = 0; i < m_pageRects.size(); ++i) {
        const QRectF& r = m_pageRects[i];
        // Only the height picks the page, with the gap split between its neighbours, so the point
        // may lie beside, above or below the page. The last page takes whatever is left; -1 comes
        // back only without pages.
        if (content.y() < r.bottom() + PageGap / 2.0 || i == m_pageRects.size() - 1)
            return { i, QPointF((content.x() - r.left()) / k, (content.y() - r.top()) / k) };
    }
    return { -1, QPointF() };
}

void PdfDocumentView::ZoomAt(double zoom, const QPoint& viewportPos)
{
    zoom = std::clamp(zoom, MinZoom, MaxZoom);
    if (std::abs(zoom - m_zoom) < 1e-9)
        return;
    // Read before m_zoom changes, since the conversion to points needs the old scale and the old
    // rectangles.
    const auto [page, point] = PagePointAt(viewportPos);
    m_zoom = zoom;
    Relayout();
    if (page >= 0) {
        const double k = PixelsPerPoint();
        const QRectF& r = m_pageRects[page];
        // Solves for the scroll value that puts the point back: page left 92, point 100, scale 2
        // and mouse at 50 give 92 + 200 - 50 = 242. At the ends of the range the bar clamps it and
        // the point shifts.
        horizontalScrollBar()->setValue(int(std::lround(r.left() + point.x() * k - viewportPos.x())));
        verticalScrollBar()->setValue(int(std::lround(r.top() + point.y() * k - viewportPos.y())));
    }
    NotifyCurrentPage();
}

QImage PdfDocumentView::RenderPageOf(const QByteArray& pdf, int index, const QSizeF& pageSize, int width)
{
    if (index < 0 || width < 1)
        return QImage();
    const double dpi = PdfRenderLimits::DpiForWidth(pageSize, width);
    if (dpi <= 0)
        return QImage();
    return PdfDecoderClient::RenderPage(pdf, index, dpi);
}

// Renders in the calling thread and bypasses the cache, so the caller waits for the helper.
QImage PdfDocumentView::RenderPage(int index, int width) const
{
    if (m_pdf.isEmpty() || index < 0 || index >= m_pageSizes.size() || width < 1)
        return QImage();
    const double dpi = PdfRenderLimits::DpiForWidth(m_pageSizes[index], width);
    if (dpi <= 0)
        return QImage();
    return PdfDecoderClient::RenderPage(m_pdf, index, dpi);
}

// Returns at once: the cached picture, or a null image while a render is under way.
QImage PdfDocumentView::RenderedPage(int index)
{
    // A failed render is cached as a null image, so it is found here and not asked for again at
    // every paint.
    const auto it = m_cache.constFind(index);
    if (it != m_cache.constEnd())
        return *it;
    if (m_pdf.isEmpty())
        return QImage();
    const double ratio = devicePixelRatioF();
    // A huge page at a high zoom is drawn from a smaller picture, scaled up.
    const double wanted = PixelsPerPoint() * 72.0 * ratio;
    const double dpi = PdfRenderLimits::CappedDpi(m_pageSizes.value(index), wanted);
    // A capped picture gets a lower pixel ratio, so its logical size stays that of the page: ratio
    // 2 with 200 dpi instead of 400 gives 2 * 200 / 400 = 1.
    const double pictureRatio = dpi > 0 ? ratio * dpi / wanted : ratio;
    // Rendered by the helper, asked on a worker: the paint shows the page
    // once it came.
    if (dpi > 0) {
        const auto pending = m_pendingRenders.constFind(index);
        // One request per page and resolution. Asking for another resolution overwrites the entry,
        // which makes the older result stale.
        if (pending == m_pendingRenders.constEnd() || *pending != dpi) {
            m_pendingRenders.insert(index, dpi);
            const QByteArray pdf = m_pdf;
            const quint64 serial = m_documentSerial;
            BackgroundTask::Run(
                this,
                [pdf, index, dpi, import = m_import] {
                    const DecoderClient::Import::Scope scope(*import);
                    return PdfDecoderClient::RenderPage(pdf, index, dpi);
                },
                [this, index, dpi, serial, pictureRatio](TaskResult<QImage> result) {
                    // A missing entry reads as 0, which cannot equal dpi here, so it counts as
                    // stale too.
                    if (serial != m_documentSerial || m_pendingRenders.value(index) != dpi)
                        return; // another document, or a newer request for the page
                    // Removed before the zoom check, otherwise a return to this resolution would
                    // find the request pending and wait for nothing.
                    m_pendingRenders.remove(index);
                    const double wantedNow = PixelsPerPoint() * 72.0 * devicePixelRatioF();
                    if (PdfRenderLimits::CappedDpi(m_pageSizes.value(index), wantedNow) != dpi)
                        return; // zoomed meanwhile: the next paint asks again
                    QImage image = result.ok ? result.value : QImage();
                    if (!image.isNull())
                        image.setDevicePixelRatio(pictureRatio);
                    KeepRendered(index, image);
                    viewport()->update();
                });
        }
        return QImage();
    }
    KeepRendered(index, QImage());
    return QImage();
}

void PdfDocumentView::KeepRendered(int index, const QImage& image)
{
    // Keep only the pages near the viewport.
    if (m_cache.size() > 8)
        m_cache.clear();
    m_cache.insert(index, image);
}

void PdfDocumentView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QPoint offset(horizontalScrollBar()->value(), verticalScrollBar()->value());
    // The exposed area in content pixels, the coordinates of m_pageRects.
    const QRect visible = event->rect().translated(offset);
    for (int i = 0; i < m_pageRects.size(); ++i) {
        const QRectF& r = m_pageRects[i];
        if (!r.intersects(visible))
            continue;
        const QRectF target = r.translated(-offset);
        const QImage image = RenderedPage(i);
        painter.fillRect(target, Qt::white);
        if (!image.isNull())
            painter.drawImage(target, image);
        // The match is kept in page points, so it follows zoom and scroll without a new search.
        // The fill is translucent to leave the text readable.
        if (i == m_matchPage && !m_matchRect.isEmpty()) {
            const double k = PixelsPerPoint();
            const QRectF mark(target.left() + m_matchRect.left() * k, target.top() + m_matchRect.top() * k,
                              m_matchRect.width() * k, m_matchRect.height() * k);
            painter.fillRect(mark, QColor(255, 200, 0, 110));
            painter.setPen(QColor(230, 140, 0));
            painter.drawRect(mark);
        }
    }
}

void PdfDocumentView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    const int page = CurrentPage();
    Relayout();
    // A view at the very top stays there; another one goes to the start of its page, not to the
    // exact offset it had.
    if (page >= 0 && verticalScrollBar()->value() > 0)
        ScrollToPage(page);
}

void PdfDocumentView::scrollContentsBy(int, int)
{
    // The paint reads the offset from the scroll bars, so a repaint is enough to move the
    // contents.
    viewport()->update();
    NotifyCurrentPage();
}

void PdfDocumentView::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        const int delta = event->angleDelta().y();
        // One step per event whatever the size of the delta; a step forward and one back cancel
        // out, 1.0 to 1.2 to 1.0, unless a limit cuts one short.
        if (delta != 0)
            ZoomAt(delta > 0 ? m_zoom * 1.2 : m_zoom / 1.2, event->position().toPoint());
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void PdfDocumentView::NotifyCurrentPage()
{
    const int page = CurrentPage();
    if (page != m_lastCurrentPage) {
        m_lastCurrentPage = page;
        emit currentPageChanged(page);
    }
}

bool PdfDocumentView::Search(const QString& term)
{
    if (m_pdf.isEmpty() || term.isEmpty())
        return false;
    const int pages = PageCount();
    // One pass over the document per term, ignoring case.
    if (term != m_searchedTerm) {
        const QByteArray pdf = m_pdf;
        const auto found = BackgroundTask::RunAndWait([pdf, term] { return PdfDecoderClient::Search(pdf, term); });
        m_matches = found.ok ? found.value : QList<QList<QRectF>>();
        m_searchedTerm = term;
    }
    // An index past the end yields an empty list, which covers the empty m_matches of a failed
    // search.
    auto matchesOn = [&](int index) { return m_matches.value(index); };

    if (term == m_lastTerm && m_matchPage >= 0) {
        const QList<QRectF> current = matchesOn(m_matchPage);
        if (m_matchIndex + 1 < current.size()) {
            ++m_matchIndex;
            m_matchRect = current[m_matchIndex];
            ScrollToMatch();
            return true;
        }
        // Runs up to and including pages, so the last step comes back to the starting page and a
        // lone match is found again: from page 1 of 3 it visits 2, 0, 1.
        for (int step = 1; step <= pages; ++step) {
            const int index = (m_matchPage + step) % pages;
            const QList<QRectF> found = matchesOn(index);
            if (!found.isEmpty()) {
                m_matchPage = index;
                m_matchIndex = 0;
                m_matchRect = found.first();
                ScrollToMatch();
                return true;
            }
        }
        return false;
    }

    m_lastTerm = term;
    m_matchPage = m_matchIndex = -1;
    m_matchRect = QRectF();
    const int start = std::max(0, CurrentPage());
    // Step 0 is the current page itself. The same term without a match also comes here, but reuses
    // the stored result.
    for (int step = 0; step < pages; ++step) {
        const int index = (start + step) % pages;
        const QList<QRectF> found = matchesOn(index);
        if (!found.isEmpty()) {
            m_matchPage = index;
            m_matchIndex = 0;
            m_matchRect = found.first();
            ScrollToMatch();
            return true;
        }
    }
    // Takes away the mark of the previous term.
    viewport()->update();
    return false;
}

void PdfDocumentView::ScrollToMatch()
{
    const QRectF page = PageRect(m_matchPage);
    if (page.isEmpty())
        return;
    const double k = PixelsPerPoint();
    const QRectF mark(page.left() + m_matchRect.left() * k, page.top() + m_matchRect.top() * k, m_matchRect.width() * k,
                      m_matchRect.height() * k);
    const int top = verticalScrollBar()->value();
    const int height = viewport()->height();
    // Scrolls only when the match is not wholly in view, and then centres it: centre 2000 in a 600
    // pixel viewport gives 1700.
    if (mark.top() < top || mark.bottom() > top + height)
        verticalScrollBar()->setValue(int(mark.center().y() - height / 2.0));
    const int left = horizontalScrollBar()->value();
    const int width = viewport()->width();
    if (mark.left() < left || mark.right() > left + width)
        horizontalScrollBar()->setValue(int(mark.center().x() - width / 2.0));
    NotifyCurrentPage();
    // Needed even without scrolling, because the mark itself has moved.
    viewport()->update();
}
