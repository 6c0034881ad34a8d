/*
 * Sends PDF work to the decoder helper and checks what comes back before a caller sees it. Each
 * public method encodes its arguments, passes them through Call and decodes the reply with the
 * types and order that PdfDecodeMessages::Handle writes. The calls that return a document share
 * ResultCall, which also filters the helper's error sentence. Failures come back as a
 * damaged-document result, -1, false or an empty value, depending on the return type.
 */
#include "imaging/pdf/PdfDecoderClient.h"

#include "imaging/io/DecoderClient.h"
#include "imaging/pdf/PdfDecodeMessages.h"

#include <QDataStream>
#include <QDebug>
#include <QIODevice>

#include <cstring>

namespace {

using PdfDecodeMessages::Decode;
using PdfDecodeMessages::Encode;
using PdfDecodeMessages::Kind;

const QString kDamaged = QStringLiteral("Das PDF-Dokument konnte nicht gelesen werden. Die Datei ist beschädigt.");

// One request to a helper; false when it gave no usable reply (the client
// has logged a helper that died or hung).
bool Call(Kind kind, const QByteArray& body, QByteArray* reply)
{
    DecoderClient::Reply answer;
    const ImagingResult r
        = DecoderClient::Call(DecoderRequestKind(std::uint32_t(kind)), body, QStringLiteral("(PDF document)"), nullptr, &answer);
    // Handle answers an unknown kind or an unparsable body with an empty reply, while a real
    // answer has at least one byte, so an empty body counts as a failure.
    if (!r || answer.body.isEmpty()) {
        qWarning().noquote() << "PDF decoder: no usable reply to request" << std::uint32_t(kind) << r.ErrorText();
        return false;
    }
    *reply = std::move(answer.body);
    return true;
}

// The helper's sentence is shown only when it is one the program would say
// itself; anything else a helper writes is not shown.
QString OwnSentence(const QString& text)
{
    // The comparison is exact, so these texts must stay equal to the constants in
    // PdfPagesEngine.cpp; a sentence changed on one side reaches the user as kDamaged.
    static const QString known[] = {
        QStringLiteral("Das PDF-Dokument konnte nicht gelesen werden."),
        QStringLiteral("Das PDF-Dokument ist durch ein Kennwort geschützt und kann nicht geöffnet werden."),
        QStringLiteral("Das PDF-Dokument konnte nicht gespeichert werden."),
        QStringLiteral("Es wurde kein PDF-Dokument übergeben."),
    };
    for (const QString& sentence : known)
        if (text == sentence)
            return sentence;
    return kDamaged;
}

PdfPages::Result Damaged()
{
    PdfPages::Result result;
    result.errorText = kDamaged;
    return result;
}

// Common path for Insert, DeletePages and Normalise, whose replies have the same four fields.
PdfPages::Result ResultCall(Kind kind, const QByteArray& body, QByteArray* out)
{
    QByteArray reply;
    if (!Call(kind, body, &reply))
        return Damaged();
    PdfPages::Result result;
    QByteArray bytes;
    // Besides a reply that does not decode, two contradictory ones count as damaged: success
    // without document bytes, and failure without a sentence.
    if (!Decode(reply, result.ok, result.errorText, result.technical, bytes) || (result.ok && bytes.isEmpty())
        || (!result.ok && result.errorText.isEmpty()))
        return Damaged();
    // The reason is the helper's text, so its length is capped at 1024 characters and its line
    // feeds become spaces before it enters the log.
    if (!result.technical.isEmpty())
        qInfo().noquote() << "qpdf:" << result.technical.left(1024).replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (!result.ok)
        result.errorText = OwnSentence(result.errorText);
    // The caller's array is written on success only and keeps its content after a failure.
    if (result.ok)
        *out = bytes;
    return result;
}

} // namespace

PdfPages::Result PdfDecoderClient::Insert(const QByteArray& target, const QByteArray& source, int index,
                                          QByteArray* merged)
{
    return ResultCall(Kind::Insert, Encode(target, source, qint32(index)), merged);
}

