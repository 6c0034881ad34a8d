/*
 * Turns the layout requests and replies into byte arrays and back, and works out picture sizes on
 * the HTML page. Each ToBytes and its FromBytes must name the same fields in the same order, since
 * the stream carries no field names; lists are written as a count followed by their items.
 * FromBytes returns false on a short body or a value it rejects, and the object may then be partly
 * filled, so callers must drop it.
 */
#include "imaging/io/DocumentLayoutMessages.h"

#include <QDataStream>
#include <QIODevice>

#include <algorithm>
#include <cmath>

namespace DocumentLayout {

namespace {

// A stream writing a body in the protocol's version.
struct Writer : QDataStream {
    explicit Writer(QByteArray* body)
        : QDataStream(body, QIODevice::WriteOnly)
    {
        // Fixes the encoding whatever Qt version is linked. The readers set the same version;
        // changing one side alone would break the exchange.
        setVersion(QDataStream::Qt_6_4);
    }
};

// isfinite turns away NaN and infinity, which would spoil the layout arithmetic. Zero passes
// because it means that no size was given.
bool SaneSize(double v) { return std::isfinite(v) && v >= 0 && v <= 1e6; }

bool SaneName(const QString& name) { return name.size() <= MaxNameChars; }

} // namespace

QSizeF HtmlPageCss()
{
    // A millimetre is 96 / 25.4, about 3.78 CSS pixels, so the 170 x 257 mm between the margins
    // give about 642.5 x 971.3.
    const double mmToCss = CssDpi / 25.4;
    return QSizeF((A4Mm.width() - HtmlMarginsMm.left() - HtmlMarginsMm.right()) * mmToCss,
                  (A4Mm.height() - HtmlMarginsMm.top() - HtmlMarginsMm.bottom()) * mmToCss);
}

// A width of 300 without a height, for a picture of 1200 x 800, gives 300 x 200. With no size
// given, a picture of 1285 x 600 is halved to about 642.5 x 300 to fit the page width.
QSizeF PlaceOf(QSizeF given, QSizeF natural)
{
    // At least 1, so an empty picture can't cause a division by zero below.
    const double nw = std::max(1.0, natural.width());
    const double nh = std::max(1.0, natural.height());
    double w = given.width();
    double h = given.height();
    if (w <= 0 && h <= 0) {
        w = nw;
        h = nh;
    } else if (w <= 0) {
        w = h * nw / nh;
    } else if (h <= 0) {
        h = w * nh / nw;
    }
    const QSizeF page = HtmlPageCss();
    // One factor for both sides keeps the proportions, and the 1.0 in the list prevents enlarging.
    // Both w and h are above zero by now, so the divisions are defined.
    const double shrink = std::min({ 1.0, page.width() / w, page.height() / h });
    return QSizeF(w * shrink, h * shrink);
}

QByteArray ParseRequest::ToBytes() const
{
    QByteArray body;
    Writer out(&body);
    out << html << qint32(styleSheets.size());
    for (const StyleSheet& sheet : styleSheets)
        out << sheet.name << sheet.text;
    return body;
}

bool ParseRequest::FromBytes(const QByteArray& body)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    qint32 count = 0;
    in >> html >> count;
    // The count is checked before the loop, so a damaged one can't make it run for long.
    if (in.status() != QDataStream::Ok || count < 0 || count > MaxResources)
        return false;
    styleSheets.clear();
    // Stops at the first failed read. The incomplete sheet is still appended, but the final status
    // check then rejects the whole request.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        StyleSheet sheet;
        in >> sheet.name >> sheet.text;
        styleSheets.append(sheet);
    }
    return in.status() == QDataStream::Ok;
}

QByteArray ParseReply::ToBytes() const
{
    QByteArray body;
    Writer out(&body);
    out << missingStyleSheets << qint32(pictures.size());
    for (const Picture& p : pictures)
        out << p.name << p.width << p.height;
    return body;
}

// Checks each name and size as well as the counts, because the program goes on to look up
// resources by these names.
bool ParseReply::FromBytes(const QByteArray& body)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    qint32 count = 0;
    in >> missingStyleSheets >> count;
    if (in.status() != QDataStream::Ok || count < 0 || count > MaxResources
        || missingStyleSheets.size() > MaxResources)
        return false;
    for (const QString& name : missingStyleSheets)
        if (!SaneName(name))
            return false;
    pictures.clear();
    for (qint32 i = 0; i < count; ++i) {
        Picture p;
        in >> p.name >> p.width >> p.height;
        // The status is tested for each item, so a body that ends early fails at once instead of
        // adding empty pictures.
        if (in.status() != QDataStream::Ok || !SaneName(p.name) || !SaneSize(p.width) || !SaneSize(p.height))
            return false;
        pictures.append(p);
    }
    return true;
}

// Pictures go before uses, because the reader checks each use's index against the pictures it
// already has.
QByteArray PrintHtmlRequest::ToBytes() const
{
    QByteArray body;
    Writer out(&body);
    out << qint32(pictures.size());
    for (const PictureData& p : pictures)
        out << p.width << p.height << p.opaque << p.pixels;
    out << qint32(uses.size());
    for (const Use& u : uses)
        out << u.name << u.picture << u.width << u.height;
    return body;
}

bool PrintHtmlRequest::FromBytes(const QByteArray& body)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    qint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok || count < 0 || count > MaxResources)
        return false;
    pictures.clear();
    for (qint32 i = 0; i < count; ++i) {
        PictureData p;
        in >> p.width >> p.height >> p.opaque >> p.pixels;
        // Pixels are 4 bytes each with no padding between rows, so the array must match exactly:
        // 100 x 50 needs 20000 bytes. A mismatch would let the image code read past the data.
        if (in.status() != QDataStream::Ok || p.width <= 0 || p.height <= 0
            || qint64(p.width) * p.height * 4 != p.pixels.size())
            return false;
        pictures.append(p);
    }
    in >> count;
    if (in.status() != QDataStream::Ok || count < 0 || count > MaxResources)
        return false;
    uses.clear();
    for (qint32 i = 0; i < count; ++i) {
        Use u;
        in >> u.name >> u.picture >> u.width >> u.height;
        // With three pictures the index may be -1 to 2; -1 is the blank place and must not be used
        // to index the list.
        if (in.status() != QDataStream::Ok || u.picture < -1 || u.picture >= pictures.size() || !SaneSize(u.width)
            || !SaneSize(u.height))
            return false;
        uses.append(u);
    }
    return true;
}

QByteArray PrintTextRequest::ToBytes() const
{
    QByteArray body;
    Writer out(&body);
    out << text;
    return body;
}

bool PrintTextRequest::FromBytes(const QByteArray& body)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    in >> text;
    // Only the reading is checked; an empty text is accepted.
    return in.status() == QDataStream::Ok;
}

QByteArray PdfReply::ToBytes() const
{
    QByteArray body;
    Writer out(&body);
    out << printed << size;
    return body;
}

// Checks only that both fields could be read. Whether the size fits the flag and the limit is
// decided in DocumentLayoutClient::TakePdf.
bool PdfReply::FromBytes(const QByteArray& body)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    in >> printed >> size;
    return in.status() == QDataStream::Ok;
}

} // namespace DocumentLayout
