#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A report layout in the program's own XML format:
//
//   <report paper="A4" margin="10">
//     <page>
//       <text x y w h [font] [size] [bold] [underline] [align=left|right] [wrap]>…[name]…</text>
//       <picture name x y w h/>   <frame x y w h/>   <line x1 y1 x2 y2/>
//     </page>
//   </report>
//
// Positions and sizes are millimetres from the top left corner of the
// printable area (A4 portrait less the margin). Texts in square brackets are
// placeholders filled at rendering time; a text is clipped to its box.
class ReportTemplate {
public:
    struct Object {
        enum class Kind { Text, Picture, Frame, Line };
        Kind kind = Kind::Text;
        double x = 0, y = 0, w = 0, h = 0; // a line runs from (x, y) to (x + w, y + h)
        QString text;                     // text content, or the picture's name
        QString font = QStringLiteral("Arial");
        double size = 10;                 // points
        bool bold = false;
        bool underline = false;
        bool alignRight = false;
        bool wrap = false;
    };
    struct Page {
        QList<Object> objects;
    };

    // False, with a reason, for a document that is not a well-formed report
    // or has no page; the template is then empty.
    bool Load(const QByteArray& xml, QString* errorText = nullptr);
    bool IsEmpty() const { return m_pages.isEmpty(); }

    double PaperWidthMm() const { return 210.0; }
    double PaperHeightMm() const { return 297.0; }
    double MarginMm() const { return m_margin; }
    const QList<Page>& Pages() const { return m_pages; }

    // The picture objects' names, in page order.
    QStringList PictureNames() const;

private:
    QList<Page> m_pages;
    double m_margin = 10.0;
};
