#include "imaging/view/PdfThumbnailList.h"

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
        const QSignalBlocker blocker(this);
        setCurrentRow(page);
        if (QListWidgetItem* item = this->item(page))
            scrollToItem(item);
    });
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (m_view)
            m_view->ScrollToPage(row(item));
    });
    Rebuild();
}

void PdfThumbnailList::Rebuild()
{
    clear();
    if (!m_view)
        return;
    const qreal ratio = devicePixelRatioF();
    for (int i = 0; i < m_view->PageCount(); ++i) {
        QImage image = m_view->RenderPage(i, int(ThumbWidth * ratio));
        image.setDevicePixelRatio(ratio);
        auto* item = new QListWidgetItem(QIcon(QPixmap::fromImage(image)), QString(), this);
        item->setSizeHint(QSize(ThumbWidth + 12, int(image.height() / ratio) + 12));
    }
    const QSignalBlocker blocker(this);
    setCurrentRow(m_view->CurrentPage());
}
