/*
 * Answers three layout requests: parse HTML, print the parsed HTML, and print plain text. Both
 * print handlers lay out a QTextDocument and end in PdfOf, which prints into memory and passes the
 * PDF on as a descriptor. The parsed HTML document is the one piece of state between requests, so
 * a parse must come before its print. Unreadable requests throw, while a failed print is reported
 * in the reply.
 */
#include "imaging/decoder/DecoderHandlerRegistry.h"

#include "imaging/decoder/RestrictedHtmlDocument.h"
#include "imaging/decoder/TPrintRichViewToPDF.h"
#include "imaging/io/DocumentLayoutMessages.h"
#include "imaging/io/SharedPixels.h"

#include <QBuffer>
#include <QFont>
#include <QTextDocument>
#include <QTextOption>

#include <memory>
#include <stdexcept>

// The layout process (tervan-decoder --layout): Qt's HTML parser and text
// layout on a user's document, printed to PDF. One process per conversion:
// LayoutParseHtml keeps its document for the LayoutPrintHtml that follows.

namespace {

// Set by ParseHtml and used by PrintHtml, which throws while it is null. Another parse replaces
// it.
std::unique_ptr<RestrictedHtmlDocument> g_document;

QFont DocumentFont()
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSizeF(10.0);
    return font;
}

// If printing or the memfd fails, the reply goes out without `printed` set and with no size, so
// the caller must check that flag before using the descriptor.
DecoderHandlerRegistry::Reply PdfOf(QTextDocument& document, const QMarginsF& marginsMm, bool pdfA)
{
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    DocumentLayout::PdfReply reply;
    DecoderHandlerRegistry::Reply out;
    if (TPrintRichViewToPDF().PrintToPDF(&buffer, document, marginsMm, pdfA)) {
        buffer.close();
        out.fd = SharedPixels::Write(pdf.constData(), std::size_t(pdf.size()));
        reply.printed = out.fd >= 0;
        reply.size = reply.printed ? quint64(pdf.size()) : 0;
    }
    out.body = reply.ToBytes();
    return out;
}

DecoderHandlerRegistry::Reply ParseHtml(const QByteArray& body)
{
    DocumentLayout::ParseRequest request;
    if (!request.FromBytes(body))
        throw std::runtime_error("unreadable request");
    g_document = std::make_unique<RestrictedHtmlDocument>();
    g_document->setDocumentMargin(0);
    g_document->setDefaultFont(DocumentFont());
    // Style sheets go in before setHtml, because Qt asks the document for them while it parses.
    // What is missing is known only afterwards.
    g_document->SetStyleSheets(request.styleSheets);
    g_document->setHtml(request.html);
    DocumentLayout::ParseReply reply;
    reply.missingStyleSheets = g_document->MissingStyleSheets();
    reply.pictures = g_document->Pictures();
    // A descriptor of -1 means that the reply consists of the body alone.
    return { reply.ToBytes(), -1 };
}

DecoderHandlerRegistry::Reply PrintHtml(const QByteArray& body)
{
    DocumentLayout::PrintHtmlRequest request;
    if (!g_document || !request.FromBytes(body))
        throw std::runtime_error("unreadable request");
    g_document->SetPictures(request);
    // Frees what the request still holds before the layout starts to use memory of its own.
    request = {};
    return PdfOf(*g_document, DocumentLayout::HtmlMarginsMm, true);
}

DecoderHandlerRegistry::Reply PrintText(const QByteArray& body)
{
    DocumentLayout::PrintTextRequest request;
    if (!request.FromBytes(body))
        throw std::runtime_error("unreadable request");
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(DocumentFont());
    QTextOption option = document.defaultTextOption();
    // Breaks between words where it can, and inside a word that is wider than the line, so long
    // unbroken text does not run off the page.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    document.setPlainText(request.text);
    request = {};
    return PdfOf(document, DocumentLayout::TextMarginsMm, false);
}

} // namespace

void RegisterDocumentLayoutHandlers(DecoderHandlerRegistry& registry)
{
    registry.Add(DecoderRequestKind::LayoutParseHtml, DecoderHandlerRegistry::BodyHandler(ParseHtml));
    registry.Add(DecoderRequestKind::LayoutPrintHtml, DecoderHandlerRegistry::BodyHandler(PrintHtml));
    registry.Add(DecoderRequestKind::LayoutPrintText, DecoderHandlerRegistry::BodyHandler(PrintText));
}
