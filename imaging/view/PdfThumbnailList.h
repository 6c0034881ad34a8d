#pragma once

#include <QListWidget>
#include <QPointer>

class PdfDocumentView;

// Page thumbnails of a PdfDocumentView, one under another: a click scrolls
// the view to that page; the view's current page is the selected thumbnail.
// The pages are rendered on a worker and appear when they came.
class PdfThumbnailList : public QListWidget {
    Q_OBJECT
public:
    explicit PdfThumbnailList(QWidget* parent = nullptr);
    void Attach(PdfDocumentView* view);

signals:
    void ThumbnailsRendered();

private:
    void Rebuild();

    QPointer<PdfDocumentView> m_view;
    int m_generation = 0; // renders for an earlier document are dropped
};
