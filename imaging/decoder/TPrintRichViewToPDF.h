#pragma once

#include <QMarginsF>

class QIODevice;
class QTextDocument;

// Prints a rich-text document page by page into a new PDF: A4 portrait, the
// given margins in millimetres, fonts embedded, optionally PDF/A-1b. The
// document is laid out for the PDF's own resolution and paginated to the
// printable area; each page shows exactly its own lines.
class TPrintRichViewToPDF {
public:
    virtual ~TPrintRichViewToPDF() = default;

    // Writes the PDF to the open device. False when nothing could be printed.
    bool PrintToPDF(QIODevice* target, QTextDocument& document, const QMarginsF& marginsMm, bool pdfA);
};
