#pragma once

#include "imaging/io/DecoderClient.h"

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>

#include <memory>
#include <utility>

// A PDF shown page under page in a scrolling view. Poppler reads the
// document in the decoder helper (PdfDecoderClient). Only the visible pages
// are rendered, at the zoom, the screen's logical DPI and its device-pixel
// ratio. The wheel scrolls; Ctrl + wheel zooms and keeps the point under
// the mouse (forward enlarges). A search marks its match and scrolls to it.
class PdfDocumentView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit PdfDocumentView(QWidget* parent = nullptr);
    ~PdfDocumentView() override;

    // Opens the document with an empty password; false leaves the view empty
    // (also for a damaged page below one point on a side).
    bool LoadFromData(const QByteArray& pdf);
    // The same with the page sizes PdfDecoderClient::PageSizes gave for these
    // bytes (a worker asked already): the view need not ask the helper again.
    bool LoadFromData(const QByteArray& pdf, const QList<QSizeF>& sizes);
    void Clear();

    int PageCount() const { return m_pageSizes.size(); }
    // The document shown and its pages' sizes in points (for a worker that renders them).
    QByteArray Document() const { return m_pdf; }
    QList<QSizeF> PageSizes() const { return m_pageSizes; }
    // The page at the middle of the viewport; -1 when empty.
    int CurrentPage() const;
    void ScrollToPage(int index);

    double Zoom() const { return m_zoom; }
    void SetZoom(double zoom);
    // Changes the zoom and keeps the document point under `viewportPos` there.
    void ZoomAt(double zoom, const QPoint& viewportPos);

    // The same term as last time (compared case-sensitively) goes on to the
    // next match, wrapping after the last page; another term starts a new
    // search, ignoring case, from the current page. False when nothing matches.
    bool Search(const QString& term);
    int MatchPage() const { return m_matchPage; }
    QRectF MatchRect() const { return m_matchRect; } // page points

    // A page as an image `width` pixels wide (for thumbnails), narrower when
    // that would pass ImageLimits; null when missing.
    QImage RenderPage(int index, int width) const;
    // The same from the file's bytes and the page's size in points (from
    // PdfDecoderClient::PageSizes): touches no view, so a worker may call it.
    static QImage RenderPageOf(const QByteArray& pdf, int index, const QSizeF& pageSize, int width);

    // Geometry in content pixels (scroll position not applied).
    QRectF PageRect(int index) const;
    // A viewport point as (page, point on the page in points); page -1 outside.
    std::pair<int, QPointF> PagePointAt(const QPoint& viewportPos) const;

    static constexpr double MinZoom = 0.1;
    static constexpr double MaxZoom = 8.0;

signals:
    void documentLoaded(int pageCount);
    void currentPageChanged(int page);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    double PixelsPerPoint() const;
    void Relayout();
    void UpdateScrollBars();
    QImage RenderedPage(int index);
    void KeepRendered(int index, const QImage& image);
    void ScrollToMatch();
    void NotifyCurrentPage();

    QByteArray m_pdf;
    QList<QSizeF> m_pageSizes; // points
    QList<QRectF> m_pageRects; // content pixels at the zoom
    QSize m_contentSize;
    double m_zoom = 1.0;
    QHash<int, QImage> m_cache; // rendered at the current zoom
    // A large document's pages are rendered on a worker (each render sends the
    // whole file to the decoder helper); the page shows white until it comes.
    QHash<int, double> m_pendingRenders; // page -> resolution asked for
    quint64 m_documentSerial = 0;        // results for an earlier document are dropped
    // The document shown is one import: its page renders share helpers that serve no other.
    std::shared_ptr<DecoderClient::Import> m_import;
    QString m_lastTerm;
    QString m_searchedTerm;            // m_matches are for it
    QList<QList<QRectF>> m_matches;    // per page
    int m_matchPage = -1;
    int m_matchIndex = -1;
    QRectF m_matchRect;
    int m_lastCurrentPage = -1;

    static constexpr int PageGap = 8;
};
