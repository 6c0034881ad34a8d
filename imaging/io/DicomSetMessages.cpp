#include "imaging/io/DicomSetMessages.h"

#include "imaging/io/ImageDecodeMessages.h"

#include <QDataStream>
#include <QIODevice>

namespace {

bool ReadCode(qint32 code, ImagingResult* result)
{
    if (code < int(ImagingCode::Ok) || code > int(ImagingCode::Empty))
        return false;
    result->code = ImagingCode(code);
    return true;
}

} // namespace

QByteArray DicomSetReadRequest::ToBytes() const
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << wholeSet << withParams;
    return body;
}

bool DicomSetReadRequest::FromBytes(const QByteArray& body)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    in >> wholeSet >> withParams;
    return in.status() == QDataStream::Ok;
}

QByteArray DicomSetReadReply::ToBytes() const
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << qint32(result.code) << result.detail << params << tags;
    return body;
}

bool DicomSetReadReply::FromBytes(const QByteArray& body)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    qint32 code = 0;
    in >> code >> result.detail >> params >> tags;
    return in.status() == QDataStream::Ok && ReadCode(code, &result);
}

QByteArray DicomWriteRequest::ToBytes() const
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << qint32(operation) << tags << transferSyntax << displayValues;
    return body;
}

bool DicomWriteRequest::FromBytes(const QByteArray& body)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    qint32 op = 0;
    in >> op >> tags >> transferSyntax >> displayValues;
    if (in.status() != QDataStream::Ok || op < 1 || op > 3)
        return false;
    operation = Operation(op);
    return true;
}

QByteArray DicomWriteReply::ToBytes() const
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << qint32(result.code) << result.detail << quint64(size) << pixelsEncoded;
    return body;
}

bool DicomWriteReply::FromBytes(const QByteArray& body)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    qint32 code = 0;
    quint64 bytes = 0;
    in >> code >> result.detail >> bytes >> pixelsEncoded;
    size = bytes;
    return in.status() == QDataStream::Ok && ReadCode(code, &result);
}
