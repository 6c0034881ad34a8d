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

} // namespace pdffixtures
