/*
 * Turns the decode request and its reply into byte arrays and back with QDataStream. Writer and
 * reader list the fields in the same order and set the same stream version, so a field added on
 * one side must be added at the same place on the other. The ImageParams operators serve the
 * parameters nested in the reply, whose tags travel separately as a byte array.
 */
#include "imaging/io/ImageDecodeMessages.h"

#include "imaging/io/DecoderDetailCatalogue.h"

#include <QDataStream>
#include <QIODevice>

QDataStream& operator<<(QDataStream& out, const ImageParams& p)
{
    return out << p.format << p.isDicom << qint32(p.width) << qint32(p.height) << qint32(p.samplesPerPixel)
               << qint32(p.bitsPerSample) << p.isSigned << qint32(p.frameCount) << qint32(p.frameIndex)
               << p.photometric << p.windowWidth << p.windowCenter << p.rescaleIntercept << p.rescaleSlope
               << p.signedOffset << qint32(p.tiffPhotometric);
}

QDataStream& operator>>(QDataStream& in, ImageParams& p)
{
    // The stream carries fixed 32-bit integers, so they are read into qint32 and then copied to
    // the int fields. Errors are left to the caller, which checks the stream's status.
    qint32 width = 0, height = 0, samples = 0, bits = 0, frames = 0, index = 0, tiff = -1;
    in >> p.format >> p.isDicom >> width >> height >> samples >> bits >> p.isSigned >> frames >> index
        >> p.photometric >> p.windowWidth >> p.windowCenter >> p.rescaleIntercept >> p.rescaleSlope >> p.signedOffset
        >> tiff;
    p.width = width;
    p.height = height;
    p.samplesPerPixel = samples;
    p.bitsPerSample = bits;
    p.frameCount = frames;
    p.frameIndex = index;
    p.tiffPhotometric = tiff;
    return in;
}

QByteArray ImageDecodeRequest::ToBytes() const
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << path << hasBytes << bytes << nameHint << qint32(mode) << qint32(frame) << autoOrient;
    return body;
}

bool ImageDecodeRequest::FromBytes(const QByteArray& body)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    qint32 m = 0, f = 0;
    in >> path >> hasBytes >> bytes >> nameHint >> m >> f >> autoOrient;
    mode = m;
    frame = f;
    // The fields are already overwritten here, so after a false return the request must not be
    // used.
    return in.status() == QDataStream::Ok;
}

QByteArray ImageDecodeReply::ToBytes() const
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    // Only a catalogue number crosses for the detail; one outside it goes to the log.
    const qint32 detailId = DecoderDetailCatalogue::IdOf(result.detail);
    // Detail text without a catalogue number would be lost, so it joins the log: "a" and "b"
    // become "a; b".
    QString log = technical;
    if (detailId == 0 && !result.detail.isEmpty())
        log += (log.isEmpty() ? QString() : QStringLiteral("; ")) + result.detail;
    out << qint32(result.code) << detailId << log << params << qint32(width) << qint32(height) << qint32(channels)
        << qint32(bitCount) << tags;
    return body;
}

bool ImageDecodeReply::FromBytes(const QByteArray& body)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    qint32 code = 0, detailId = 0, w = 0, h = 0, c = 0, b = 0;
    in >> code >> detailId >> technical >> params >> w >> h >> c >> b >> tags;
    // Checked while still an integer, so that no number outside Ok to Empty is cast to ImagingCode
    // below.
    if (in.status() != QDataStream::Ok || code < int(ImagingCode::Ok) || code > int(ImagingCode::Empty))
        return false;
    result.detail = DecoderDetailCatalogue::Text(detailId);
    // The helper's own words reach the log only, as one line of bounded length.
    technical = technical.left(1024);
    for (QChar& ch : technical)
        if (ch.category() == QChar::Other_Control)
            ch = u'?';
    result.code = ImagingCode(code);
    width = w;
    height = h;
    channels = c;
    bitCount = b;
    return true;
}
