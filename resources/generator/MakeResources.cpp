// Draws the program's own images, the waiting animation and the folder
// example PDF into resources/data. Run by resources/generator/make-resources;
// the results are committed, so the normal build does not need this program.

#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

namespace {

// Target folder, set by main before the first drawing function runs; each of them adds the slash
// and file name itself.
QString gOut;

const QColor kInk(0xE6, 0xE6, 0xE6);     // strokes on the dark screens
const QColor kAccent(0x3F, 0xA9, 0xF5);  // blue accent
const QColor kGreen(0x3C, 0xB3, 0x71);
const QColor kOrange(0xF5, 0xA6, 0x23);
const QColor kRed(0xE0, 0x4F, 0x4F);
const QColor kFolder(0xF2, 0xC2, 0x4B);
const QColor kFolderDark(0xD9, 0xA4, 0x2E);

// The width is in the painter's current units, so it grows with the scale of the icon. The round
// cap also turns a single point into a round dot, which Warning uses.
QPen Stroke(const QColor& c, double w = 1.6)
{
    QPen pen(c, w);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Every pictogram is drawn on a 24 x 24 grid and scaled to its size.
void SaveIcon(const QString& name, int size, const std::function<void(QPainter&)>& draw)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it must be filled before anything is drawn.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // At 32 pixels the factor is 1.33, so the callbacks work in coordinates from 0 to 24 whatever
    // the size, and their line widths scale along.
    p.scale(size / 24.0, size / 24.0);
    draw(p);
    p.end();
    // A failed write is reported by name and the run goes on with the next image.
    if (!image.save(gOut + "/" + name + ".png", "PNG"))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
}

// Draws the dark back with its tab first, then the light front over its lower part. For the open
// form the front is slanted, its top edge 3 units to the right of its bottom edge, so that more of
// the back shows at the left. Needs a painter scaled to the 24 grid, and leaves its own pen and
// brush set.
void Folder(QPainter& p, bool open)
{
    QPainterPath back;
    back.moveTo(2, 6);
    back.lineTo(9, 6);
    back.lineTo(11, 8);
    back.lineTo(22, 8);
    back.lineTo(22, 20);
    back.lineTo(2, 20);
    back.closeSubpath();
    p.setPen(Stroke(kFolderDark, 1.0));
    p.setBrush(kFolderDark);
    p.drawPath(back);
    QPainterPath front;
    if (open) {
        front.moveTo(5, 11);
        front.lineTo(23, 11);
        front.lineTo(20, 20);
        front.lineTo(2, 20);
    } else {
        front.moveTo(2, 10);
        front.lineTo(22, 10);
        front.lineTo(22, 20);
        front.lineTo(2, 20);
    }
    front.closeSubpath();
    p.setPen(Stroke(kFolder, 1.0));
    p.setBrush(kFolder);
    p.drawPath(front);
}

// Leaves its pen and the given fill set on the painter.
void Sheet(QPainter& p, QRectF r, const QColor& fill)
{
    p.setPen(Stroke(kInk, 1.4));
    p.setBrush(fill);
    p.drawRoundedRect(r, 1.5, 1.5);
}

// Has the signature SaveIcon expects, so it can be passed as a callback as it is; it also serves
// as the base of a second icon.
void Clipboard(QPainter& p)
{
    p.setPen(Stroke(kInk, 1.6));
    p.setBrush(QColor(0x5A, 0x5A, 0x5A));
    p.drawRoundedRect(QRectF(4, 4, 16, 18), 2, 2);
    // Drawn after the board, because the clip overlaps its upper edge.
    p.setBrush(kAccent);
    p.setPen(Stroke(kAccent, 1.2));
    p.drawRoundedRect(QRectF(8.5, 2, 7, 4), 1.2, 1.2);
    p.setPen(Stroke(kInk, 1.4));
    for (double y : {10.0, 13.5, 17.0})
        p.drawLine(QPointF(8, y), QPointF(16, y));
}

// The lens has its centre at (10, 10) and radius 7; the zoom icons place their signs around that
// centre, so moving it means moving them too.
void Magnifier(QPainter& p)
{
    p.setPen(Stroke(kInk, 2.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(10, 10), 7, 7);
    p.setPen(Stroke(kInk, 3.0));
    // On the diagonal the rim lies at 10 + 7 * 0.707 = 14.95, so a handle starting at 15.2 joins
    // it without a gap.
    p.drawLine(QPointF(15.2, 15.2), QPointF(21, 21));
}

void Camera(QPainter& p)
{
    p.setPen(Stroke(kInk, 1.6));
    p.setBrush(QColor(0x5A, 0x5A, 0x5A));
    QPainterPath body;
    body.addRoundedRect(QRectF(2, 7, 20, 14), 2.5, 2.5);
    p.drawPath(body);
    // The bottom edge of this block, 4 + 3 = 7, meets the top of the body.
    p.drawRect(QRectF(8, 4, 8, 3));
    p.setBrush(kAccent);
    p.drawEllipse(QPointF(12, 14), 4.2, 4.2);
}

void Check(QPainter& p, const QColor& circle)
{
    p.setPen(Qt::NoPen);
    p.setBrush(circle);
    p.drawEllipse(QPointF(12, 12), 10.5, 10.5);
    p.setPen(Stroke(Qt::white, 2.6));
    // drawPath fills an open path as if it were closed, so the circle's brush has to be switched
    // off before the tick is drawn.
    p.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(7, 12.5);
    tick.lineTo(10.5, 16);
    tick.lineTo(17, 8.5);
    p.drawPath(tick);
}

void Warning(QPainter& p)
{
    QPainterPath tri;
    tri.moveTo(12, 2);
    tri.lineTo(23, 21.5);
    tri.lineTo(1, 21.5);
    tri.closeSubpath();
    p.setPen(Stroke(kOrange, 1.5));
    p.setBrush(kOrange);
    p.drawPath(tri);
    p.setPen(Stroke(QColor(0x33, 0x33, 0x33), 2.4));
    p.drawLine(QPointF(12, 9), QPointF(12, 14.5));
    // Shows as a dot 2.4 units wide, because the pen set above has round caps.
    p.drawPoint(QPointF(12, 18));
}

void Text(QPainter& p, QRectF r, const QString& text, double pixelSize, const QColor& c, bool bold = true)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(1);
    // Fonts are sized on the 24 grid: scale by hand so that hinting stays out.
    p.save();
    const double s = pixelSize;
    p.translate(r.topLeft());
    // Draws with a 10 pixel font and lets the painter shrink or enlarge it. For pixelSize 6 the
    // factor is 0.6, and the 14 by 10 box of the 1:1 icon becomes 23.3 by 16.7 in scaled units,
    // the same area on the picture.
    p.scale(s / 10.0, s / 10.0);
    font.setPixelSize(10);
    font.setBold(bold);
    p.setFont(font);
    p.setPen(c);
    p.drawText(QRectF(0, 0, r.width() * 10.0 / s, r.height() * 10.0 / s), Qt::AlignCenter, text);
    p.restore();
}

// Each call names the file without its extension and gives the edge length in pixels. Outside the
// screenshot loop the two are independent, so a PX number in a name has to be kept equal to the
// size by hand.
void Icons()
{
    SaveIcon("RES_PNG_CALC_32PX", 32, [](QPainter& p) {
        p.setPen(Stroke(kInk, 1.6));
        p.setBrush(QColor(0x5A, 0x5A, 0x5A));
        p.drawRoundedRect(QRectF(4, 2, 16, 20), 2, 2);
        p.setBrush(QColor(0x9F, 0xD8, 0xFF));
        p.setPen(Stroke(kAccent, 1.0));
        p.drawRect(QRectF(7, 5, 10, 4));
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        // The keys start at x = 7, 10.6 and 14.2 and the last ends at 16.6; the rows end at y =
        // 20, inside the body.
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                p.drawRoundedRect(QRectF(7 + col * 3.6, 11 + row * 3.4, 2.4, 2.2), 0.5, 0.5);
    });
    SaveIcon("RES_PNG_CLIPBOARD_48PX", 48, Clipboard);
    SaveIcon("RES_PNG_COPY_24PX", 24, [](QPainter& p) {
        // The order makes the lighter second sheet cover the lower right part of the first.
        Sheet(p, QRectF(3, 3, 12, 14), QColor(0x5A, 0x5A, 0x5A));
        Sheet(p, QRectF(9, 7, 12, 14), QColor(0x70, 0x70, 0x70));
    });
    SaveIcon("RES_PNG_COPY_FROM_CLIPBOARD", 32, [](QPainter& p) {
        // Clipboard sets its own pens, so the arrow's pen must be set after it; the arrow then
        // lies on top of the board.
        Clipboard(p);
        p.setPen(Stroke(kGreen, 2.2));
        p.drawLine(QPointF(16, 19), QPointF(22, 19));
        p.drawLine(QPointF(19, 16), QPointF(22, 19));
        p.drawLine(QPointF(19, 22), QPointF(22, 19));
    });
    SaveIcon("RES_PNG_CURSOR_24PX", 24, [](QPainter& p) {
        QPainterPath arrow;
        arrow.moveTo(6, 3);
        arrow.lineTo(6, 19);
        arrow.lineTo(10, 15);
        arrow.lineTo(13, 21);
        arrow.lineTo(15.5, 20);
        arrow.lineTo(12.5, 14);
        arrow.lineTo(18, 14);
        arrow.closeSubpath();
        p.setPen(Stroke(QColor(0x33, 0x33, 0x33), 1.2));
        p.setBrush(kInk);
        p.drawPath(arrow);
    });
    SaveIcon("RES_PNG_CUT_24PX", 24, [](QPainter& p) {
        p.setPen(Stroke(kInk, 1.8));
        p.drawLine(QPointF(6, 3), QPointF(15.5, 16));
        p.drawLine(QPointF(18, 3), QPointF(8.5, 16));
        p.setBrush(Qt::NoBrush);
        p.setPen(Stroke(kAccent, 1.8));
        p.drawEllipse(QPointF(7, 18.5), 3, 3);
        p.drawEllipse(QPointF(17, 18.5), 3, 3);
    });
    SaveIcon("RES_PNG_FOLDER", 24, [](QPainter& p) { Folder(p, false); });
    SaveIcon("RES_PNG_FOLDER_32PX", 32, [](QPainter& p) { Folder(p, false); });
    SaveIcon("RES_PNG_OPEN_FOLDER_48PX", 48, [](QPainter& p) { Folder(p, true); });
    SaveIcon("RES_PNG_IMPORT_DIALOG", 32, [](QPainter& p) {
        // Folder comes first so that the arrow lies over it and is not hidden by the front.
        Folder(p, true);
        p.setPen(Stroke(kAccent, 2.4));
        p.drawLine(QPointF(12, 1.5), QPointF(12, 10));
        p.drawLine(QPointF(8.5, 6.5), QPointF(12, 10));
        p.drawLine(QPointF(15.5, 6.5), QPointF(12, 10));
    });
    SaveIcon("RES_PNG_MAIL_FOR_VALIDATE_MAIL", 32, [](QPainter& p) {
        p.setPen(Stroke(kInk, 1.6));
        p.setBrush(QColor(0x5A, 0x5A, 0x5A));
        p.drawRoundedRect(QRectF(2, 5, 20, 14), 2, 2);
        p.setPen(Stroke(kAccent, 1.6));
        QPainterPath flap;
        flap.moveTo(3, 6.5);
        flap.lineTo(12, 13);
        flap.lineTo(21, 6.5);
        // The grey brush of the envelope is still active and would fill the triangle under the
        // flap line.
        p.setBrush(Qt::NoBrush);
        p.drawPath(flap);
    });
    SaveIcon("RES_PNG_PAPIERKORB", 32, [](QPainter& p) {
        p.setPen(Stroke(kInk, 1.6));
        p.setBrush(QColor(0x5A, 0x5A, 0x5A));
        QPainterPath can;
        can.moveTo(5.5, 7);
        can.lineTo(18.5, 7);
        can.lineTo(17, 21.5);
        can.lineTo(7, 21.5);
        can.closeSubpath();
        p.drawPath(can);
        p.drawLine(QPointF(3.5, 6), QPointF(20.5, 6));
        p.drawLine(QPointF(9.5, 3), QPointF(14.5, 3));
        p.setPen(Stroke(kRed, 1.4));
        for (double x : {9.5, 12.0, 14.5})
            p.drawLine(QPointF(x, 10), QPointF(x, 18.5));
    });
    SaveIcon("RES_PNG_SAVE_24PX", 24, [](QPainter& p) {
        p.setPen(Stroke(kInk, 1.5));
        p.setBrush(kAccent);
        QPainterPath disk;
        disk.moveTo(3, 3);
        disk.lineTo(17.5, 3);
        disk.lineTo(21, 6.5);
        disk.lineTo(21, 21);
        disk.lineTo(3, 21);
        disk.closeSubpath();
        p.drawPath(disk);
        p.setBrush(kInk);
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(7, 4, 9, 5));
        p.drawRoundedRect(QRectF(6, 13, 12, 7), 1, 1);
    });
    SaveIcon("RES_PNG_SCANNER", 32, [](QPainter& p) {
        p.setPen(Stroke(kInk, 1.5));
        p.setBrush(QColor(0x5A, 0x5A, 0x5A));
        p.drawRoundedRect(QRectF(2, 11, 20, 9), 2, 2);
        p.setBrush(QColor(0x70, 0x70, 0x70));
        p.drawRect(QRectF(3, 7, 18, 4));
        p.setPen(Stroke(kAccent, 1.8));
        p.drawLine(QPointF(5, 15.5), QPointF(19, 15.5));
        p.setPen(Stroke(kInk, 1.2));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(7, 2.5, 10, 4.5));
    });
    // The file name is built from the size, so each entry added here gives a further file.
    for (int size : {21, 32, 48})
        SaveIcon(QStringLiteral("RES_PNG_SCREENSHOT_%1PX").arg(size), size, Camera);
    SaveIcon("RES_PNG_SELECT_RECT_24PX", 24, [](QPainter& p) {
        QPen pen = Stroke(kInk, 1.6);
        // Dash lengths count in pen widths: 2.0 * 1.6 = 3.2 units of dash and 1.6 * 1.6 = 2.56 of
        // gap. The round caps add 0.8 at each end, which leaves about 0.96 of visible gap.
        pen.setDashPattern({2.0, 1.6});
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(3.5, 5.5, 17, 13));
    });
    SaveIcon("RES_PNG_SUCCESS_32PX", 32, [](QPainter& p) { Check(p, kGreen); });
    SaveIcon("RES_PNG_SUCCESS_48PX", 48, [](QPainter& p) { Check(p, kGreen); });
    SaveIcon("RES_PNG_WARNING_32PX", 32, Warning);
    SaveIcon("RES_PNG_WARNING_48PX", 48, Warning);
    SaveIcon("RES_PNG_ZOOM_IN", 32, [](QPainter& p) {
        Magnifier(p);
        p.setPen(Stroke(kAccent, 2.0));
        p.drawLine(QPointF(6.5, 10), QPointF(13.5, 10));
        p.drawLine(QPointF(10, 6.5), QPointF(10, 13.5));
    });
    SaveIcon("RES_PNG_ZOOM_OUT", 32, [](QPainter& p) {
        Magnifier(p);
        p.setPen(Stroke(kAccent, 2.0));
        p.drawLine(QPointF(6.5, 10), QPointF(13.5, 10));
    });
    SaveIcon("RES_PNG_ZOOM_1_1", 32, [](QPainter& p) {
        Magnifier(p);
        // This box is centred on (10, 10), the middle of the lens, and Text centres the string in
        // it.
        Text(p, QRectF(3, 5, 14, 10), QStringLiteral("1:1"), 6.0, kAccent);
    });
}

