#pragma once

#include <QByteArray>
#include <QList>
#include <QMarginsF>
#include <QSizeF>
#include <QString>
#include <QStringList>

// Bodies of the layout process's requests (DecoderRequestKind LayoutParseHtml,
// LayoutPrintHtml, LayoutPrintText; see DocumentLayoutClient.h). The layout
// process has no files: the program sends the document's text, the style
// sheets and the pictures it allows, and gets the PDF back in a sealed memfd.
namespace DocumentLayout {

// A4 with 20 mm margins for HTML; for text the column is 184 mm wide, 2 mm in
// from the left margin of 10 mm, and starts 5 mm below the top margin.
constexpr QMarginsF HtmlMarginsMm(20.0, 20.0, 20.0, 20.0);
constexpr QMarginsF TextMarginsMm(12.0, 15.0, 14.0, 10.0);
constexpr QSizeF A4Mm(210.0, 297.0);
// Sizes in HTML are CSS pixels (1/96 inch); pictures are kept at 300 dpi of
// the place they are printed in.
constexpr double CssDpi = 96.0;
constexpr double PictureDpi = 300.0;
// The printable area of an HTML page in CSS pixels: no picture is placed larger.
QSizeF HtmlPageCss();
// Where a picture goes, in CSS pixels: the size the document gives it (0: not
// given; one side given keeps the picture's proportions), else its natural
// size; never larger than the printable area (shrunk in proportion).
QSizeF PlaceOf(QSizeF given, QSizeF natural);

// A request or reply may name at most this many resources, each of bounded length.
constexpr int MaxResources = 4096;
constexpr int MaxNameChars = 4096;

struct StyleSheet {
    QString name; // as the document names it
    QString text;
};

// Parse the HTML (with the style sheets sent so far) and keep the document for LayoutPrintHtml.
struct ParseRequest {
    QString html;
    QList<StyleSheet> styleSheets;

    QByteArray ToBytes() const;
    bool FromBytes(const QByteArray& body);
};

// What the document asks for: style sheets not sent yet, and each picture
// name with the size the document gives it (0: none given).
struct ParseReply {
    struct Picture {
        QString name;
        double width = 0;
        double height = 0;
    };
    QStringList missingStyleSheets;
    QList<Picture> pictures;

    QByteArray ToBytes() const;
    bool FromBytes(const QByteArray& body);
};

// One decoded picture: 32-bit pixels, rows packed; QImage::Format_RGB32 when
// opaque (printed as JPEG), else Format_ARGB32_Premultiplied.
struct PictureData {
    qint32 width = 0;
    qint32 height = 0;
    bool opaque = true;
    QByteArray pixels;
};

// The pictures for the parsed document, each file once, and where each
// picture name goes: which picture and at what size (CSS pixels).
struct PrintHtmlRequest {
    struct Use {
        QString name;
        qint32 picture = -1; // -1: left out (a blank place)
        // The picture's natural size in CSS pixels (its pixels at 96 dpi before any scaling).
        double width = 0;
        double height = 0;
    };
    QList<PictureData> pictures;
    QList<Use> uses;

    QByteArray ToBytes() const;
    bool FromBytes(const QByteArray& body);
};

struct PrintTextRequest {
    QString text;

    QByteArray ToBytes() const;
    bool FromBytes(const QByteArray& body);
};

// The reply of both print kinds; the PDF's bytes are the memfd's first `size`.
struct PdfReply {
    bool printed = false;
    quint64 size = 0;

    QByteArray ToBytes() const;
    bool FromBytes(const QByteArray& body);
};

} // namespace DocumentLayout
