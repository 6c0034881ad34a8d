// libFuzzer target: bytes as a user's PDF through the document page's path
// (normalise, page count, creation date, merge, page sizes, render, search) on the same
// request handlers the decoder helper runs, here in-process. Built only with
// -DTERVAN_BUILD_FUZZ=ON (clang).

#include "imaging/io/ImageLimits.h"
#include "imaging/pdf/PdfDecodeMessages.h"

#include <QDataStream>
#include <QGuiApplication>
#include <QIODevice>
#include <QList>
#include <QSizeF>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace {

using PdfDecodeMessages::Decode;
using PdfDecodeMessages::Encode;
using PdfDecodeMessages::Kind;

QByteArray Call(Kind kind, const QByteArray& body)
{
    const QByteArray reply = PdfDecodeMessages::Handle(std::uint32_t(kind), body);
    if (reply.isEmpty())
        __builtin_trap(); // every well-formed request gets an answer
    return reply;
}

// A small valid document to merge with.
QByteArray Partner()
{
    return QByteArray("%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                      "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
                      "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>\nendobj\n"
                      "trailer\n<< /Root 1 0 R >>\n%%EOF\n");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "imaging_pdf_fuzzer";
        static char* argv[] = { name, nullptr };
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    // Import: normalised once, then counted and merged both ways.
    bool ok = false;
    QString error;
    QString technical;
    QByteArray pdf;
    if (!Decode(Call(Kind::Normalise, Encode(input)), ok, error, technical, pdf))
        __builtin_trap();
    if (!ok && error.isEmpty())
        __builtin_trap(); // a refusal always says why
    const QByteArray document = ok ? pdf : input;
    qint32 count = -1;
    Decode(Call(Kind::PageCount, Encode(document)), count, error);
    Call(Kind::CreationDate, Encode(input));
    if (ok) {
        QByteArray merged;
        Decode(Call(Kind::Insert, Encode(Partner(), document, qint32(0))), ok, error, technical, merged);
        Decode(Call(Kind::Insert, Encode(document, Partner(), qint32(INT_MAX))), ok, error, technical, merged);
        Call(Kind::HasAcroForm, Encode(document));
    }

    // Display: page sizes, a few pages small and one at the width the page asks for.
    QList<QSizeF> sizes;
    bool opened = false;
    Decode(Call(Kind::PageSizes, Encode(document)), opened, sizes);
    if (!opened)
        return 0;
    for (qsizetype i = 0; i < std::min<qsizetype>(sizes.size(), 3); ++i) {
        const double dpi = i == 0 ? 72.0 * 200 / sizes[i].width() : 9.0;
        qint32 width = 0, height = 0, bytesPerLine = 0, format = 0;
        QByteArray pixels;
        Decode(Call(Kind::RenderPage, Encode(document, qint32(i), dpi)), width, height, bytesPerLine, format, pixels);
        if (width > 0 && !ImageLimits::Fits(std::uint64_t(width), std::uint64_t(height), 4))
            __builtin_trap();
    }
    Call(Kind::Search, Encode(document, QStringLiteral("a")));
    return 0;
}