// Works directly in pixels, not on the 24 grid.
void Logo()
{
    // Word mark: a rounded tooth-shaped sign and the program's name.
    const int w = 240, h = 64;
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tooth;
    tooth.moveTo(14, 14);
    tooth.cubicTo(14, 4, 28, 6, 32, 10);
    tooth.cubicTo(36, 6, 50, 4, 50, 14);
    tooth.cubicTo(50, 26, 46, 30, 45, 44);
    tooth.cubicTo(44, 58, 38, 58, 36, 46);
    tooth.cubicTo(35, 38, 29, 38, 28, 46);
    tooth.cubicTo(26, 58, 20, 58, 19, 44);
    // The last curve ends at the starting point, so the outline is closed without closeSubpath.
    tooth.cubicTo(18, 30, 14, 26, 14, 14);
    p.setPen(QPen(kAccent, 3));
    p.setBrush(QColor(0xFF, 0xFF, 0xFF));
    p.drawPath(tooth);
    p.setPen(QPen(kGreen, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath tick;
    tick.moveTo(24, 22);
    tick.lineTo(30, 28);
    tick.lineTo(41, 16);
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(38);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    // The sign ends at x = 50 plus half its pen width, so the text starts clear of it.
    p.drawText(QRect(62, 0, w - 62, h), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Tervan"));
    p.end();
    image.save(gOut + "/RES_PNG_LOGO.png", "PNG");
}

// Explorer-like pictures of the recommended folder structure.
void FolderExamples()
{
    struct Row { int depth; QString text; bool folder; };
    // Each inner list gives one picture, and the list's size also supplies the total in the
    // caption. The rows start at y = 44 and take 34 each, so six rows fit into the height of 240;
    // a seventh would start at 248.
    const std::vector<std::vector<Row>> pages = {
        {{0, "QS Röntgen 2025", true}, {1, "Intraoral Zimmer 1", true}, {1, "OPG", true}, {1, "DVT", true}},
        {{0, "Intraoral Zimmer 1", true}, {1, "Geräteabnahme", true}, {1, "Gerätekonstanz", true}, {1, "Patientenaufnahmen", true}},
        {{0, "Geräteabnahme", true}, {1, "Abnahmeprüfbericht Monitor.pdf", false}, {1, "Abnahmeprüfbericht Röntgengerät.pdf", false}, {1, "Referenzaufnahme.dcm", false}},
        {{0, "Gerätekonstanz", true}, {1, "Prüfbericht Konstanz 1.pdf", false}, {1, "Konstanzaufnahme 1.dcm", false}, {1, "Prüfbericht Konstanz 2.pdf", false}, {1, "Konstanzaufnahme 2.dcm", false}},
        {{0, "Patientenaufnahmen", true}, {1, "Patient 1 - Zahn 36.dcm", false}, {1, "Patient 2 - Zahn 14.dcm", false}, {1, "Patient 3 - Zahn 47.dcm", false}, {1, "Patient 4 - Zahn 21.dcm", false}},
        {{0, "DVT", true}, {1, "Geräteabnahme", true}, {2, "Bericht Blendenprüfung Dosismessung.pdf", false}, {1, "Patientenaufnahmen", true}, {2, "Volumen 1", true}}
    };
    for (size_t i = 0; i < pages.size(); ++i) {
        const int w = 420, h = 240;
        QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(0x40, 0x40, 0x40));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2B, 0x2B, 0x2B));
        p.drawRect(0, 0, w, 28);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(13);
        p.setFont(font);
        p.setPen(kInk);
        p.drawText(QRect(12, 0, w - 24, 28), Qt::AlignVCenter, QStringLiteral("Beispiel %1 von %2").arg(i + 1).arg(pages.size()));
        int y = 44;
        for (const Row& row : pages[i]) {
            // Depth 2 starts at 16 + 2 * 26 = 68.
            const int x = 16 + row.depth * 26;
            p.save();
            p.translate(x, y - 2);
            // Folder and Sheet draw on the 24 grid, which is scaled to 22 pixels here; the restore
            // below keeps the text in real pixels.
            p.scale(22 / 24.0, 22 / 24.0);
            if (row.folder) {
                Folder(p, false);
            } else {
                p.setRenderHint(QPainter::Antialiasing);
                Sheet(p, QRectF(5, 2, 14, 19), QColor(0x70, 0x70, 0x70));
            }
            p.restore();
            p.setPen(kInk);
            // The width is chosen so that the text area ends at w - 8 for each depth.
            p.drawText(QRect(x + 28, y, w - x - 36, 22), Qt::AlignVCenter, row.text);
            y += 34;
        }
        p.end();
        image.save(gOut + QStringLiteral("/RES_PNG_FOLDER_EXAMPLE_%1.png").arg(i + 1), "PNG");
    }
}

