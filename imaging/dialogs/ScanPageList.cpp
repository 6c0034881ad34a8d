/*
 * Scales each page to a thumbnail on arrival and keeps only that, in cells of fixed height whose
 * position follows from the index. Painting, hit testing and scrolling share this cell arithmetic,
 * with the scroll bar's value as the offset. A click is only reported; the selection changes when
 * SetSelected is called.
 */
#include "imaging/dialogs/ScanPageList.h"

#include "foundation/ui/Colors.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace {
constexpr int kMargin = 10;
constexpr int kThumbWidth = 150;
constexpr int kThumbHeight = 150;
constexpr int kCell = kThumbHeight + kMargin;
}

ScanPageList::ScanPageList(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(kCell / 4);
    viewport()->setAutoFillBackground(false);
}

// A null page gives a null thumbnail that still takes a cell, so indexes stay in step with the
// pages; its empty rectangle is neither painted nor hit.
QImage ScanPageList::MakeThumb(const QImage& page) const
{
    if (page.isNull())
        return {};
    return page.scaled(kThumbWidth, kThumbHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void ScanPageList::Append(const QImage& page)
{
    m_thumbs.push_back(MakeThumb(page));
    // The range has to grow first: a scroll bar limits its value to its range, so EnsureVisible
    // could not reach the new last cell otherwise.
    UpdateScrollRange();
    EnsureVisible(Count() - 1); // the newest page
    viewport()->update();
}

void ScanPageList::Replace(int index, const QImage& page)
{
    if (index < 0 || index >= Count())
        return;
    m_thumbs[std::size_t(index)] = MakeThumb(page);
    viewport()->update();
}

void ScanPageList::SetSelected(int index)
{
    m_selected = (index >= 0 && index < Count()) ? index : -1;
    // An index out of range has become -1 by now, which EnsureVisible ignores.
    EnsureVisible(m_selected);
    viewport()->update();
}

void ScanPageList::EnsureVisible(int index)
{
    if (index < 0 || index >= Count())
        return;
    const int top = kMargin + index * kCell;
    // Index 2 spans 330 to 490 including the lower margin; in a viewport 400 high at position 0
    // the bar moves to 490 - 400 = 90.
    const int bottom = top + kThumbHeight + kMargin;
    QScrollBar* bar = verticalScrollBar();
    if (top < bar->value())
        bar->setValue(top - kMargin);
    else if (bottom > bar->value() + viewport()->height())
        bar->setValue(bottom - viewport()->height());
}

QRect ScanPageList::ThumbRect(int index) const
{
    if (index < 0 || index >= Count())
        return {};
    const QSize size = m_thumbs[std::size_t(index)].size();
    const int cellTop = kMargin + index * kCell - verticalScrollBar()->value();
    const int left = (viewport()->width() - size.width()) / 2;
    const int top = cellTop + (kThumbHeight - size.height()) / 2;
    return QRect(QPoint(left, top), size);
}

int ScanPageList::IndexAt(const QPoint& point) const
{
    for (int i = 0; i < Count(); ++i)
        if (ThumbRect(i).contains(point))
            return i;
    return -1;
}

int ScanPageList::ContentHeight() const
{
    return kMargin + Count() * kCell;
}

void ScanPageList::UpdateScrollRange()
{
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, ContentHeight() - viewport()->height()));
}

void ScanPageList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollRange();
    // The list grows and shrinks with the button bar: keep the selected page in sight.
    EnsureVisible(m_selected);
}

void ScanPageList::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), ColorFromCanvas(0x4D4D4D));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = 0; i < Count(); ++i) {
        const QRect r = ThumbRect(i);
        if (!r.intersects(viewport()->rect()))
            continue;
        painter.drawImage(r, m_thumbs[std::size_t(i)]);
        if (i == m_selected) {
            painter.setPen(QPen(ColorFromCanvas(0xC0C0C0), 3));
            painter.setBrush(Qt::NoBrush);
            // drawRect strokes one pixel past the right and bottom edges, so 2 there matches the 3
            // at the left and top.
            painter.drawRect(r.adjusted(-3, -3, 2, 2));
        }
    }
}

void ScanPageList::mouseReleaseEvent(QMouseEvent* event)
{
    emit clicked(IndexAt(event->position().toPoint()));
}
