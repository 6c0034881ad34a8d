/*
 * Shows one thumbnail per page of the attached view and keeps both in step: a loaded document
 * rebuilds the list, a page change selects its row, and a click scrolls the view. A rebuild first
 * adds empty rows, then renders the pages in one background task and sets the icons together when
 * it ends. A generation number, raised at each rebuild, drops the results of an earlier one.
 */
#include "imaging/view/PdfThumbnailList.h"

#include "foundation/core/BackgroundTask.h"
#include "imaging/io/DecoderClient.h"

#include "imaging/view/PdfDocumentView.h"

#include <QSignalBlocker>

namespace {
constexpr int ThumbWidth = 96;
}

PdfThumbnailList::PdfThumbnailList(QWidget* parent) : QListWidget(parent)
{
    setViewMode(QListView::IconMode);
    setFlow(QListView::TopToBottom);
    setWrapping(false);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIconSize(QSize(ThumbWidth, ThumbWidth * 142 / 100));
    setSpacing(6);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("QListWidget { background: #333333; border: none; }"
                                 "QListWidget::item:selected { background: #5a5a5a; border: 2px solid #e0e0e0; }"));
}

void PdfThumbnailList::Attach(PdfDocumentView* view)
{
    if (m_view)
        disconnect(m_view, nullptr, this, nullptr);
    m_view = view;
    if (!view)
        return;
    connect(view, &PdfDocumentView::documentLoaded, this, &PdfThumbnailList::Rebuild);
    connect(view, &PdfDocumentView::currentPageChanged, this, [this](int page) {
        // The selection follows the view here, so the list's own change signals are held back.
        // Page -1 selects nothing and has no item to scroll to.
        const QSignalBlocker blocker(this);
        setCurrentRow(page);
        if (QListWidgetItem* item = this->item(page))
            scrollToItem(item);
    });
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (m_view)
            m_view->ScrollToPage(row(item));
    });
    // The view may already show a document, whose documentLoaded has passed.
    Rebuild();
}

void PdfThumbnailList::Rebuild()
{
    clear();
    ++m_generation;
    if (!m_view)
        return;
    const qreal ratio = devicePixelRatioF();
    const QByteArray pdf = m_view->Document();
    const QList<QSizeF> sizes = m_view->PageSizes();
    // Device pixels: 96 at ratio 1.5 is 144.
    const int width = int(ThumbWidth * ratio);
    for (int i = 0; i < sizes.size(); ++i) {
        auto* item = new QListWidgetItem(QString(), this);
        // A square placeholder until the height of the rendered page is known.
        item->setSizeHint(QSize(ThumbWidth + 12, ThumbWidth + 12));
    }
    {
        const QSignalBlocker blocker(this);
        setCurrentRow(m_view->CurrentPage());
    }
    if (sizes.isEmpty())
        return;
    // The helper renders the pages on a worker; the list fills when they came.
    const int generation = m_generation;
    BackgroundTask::Run(
        this,
        [pdf, sizes, width] {
            DecoderClient::Import import;
            const DecoderClient::Import::Scope scope(import);
            QList<QImage> images;
            // A page that fails still adds its null image, so positions in the list match the
            // rows.
            for (int i = 0; i < sizes.size(); ++i)
                images << PdfDocumentView::RenderPageOf(pdf, i, sizes[i], width);
            return images;
        },
        [this, generation, ratio](TaskResult<QList<QImage>> rendered) {
            if (generation != m_generation || !rendered.ok)
                return;
            for (int i = 0; i < count() && i < rendered.value.size(); ++i) {
                QImage image = rendered.value[i];
                image.setDevicePixelRatio(ratio);
                item(i)->setIcon(QIcon(QPixmap::fromImage(image)));
                // The picture's height is in device pixels: 204 at ratio 1.5 is 136, plus 12 for
                // the margin.
                item(i)->setSizeHint(QSize(ThumbWidth + 12, int(image.height() / ratio) + 12));
            }
            emit ThumbnailsRendered();
        });
}