// ---- GIF writer (Qt reads GIF but cannot write it) ----

class GifWriter
{
public:
    // Writes all that precedes the first picture: header, canvas size, colour table and loop
    // block. After this comes one Frame call per picture and then Finish, since the data is simply
    // appended in call order.
    GifWriter(int w, int h, const std::vector<QRgb>& palette) : m_w(w), m_h(h), m_palette(palette)
    {
        m_bits = 1;
        // A GIF colour table has a power of two as its length. Nine colours give 4 bits, and the
        // table is padded with black to 16 entries.
        while ((1 << m_bits) < static_cast<int>(palette.size()))
            ++m_bits;
        m_palette.resize(1 << m_bits, qRgb(0, 0, 0));
        m_data.append("GIF89a");
        Word(w);
        Word(h);
        // For 4 bits this is 0x80 | 0x30 | 0x03 = 0xB3.
        m_data.append(char(0x80 | ((m_bits - 1) << 4) | (m_bits - 1))); // global table, its size
        m_data.append(char(0));  // background index
        m_data.append(char(0));  // aspect
        for (QRgb c : m_palette) {
            m_data.append(char(qRed(c)));
            m_data.append(char(qGreen(c)));
            m_data.append(char(qBlue(c)));
        }
        // Loop forever.
        m_data.append("\x21\xFF\x0B" "NETSCAPE2.0" "\x03\x01\x00\x00\x00", 19);
    }

