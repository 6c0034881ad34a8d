/*
 * Turns a decode reply into bytes and back; both directions must keep the same field order,
 * integer widths and stream version.
 */
#include "imaging/io/PixelModuleMessages.h"

#include "imaging/io/DecoderDetailCatalogue.h"

#include <QDataStream>
#include <QIODevice>

QByteArray PixelModuleDecodeReply::ToBytes() const
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    // The detail travels as a catalogue id, and FromBytes looks its text up again.
    out << qint32(result.code) << qint32(DecoderDetailCatalogue::IdOf(result.detail)) << qint32(width)
        << qint32(height) << qint32(frames) << qint32(samples) << qint32(allocated) << qint32(stored) << isSigned << qint32(planar) << qint32(photometric)
        << quint64(size);
    return body;
}

bool PixelModuleDecodeReply::FromBytes(const QByteArray& body)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    qint32 code = 0, w = 0, h = 0, f = 0, s = 0, a = 0, st = 0, pl = 0, pi = 0;
    quint64 bytes = 0;
    qint32 detailId = 0;
    in >> code >> detailId >> w >> h >> f >> s >> a >> st >> isSigned >> pl >> pi >> bytes;
    // The status is tested once, after the last field, so a short body is refused. By then
    // isSigned has already been overwritten, while the other members keep their old values.
    if (in.status() != QDataStream::Ok || code < int(ImagingCode::Ok) || code > int(ImagingCode::Empty))
        return false;
    result.code = ImagingCode(code);
    result.detail = DecoderDetailCatalogue::Text(detailId);
    width = w;
    height = h;
    frames = f;
    samples = s;
    allocated = a;
    stored = st;
    planar = pl;
    photometric = pi;
    size = bytes;
    return true;
}
