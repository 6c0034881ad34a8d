#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

#include <cstdint>

// Bodies of the decoder helper's PDF requests and the helper's side of them:
// Handle turns a request body into a reply body with PdfPagesEngine and
// PdfRenderEngine. Bodies are QDataStream (Qt_6_4) data; a body that does
// not parse gets an empty reply, which the client takes as a damaged
// document. Used by the helper, by the fuzz target in-process, and encoded
// and decoded by PdfDecoderClient.
namespace PdfDecodeMessages {

enum class Kind : std::uint32_t {
    Insert = 20,      // target, source, index -> ok, errorText, technical, merged
    DeletePages = 21, // target, pages -> ok, errorText, technical, out
    PageCount = 22,   // pdf -> count, errorText
    HasAcroForm = 23, // pdf -> bool
    Normalise = 24,   // pdf -> ok, errorText, technical, out
    PageSizes = 25,   // pdf -> ok, sizes
    RenderPage = 26,  // pdf, index, dpi -> width, height, bytesPerLine, format, pixels
    Search = 27,      // pdf, term -> matches per page
    CreationDate = 28, // pdf -> QDateTime (invalid when none)
};

constexpr std::uint32_t FirstKind = 20;
constexpr std::uint32_t LastKind = 28;

// Request and reply bodies, both sides alike.
template <typename... Values>
QByteArray Encode(const Values&... values)
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    (out << ... << values);
    return body;
}

template <typename... Values>
bool Decode(const QByteArray& body, Values&... values)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    (in >> ... >> values);
    return in.status() == QDataStream::Ok;
}

// The reply body for a request; empty for an unknown kind or a body that
// does not parse.
QByteArray Handle(std::uint32_t kind, const QByteArray& body);

} // namespace PdfDecodeMessages
