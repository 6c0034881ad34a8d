/*
 * Opens PDF bytes with Poppler and answers one request per call: page sizes, one page as a
 * picture, text matches or the creation date. No document outlives its call, so the bytes are
 * parsed anew each time. Sizes, pictures and searches share one opening step that turns away
 * locked and pageless documents.
 */
#include "imaging/pdf/PdfRenderEngine.h"

#include "imaging/pdf/PdfRenderLimits.h"

#include <poppler-qt6.h>

#include <memory>

namespace {

std::unique_ptr<Poppler::Document> Open(const QByteArray& pdf)
{
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
    // A document that needs a password still loads but stays locked, so a non-null pointer alone
    // does not make it readable.
    if (!document || document->isLocked() || document->numPages() < 1)
        return nullptr;
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    return document;
}

} // namespace

bool PdfRenderEngine::PageSizes(const QByteArray& pdf, QList<QSizeF>* sizes)
{
    sizes->clear();
    const std::unique_ptr<Poppler::Document> document = Open(pdf);
    if (!document)
        return false;
    // Sizes gather in a local list, so a damaged page further on leaves the caller an empty list,
    // not a partial one.
    QList<QSizeF> found;
    for (int i = 0; i < document->numPages(); ++i) {
        const std::unique_ptr<Poppler::Page> page = document->page(i);
        // A page Poppler cannot build counts as A4 in points, which keeps list positions equal to
        // page indexes.
        const QSizeF size = page ? page->pageSizeF() : QSizeF(595, 842);
        // A page below one point cannot be shown at any width: damaged.
        if (!PdfRenderLimits::IsUsablePageSize(size))
            return false;
        found.append(size);
    }
    *sizes = found;
    return true;
}

QImage PdfRenderEngine::RenderPage(const QByteArray& pdf, int index, double dpi)
{
    const std::unique_ptr<Poppler::Document> document = Open(pdf);
    if (!document || index < 0 || index >= document->numPages())
        return QImage();
    const std::unique_ptr<Poppler::Page> page = document->page(index);
    if (!page)
        return QImage();
    const double capped = PdfRenderLimits::CappedDpi(page->pageSizeF(), dpi);
    if (capped <= 0)
        return QImage();
    return page->renderToImage(capped, capped);
}

QList<QList<QRectF>> PdfRenderEngine::Search(const QByteArray& pdf, const QString& term)
{
    QList<QList<QRectF>> matches;
    const std::unique_ptr<Poppler::Document> document = Open(pdf);
    if (!document || term.isEmpty())
        return matches;
    for (int i = 0; i < document->numPages(); ++i) {
        const std::unique_ptr<Poppler::Page> page = document->page(i);
        // A page that cannot be built adds an empty list, so entry i stays page i's.
        matches.append(page ? page->search(term, Poppler::Page::IgnoreCase) : QList<QRectF>());
    }
    return matches;
}

QDateTime PdfRenderEngine::CreationDate(const QByteArray& pdf)
{
    // Not through Open, because a document without pages can still carry a date.
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
    if (!document || document->isLocked())
        return QDateTime();
    return document->creationDate();
}