    // Appends one picture covering the whole canvas. The indices run row by row, one per pixel,
    // and each must be below the palette's length. The delay counts in hundredths of a second; a
    // negative transparentIndex means that no colour is transparent.
    void Frame(const std::vector<uint8_t>& indices, int delayCs, int transparentIndex)
    {
        m_data.append("\x21\xF9\x04", 3);
        // With transparency this is 9. If the canvas were not restored, the dots of the previous
        // frame would show through the transparent pixels of the next.
        m_data.append(char((2 << 2) | (transparentIndex >= 0 ? 1 : 0))); // restore to background
        Word(delayCs);
        m_data.append(char(transparentIndex >= 0 ? transparentIndex : 0));
        m_data.append(char(0));
        // Image descriptor: position 0, 0, full size, and a zero flag byte for no colour table of
        // its own.
        m_data.append(char(0x2C));
        Word(0);
        Word(0);
        Word(m_w);
        Word(m_h);
        m_data.append(char(0));
        // GIF asks for at least 2 here, even for a palette of two colours.
        const int minCode = std::max(2, m_bits);
        m_data.append(char(minCode));
        const QByteArray lzw = Lzw(indices, minCode);
        // Image data goes out in blocks of at most 255 bytes, each after its length: 600 bytes
        // become 255, 255 and 90. The zero byte after the loop ends the chain.
        for (qsizetype i = 0; i < lzw.size(); i += 255) {
            const qsizetype n = std::min<qsizetype>(255, lzw.size() - i);
            m_data.append(char(n));
            m_data.append(lzw.mid(i, n));
        }
        m_data.append(char(0));
    }

