#include "imaging/decoder/TPrintRichViewToPDF.h"

#include <QAbstractTextDocumentLayout>
#include <QIODevice>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPalette>
#include <QPdfWriter>
#include <QTextDocument>

#include <algorithm>

bool TPrintRichViewToPDF::PrintToPDF(QIODevice* target, QTextDocument& document, const QMarginsF& marginsMm, bool pdfA)
{
    if (!target || !target->isWritable())
        return false;
    QPdfWriter writer(target);
    writer.setCreator(QStringLiteral("Tervan"));
    writer.setPdfVersion(pdfA ? QPagedPaintDevice::PdfVersion_A1b : QPagedPaintDevice::PdfVersion_1_4);
    if (!writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, marginsMm,
            QPageLayout::Millimeter)))
        return false;

    // Laid out in the writer's own units and paginated to the printable area.
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    layout->setPaintDevice(&writer);
    const QSizeF page(writer.width(), writer.height());
    document.setPageSize(page);

    bool printed = false;
    QPainter painter;
    if (painter.begin(&writer)) {
        printed = true;
        const int pages = std::max(1, document.pageCount());
        for (int i = 0; i < pages && printed; ++i) {
            if (i > 0)
                printed = writer.newPage();
            const QRectF body(0, i * page.height(), page.width(), page.height());
            painter.save();
            painter.translate(0, -body.top());
            painter.setClipRect(body);
            // A line starting exactly at the next page's top belongs there:
            // drawn here it would be clipped from view but stay in the text.
            QAbstractTextDocumentLayout::PaintContext context;
            context.clip = body.adjusted(0, 0, 0, -1);
            context.palette.setColor(QPalette::Text, Qt::black);
            layout->draw(&painter, context);
            painter.restore();
        }
        printed = painter.end() && printed;
    }
    layout->setPaintDevice(nullptr);
    return printed;
}