PdfPages::Result PdfDecoderClient::DeletePages(const QByteArray& target, const QList<int>& pages, QByteArray* out)
{
    return ResultCall(Kind::DeletePages, Encode(target, QList<qint32>(pages.begin(), pages.end())), out);
}

int PdfDecoderClient::PageCount(const QByteArray& pdf, QString* errorText)
{
    QByteArray reply;
    qint32 count = -1;
    QString error;
    // Decode may have filled count before it failed on the text, so both values are set again
    // here.
    if (!Call(Kind::PageCount, Encode(pdf), &reply) || !Decode(reply, count, error)) {
        count = -1;
        error = kDamaged;
    }
    // errorText is touched only on failure. kDamaged is not among the known sentences, but
    // OwnSentence returns it for them all the same.
    if (count < 0 && errorText)
        *errorText = OwnSentence(error);
    return count < 0 ? -1 : count;
}

bool PdfDecoderClient::HasAcroForm(const QByteArray& pdf)
{
    QByteArray reply;
    bool has = false;
    // False also stands for a failed call, so a caller cannot tell it from a document without a
    // form.
    return Call(Kind::HasAcroForm, Encode(pdf), &reply) && Decode(reply, has) && has;
}

PdfPages::Result PdfDecoderClient::Normalise(const QByteArray& pdf, QByteArray* out)
{
    return ResultCall(Kind::Normalise, Encode(pdf), out);
}

bool PdfDecoderClient::PageSizes(const QByteArray& pdf, QList<QSizeF>* sizes)
{
    // Cleared first, so that a failed call leaves an empty list and not the sizes of an earlier
    // document.
    sizes->clear();
    QByteArray reply;
    bool ok = false;
    QList<QSizeF> found;
    if (!Call(Kind::PageSizes, Encode(pdf), &reply) || !Decode(reply, ok, found) || !ok)
        return false;
    *sizes = found;
    return true;
}

QImage PdfDecoderClient::RenderPage(const QByteArray& pdf, int index, double dpi)
{
    QByteArray reply;
    qint32 width = 0, height = 0, bytesPerLine = 0, format = 0;
    QByteArray pixels;
    if (!Call(Kind::RenderPage, Encode(pdf, qint32(index), dpi), &reply)
        || !Decode(reply, width, height, bytesPerLine, format, pixels) || width <= 0 || height <= 0)
        return QImage();
    // The reply is not trusted: its numbers must describe its pixels.
    const QImage::Format f = QImage::Format(format);
    // Padding at the end of a line is allowed, but the sizes must agree exactly: width 100 needs
    // at least 400 bytes per line, and with 448 bytes per line and 50 lines the reply must hold
    // 22400 bytes. The products are taken in 64 bits because large numbers from the reply could
    // overflow an int.
    if ((f != QImage::Format_ARGB32 && f != QImage::Format_RGB32) || bytesPerLine < 4 * qint64(width)
        || qint64(bytesPerLine) * height != pixels.size())
        return QImage();
    QImage image(width, height, f);
    if (image.isNull())
        return image;
    // Copied line by line because the new image has its own line length, which may differ from
    // bytesPerLine. The check above also keeps 4 * width within int, since bytesPerLine is at
    // least as large.
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), pixels.constData() + qint64(y) * bytesPerLine, std::size_t(4 * width));
    return image;
}

QList<QList<QRectF>> PdfDecoderClient::Search(const QByteArray& pdf, const QString& term)
{
    QByteArray reply;
    QList<QList<QRectF>> matches;
    // A failed decode may leave some matches behind; they are dropped in favour of an empty list.
    if (!Call(Kind::Search, Encode(pdf, term), &reply) || !Decode(reply, matches))
        return {};
    return matches;
}

QDateTime PdfDecoderClient::CreationDate(const QByteArray& pdf)
{
    QByteArray reply;
    QDateTime created;
    // An invalid date means either that the document has none or that the call failed.
    if (!Call(Kind::CreationDate, Encode(pdf), &reply) || !Decode(reply, created))
        return QDateTime();
    return created;
}