    // Appends the trailer and returns the whole file; a frame added later would come after the end
    // mark.
    QByteArray Finish()
    {
        m_data.append(char(0x3B));
        return m_data;
    }

private:
    // GIF stores 16-bit numbers low byte first: 420 is 0x01A4 and goes out as A4 01.
    void Word(int v)
    {
        m_data.append(char(v & 0xFF));
        m_data.append(char((v >> 8) & 0xFF));
    }

    // Packs the pixels with the LZW form used by GIF. Codes below clear are single pixels, then
    // come clear and end, and each further code means an earlier code followed by one more pixel.
    // With minCode 4, clear is 16, end is 17 and the first new code is 18. The pixels 1, 1, 1 give
    // 16, 1, 18, 17, because 18 was assigned to the pair 1, 1 after the first pixel was written.
    static QByteArray Lzw(const std::vector<uint8_t>& input, int minCode)
    {
        QByteArray out;
        uint32_t bitBuffer = 0;
        int bitCount = 0;
        int codeSize = minCode + 1;
        const int clear = 1 << minCode;
        const int end = clear + 1;
        auto put = [&](int code) {
            // Codes are packed from the lowest bit up. At most 7 bits wait from before and a code
            // has at most 12, so 32 bits are ample.
            bitBuffer |= static_cast<uint32_t>(code) << bitCount;
            bitCount += codeSize;
            while (bitCount >= 8) {
                out.append(char(bitBuffer & 0xFF));
                bitBuffer >>= 8;
                bitCount -= 8;
            }
        };
        std::map<std::pair<int, int>, int> table;
        int next = end + 1;
        put(clear);
        if (input.empty()) {
            put(end);
        } else {
            int prefix = input[0];
            for (size_t i = 1; i < input.size(); ++i) {
                const int k = input[i];
                const auto it = table.find({prefix, k});
                if (it != table.end()) {
                    // The sequence is already known, so nothing is written and the search goes on
                    // with the longer one.
                    prefix = it->second;
                    continue;
                }
                put(prefix);
                if (next < 4096) {
                    table[{prefix, k}] = next++;
                    // A decoder learns each entry one code later than the encoder, so the width
                    // grows only after the first code that needs it was assigned: from 5 to 6 bits
                    // once 32 is taken and next is 33.
                    if (next > (1 << codeSize) && codeSize < 12)
                        ++codeSize;
                } else {
                    // Codes end at 4095. The clear code still goes out at the old width, so the
                    // width may be reset only after it; the current pixel then starts a new
                    // sequence.
                    put(clear);
                    table.clear();
                    next = end + 1;
                    codeSize = minCode + 1;
                }
                prefix = k;
            }
            put(prefix);
            put(end);
        }
        // The unused high bits of the last byte stay zero.
        if (bitCount > 0)
            out.append(char(bitBuffer & 0xFF));
        return out;
    }

