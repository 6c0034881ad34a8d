#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

// Poppler's work on a user's PDF, on bytes only: page sizes, a page as a
// picture, text search. It runs inside the decoder helper (and in the fuzz
// target); the program reaches it through PdfDecoderClient.
class PdfRenderEngine {
public:
    // Page sizes in points. False when the document cannot be opened, needs
    // a password, has no pages, or has a page below one point on a side.
    static bool PageSizes(const QByteArray& pdf, QList<QSizeF>* sizes);

    // The page at `dpi`, lowered where the picture would pass ImageLimits
    // (PdfRenderLimits); null when the page is missing or unusable.
    static QImage RenderPage(const QByteArray& pdf, int index, double dpi);

    // Every page's matches of `term`, ignoring case, in page points.
    static QList<QList<QRectF>> Search(const QByteArray& pdf, const QString& term);

    // The document's creation date; invalid when it has none or does not open.
    static QDateTime CreationDate(const QByteArray& pdf);
};
