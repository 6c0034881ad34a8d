#pragma once

// Small PDF documents made by the imaging tests.

// qpdf's own pointer type is not used here.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace pdffixtures {

// A document of one page per width (points), each page labelled, so the order
// of pages shows in their widths.
inline QByteArray MakePdf(const QList<int>& widths)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QSizeF(widths.first(), 300), QPageSize::Point));
    QPainter painter(&writer);
    for (qsizetype i = 0; i < widths.size(); ++i) {
        if (i > 0) {
            writer.setPageSize(QPageSize(QSizeF(widths[i], 300), QPageSize::Point));
            writer.newPage();
        }
        painter.drawText(QPointF(20, 40), QStringLiteral("page %1").arg(widths[i]));
    }
    painter.end();
    return buffer.data();
}

// The same document encrypted by qpdf with the given user password.
inline QByteArray Encrypted(const QByteArray& pdf, const char* userPassword)
{
    QPDF document;
    document.processMemoryFile("plain", pdf.constData(), std::size_t(pdf.size()), "");
    QPDFWriter writer(document);
    writer.setOutputMemory();
    writer.setR6EncryptionParameters(userPassword, "owner-secret", true, true, true, true, true, true, qpdf_r3p_full, true);
    writer.write();
    const auto buffer = writer.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

// A document written by hand from its objects (numbered from 1; object 1
// is the catalog), with a correct cross-reference table.
inline QByteArray HandWrittenPdf(const QList<QByteArray>& objects)
{
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

inline QByteArray StreamObject(const QByteArray& content)
{
    return "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream";
}

// A one-page document written by hand, so the MediaBox can be any numbers
// ("0 0 0.5 842"); the page draws a black bar across its middle.
inline QByteArray MediaBoxPdf(const QByteArray& mediaBox)
{
    return HandWrittenPdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [" + mediaBox + "] /Contents 4 0 R >>",
        StreamObject("0 g 0 0 1000 10 re f\n"),
    });
}

// A 200 x 100 pt page with "HHH" in black 60 pt Helvetica, not embedded (a
// standard font the reader must take from the system), its baseline at
// y = 30 pt from x = 20 pt: the glyphs cover about x 20..140, y 30..73
// (PDF units, origin bottom left).
inline QByteArray StandardFontTextPdf()
{
    return HandWrittenPdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R"
        " /Resources << /Font << /F1 5 0 R >> >> >>",
        StreamObject("0 g BT /F1 60 Tf 20 30 Td (HHH) Tj ET\n"),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    });
}

} // namespace pdffixtures