    int m_w, m_h, m_bits;
    std::vector<QRgb> m_palette;
    QByteArray m_data;
};

void WaitAnimation()
{
    // Eight dots on a circle, the bright one moving round; index 0 is transparent.
    const int size = 48, frames = 8, steps = 8;
    std::vector<QRgb> palette = {qRgb(0, 0, 0)};
    for (int s = 0; s < steps; ++s) {
        // Dividing by steps - 1 lets the last shade reach exactly the blue of kAccent, while the
        // first is the grey 0x55.
        const double t = s / double(steps - 1);
        palette.push_back(qRgb(int(0x55 + (0x3F - 0x55) * t), int(0x55 + (0xA9 - 0x55) * t), int(0x55 + (0xF5 - 0x55) * t)));
    }
    GifWriter gif(size, size, palette);
    for (int f = 0; f < frames; ++f) {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        // A GIF pixel is either transparent or a palette colour, so soft edges could not be
        // stored.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::NoPen);
        for (int d = 0; d < 8; ++d) {
            // Dot 0 sits at the top, and since y points down the numbers run clockwise: dot 2 is
            // at 0 degrees, on the right.
            const double angle = (d * 45.0 - 90.0) * M_PI / 180.0;
            // In frame 2, dot 2 has age 0, dot 1 has age 1 and dot 3 has age 7. The added 8 keeps
            // the left side of the remainder from going negative.
            const int age = (f - d + 8) % 8; // 0 = the leading dot
            // Age 0 gives shade 7, the brightest; the radius below shrinks with age from 5.0 to
            // 2.9.
            const int shade = std::max(0, steps - 1 - age);
            p.setBrush(QColor::fromRgb(palette[1 + shade]));
            const double r = 5.0 - age * 0.3;
            p.drawEllipse(QPointF(24 + 16 * std::cos(angle), 24 + 16 * std::sin(angle)), r, r);
        }
        p.end();
        // Starts with each pixel at index 0, the transparent one; the loop below replaces only the
        // opaque pixels.
        std::vector<uint8_t> indices(size * size, 0);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QRgb px = image.pixel(x, y);
                if (qAlpha(px) < 128)
                    continue;
                int best = 1, bestDist = INT32_MAX;
                // Takes the nearest colour by squared RGB distance. The search starts at 1 so that
                // an opaque pixel cannot turn transparent.
                for (size_t c = 1; c < palette.size(); ++c) {
                    const int dr = qRed(px) - qRed(palette[c]), dg = qGreen(px) - qGreen(palette[c]), db = qBlue(px) - qBlue(palette[c]);
                    const int dist = dr * dr + dg * dg + db * db;
                    if (dist < bestDist) {
                        bestDist = dist;
                        best = int(c);
                    }
                }
                indices[y * size + x] = uint8_t(best);
            }
        }
        // Ten hundredths per frame make eight frames turn once in 0.8 seconds.
        gif.Frame(indices, 10, 0);
    }
    QFile file(gOut + "/RES_GIF_WAIT_FOR_VALIDATE_MAIL.gif");
    file.open(QIODevice::WriteOnly);
    file.write(gif.Finish());
}

