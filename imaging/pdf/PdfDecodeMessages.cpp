/*
 * Serves one decoder request: Handle decodes the body that belongs to the request kind, runs the
 * matching engine call on the document bytes and encodes the answer in the order in which the
 * client reads it back. Kinds 20 to 24 go to PdfPagesEngine, 25 to 28 to PdfRenderEngine. No state
 * is kept between requests, so each body carries its whole document.
 */
#include "imaging/pdf/PdfDecodeMessages.h"

#include "imaging/pdf/PdfPagesEngine.h"
#include "imaging/pdf/PdfRenderEngine.h"

#include <QDataStream>
#include <QDateTime>
#include <QIODevice>
#include <QImage>

namespace PdfDecodeMessages {

namespace {

// Sends an empty array in place of the output when the result failed; the client in turn rejects a
// success that has no bytes.
QByteArray ResultReply(const PdfPages::Result& result, const QByteArray& out)
{
    return Encode(result.ok, result.errorText, result.technical, result.ok ? out : QByteArray());
}

} // namespace

QByteArray Handle(std::uint32_t kind, const QByteArray& body)
{
    QByteArray pdf;
    // The cast accepts any number; one without a case leaves the switch and gets the empty reply
    // at the end.
    switch (Kind(kind)) {
    case Kind::Insert: {
        QByteArray source;
        qint32 index = 0;
        if (!Decode(body, pdf, source, index))
            return QByteArray();
        QByteArray merged;
        const PdfPages::Result result = PdfPagesEngine::Insert(pdf, source, index, &merged);
        return ResultReply(result, merged);
    }
    case Kind::DeletePages: {
        QList<qint32> pages;
        if (!Decode(body, pdf, pages))
            return QByteArray();
        QByteArray out;
        // Page numbers travel as qint32 to fix their width in the stream and become int for the
        // engine.
        const PdfPages::Result result = PdfPagesEngine::DeletePages(pdf, QList<int>(pages.begin(), pages.end()), &out);
        return ResultReply(result, out);
    }
    case Kind::PageCount: {
        if (!Decode(body, pdf))
            return QByteArray();
        QString error;
        const qint32 count = PdfPagesEngine::PageCount(pdf, &error);
        return Encode(count, error);
    }
    case Kind::HasAcroForm:
        if (!Decode(body, pdf))
            return QByteArray();
        return Encode(PdfPagesEngine::HasAcroForm(pdf));
    case Kind::Normalise: {
        if (!Decode(body, pdf))
            return QByteArray();
        QByteArray out;
        const PdfPages::Result result = PdfPagesEngine::Normalise(pdf, &out);
        return ResultReply(result, out);
    }
    case Kind::PageSizes: {
        if (!Decode(body, pdf))
            return QByteArray();
        QList<QSizeF> sizes;
        const bool ok = PdfRenderEngine::PageSizes(pdf, &sizes);
        return Encode(ok, sizes);
    }
    case Kind::RenderPage: {
        qint32 index = 0;
        double dpi = 0;
        if (!Decode(body, pdf, index, dpi))
            return QByteArray();
        QImage image = PdfRenderEngine::RenderPage(pdf, index, dpi);
        // The client accepts just these two 32-bit formats. A null image skips the conversion and
        // goes out as 0 x 0 without pixels, which the client turns into a null QImage.
        if (!image.isNull() && image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_RGB32)
            image = image.convertToFormat(QImage::Format_ARGB32);
        // fromRawData copies nothing, so image must stay alive and unchanged until Encode has
        // written the pixels.
        const QByteArray pixels = image.isNull()
            ? QByteArray()
            : QByteArray::fromRawData(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        return Encode(qint32(image.width()), qint32(image.height()), qint32(image.bytesPerLine()),
                      qint32(image.format()), pixels);
    }
    case Kind::CreationDate:
        if (!Decode(body, pdf))
            return QByteArray();
        return Encode(PdfRenderEngine::CreationDate(pdf));
    case Kind::Search: {
        QString term;
        if (!Decode(body, pdf, term))
            return QByteArray();
        return Encode(PdfRenderEngine::Search(pdf, term));
    }
    }
    return QByteArray();
}

} // namespace PdfDecodeMessages