// Repeats in SVG the shape of Magnifier with the plus sign of the zoom-in icon, on the same 24
// grid and with the values of kInk and kAccent. A change to either picture has to be made in both.
void ZoomInSvg()
{
    QFile file(gOut + "/RES_SVG_ZOOM_IN.svg");
    file.open(QIODevice::WriteOnly);
    file.write(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 24 24\">\n"
        "  <circle cx=\"10\" cy=\"10\" r=\"7\" fill=\"none\" stroke=\"#E6E6E6\" stroke-width=\"2\"/>\n"
        "  <line x1=\"15.2\" y1=\"15.2\" x2=\"21\" y2=\"21\" stroke=\"#E6E6E6\" stroke-width=\"3\" stroke-linecap=\"round\"/>\n"
        "  <line x1=\"6.5\" y1=\"10\" x2=\"13.5\" y2=\"10\" stroke=\"#3FA9F5\" stroke-width=\"2\" stroke-linecap=\"round\"/>\n"
        "  <line x1=\"10\" y1=\"6.5\" x2=\"10\" y2=\"13.5\" stroke=\"#3FA9F5\" stroke-width=\"2\" stroke-linecap=\"round\"/>\n"
        "</svg>\n");
}

// The recommended folder structure as a searchable PDF of two pages.
void FolderStructurePdf()
{
    QPdfWriter pdf(gOut + "/RES_PDF_ORDNER_STRUKTUR.pdf");
    pdf.setTitle(QStringLiteral("Beispiel Ordnerstruktur"));
    pdf.setCreator(QStringLiteral("Tervan"));
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setResolution(96);
    // At 96 units per inch, A4 less 15 mm on each side is 180 mm or about 680 units wide, the
    // width the heading uses. The page setup is complete before the painter starts the first page.
    pdf.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    QPainter p(&pdf);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0x20, 0x20, 0x20);
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(24);
    title.setBold(true);
    QFont body(QStringLiteral("DejaVu Sans"));
    body.setPixelSize(13);

    struct Row { int depth; QString text; bool folder; };
    // Draws one page from the top and sets font and pen itself. It does not break pages, so the
    // rows must fit on one page and the caller has to start the next.
    auto page = [&](const QString& heading, const QString& intro, const std::vector<Row>& rows) {
        int y = 0;
        p.setFont(title);
        p.setPen(ink);
        p.drawText(QRect(0, y, 680, 36), Qt::AlignLeft | Qt::AlignVCenter, heading);
        y += 48;
        p.setFont(body);
        QRect introRect(0, y, 660, 80);
        QRect used;
        p.drawText(introRect, Qt::TextWordWrap, intro, &used);
        // Uses the area the wrapped text really took, so a short introduction leaves no hole above
        // the list.
        y = used.bottom() + 24;
        for (const Row& row : rows) {
            const int x = row.depth * 28;
            p.save();
            p.translate(x, y);
            p.scale(20 / 24.0, 20 / 24.0);
            if (row.folder) {
                Folder(p, false);
            } else {
                p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1.4));
                p.setBrush(QColor(0xF4, 0xF4, 0xF4));
                p.drawRoundedRect(QRectF(5, 2, 14, 19), 1.5, 1.5);
            }
            p.restore();
            p.setPen(ink);
            // The text area ends at 668 for each depth, since x cancels out.
            p.drawText(QRect(x + 28, y, 640 - x, 20), Qt::AlignVCenter, row.text);
            y += 28;
        }
    };
    page(QStringLiteral("Beispiel Ordnerstruktur"),
         QStringLiteral("Legen Sie vorab einen Dateiordner an. Sammeln und speichern Sie darin, getrennt für jedes Gerät, "
                        "die benötigten Dateien: Geräteabnahme, Gerätekonstanz und Patientenaufnahmen."),
         {{0, "QS Röntgen 2025", true},
          {1, "Intraoral Zimmer 1 (Seriennummer 12345)", true},
          {2, "Geräteabnahme", true},
          {3, "Abnahmeprüfbericht Monitor.pdf", false},
          {3, "Abnahmeprüfbericht Röntgengerät.pdf", false},
          {3, "Referenzaufnahme.dcm", false},
          {2, "Gerätekonstanz", true},
          {3, "Prüfbericht Konstanz 1.pdf", false},
          {3, "Konstanzaufnahme 1.dcm", false},
          {3, "Prüfbericht Konstanz 2.pdf", false},
          {3, "Konstanzaufnahme 2.dcm", false},
          {3, "Prüfbericht Konstanz 3.pdf", false},
          {3, "Konstanzaufnahme 3.dcm", false},
          {2, "Patientenaufnahmen", true},
          {3, "Patient 1 - Zahn 36 - 2025-03-04.dcm", false},
          {3, "Patient 2 - Zahn 14 - 2025-03-11.dcm", false},
          {3, "Patient 3 - Zahn 47 - 2025-04-02.dcm", false},
          {3, "Patient 4 - Zahn 21 - 2025-04-15.dcm", false}});
    // The painter stays active; it goes on at the origin of the new page.
    pdf.newPage();
    page(QStringLiteral("Beispiel Ordnerstruktur DVT"),
         QStringLiteral("Für DVT-Geräte kommen der Bericht der jährlichen Blendenprüfung und Dosismessung sowie "
                        "je Patientenaufnahme das Volumen mit der zugehörigen 2D-Aufnahme hinzu. "
                        "Patientenaufnahmen dürfen nicht älter als 3 Monate sein."),
         {{0, "QS Röntgen 2025", true},
          {1, "DVT (Seriennummer 67890)", true},
          {2, "Geräteabnahme", true},
          {3, "Abnahmeprüfbericht Röntgengerät.pdf", false},
          {3, "Abnahmeprüfbericht Monitor.pdf", false},
          {3, "Bericht Blendenprüfung Dosismessung.pdf", false},
          {3, "Kontrastschicht.dcm", false},
          {3, "Homogenitätsschicht.dcm", false},
          {2, "Gerätekonstanz", true},
          {3, "Prüfbericht Konstanz 1.pdf", false},
          {3, "Konstanzaufnahme 1.dcm", false},
          {2, "Patientenaufnahmen", true},
          {3, "Volumen 1", true},
          {4, "DICOMDIR", false},
          {4, "Übersichtsaufnahme 1.dcm", false},
          {3, "Volumen 2", true},
          {4, "DICOMDIR", false},
          {4, "Übersichtsaufnahme 2.dcm", false}});
    // Completes the document while the writer still exists.
    p.end();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Tested after the application object has removed Qt's own options from the arguments.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    gOut = QString::fromLocal8Bit(argv[1]);
    // Also creates missing parent folders. It has to come first, because saving an image or
    // opening a file does not create the folder.
    QDir().mkpath(gOut);
    // The six functions share only gOut and constants and write separate files, so their order
    // does not matter.
    Icons();
    Logo();
    FolderExamples();
    WaitAnimation();
    ZoomInSvg();
    FolderStructurePdf();
    return 0;
}
