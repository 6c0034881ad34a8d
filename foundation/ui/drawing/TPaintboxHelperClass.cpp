/*
 * Measures or paints a captioned text box on a caller's painter. DrawCaption is the full path: it
 * saves the painter's state, draws the frame through DrawBevelFrame and the caption through
 * DrawCaptionLine, then wraps the body below the underline. Those two steps also work alone and
 * then save and restore for themselves. There is a single set of saved brush, pen and font, so
 * DrawCaption sets locked_ to turn the nested saves and restores into no-ops.
 */
#include "foundation/ui/drawing/TPaintboxHelperClass.h"

#include "foundation/ui/CanvasColors.h"
#include "foundation/ui/CanvasText.h"
#include "foundation/ui/Colors.h"
#include "foundation/ui/MonitorDpi.h"

#include <QPaintDevice>
#include <QPainter>

#include <cmath>

using namespace CanvasText;

namespace {

// Falls back to 96 when the painter has no device to ask.
int DpiOf(const QPainter& p)
{
    return p.device() ? p.device()->logicalDpiY() : 96;
}

// Rounds to the nearest integer, halves away from zero, with the product formed in double so that
// it cannot overflow int.
int MulDiv(int a, int b, int c)
{
    return int(std::lround(double(a) * b / c));
}

} // namespace

const TPaintboxLayout& TPaintboxLayout::Current()
{
    // Initialised once; later calls return the same values even if the monitor scaling has changed
    // since.
    static const TPaintboxLayout layout = [] {
        TPaintboxLayout l;
        l.CaptionIndent = ScaleToMonitorDpi(28, true);
        l.CaptionLineGap = ScaleToMonitorDpi(7, true);
        l.CaptionBold = true;
        l.CaptionFontSize = FontHeightForMonitor(10);
        return l;
    }();
    return layout;
}

TPaintboxHelperClass::TPaintboxHelperClass(const TPaintboxLayout& layout) : layout_(layout) {}

// Overwrites the previous save, so saves do not nest. While locked_ is set the call does nothing,
// which protects the state DrawCaption stored.
void TPaintboxHelperClass::SaveCanvas(QPainter* canvas)
{
    if (locked_)
        return;
    // Without a painter only the slots still empty get defaults; values saved earlier stay.
    if (!canvas) {
        if (!savedBrush_) savedBrush_ = QBrush();
        if (!savedPen_) savedPen_ = QPen();
        if (!savedFont_) savedFont_ = QFont();
        return;
    }
    savedBrush_ = canvas->brush();
    savedPen_ = canvas->pen();
    savedFont_ = canvas->font();
}

void TPaintboxHelperClass::RestoreCanvas(QPainter* canvas)
{
    if (locked_ || !canvas)
        return;
    if (savedBrush_)
        canvas->setBrush(*savedBrush_);
    if (savedPen_)
        canvas->setPen(*savedPen_);
    if (savedFont_)
        canvas->setFont(*savedFont_);
}

void TPaintboxHelperClass::SetCaptionFont(QPainter& p) const
{
    QFont f = p.font();
    f.setBold(layout_.CaptionBold);
    // The size is set for the painter's own density, so the same layout value suits a screen and a
    // scratch image.
    SetCanvasFontSize(f, layout_.CaptionFontSize, DpiOf(p));
    p.setFont(f);
}

// The size the canvas reports back for the caption font (points, negative for
// a cell height), as the underline position is computed from it.
int TPaintboxHelperClass::CaptionSizeReadBack(const QPainter& p) const
{
    const int dpi = DpiOf(p);
    const int size = layout_.CaptionFontSize;
    // Size -13 at 96 dpi gives height 17 (17.33 rounded), and 17 converts back to 12.75, returned
    // as -13. The sign survives the round trip, and DrawCaptionLine relies on it.
    const int height = -MulDiv(size, dpi, 72);
    return -MulDiv(height, 72, dpi);
}

// One polyline of axis-parallel lines whose final point is not painted.
void TPaintboxHelperClass::Bracket(QPainter& p, const HalfOpenRect& r, int len, int a, bool top, quint32 color)
{
    // The bracket lies a pixels outside the half-open rectangle: with a = 1 it uses left - 1 and
    // right, the first columns not covered by the fill.
    QPoint pts[4];
    if (top) {
        pts[0] = QPoint(r.left - a, r.top + len);
        pts[1] = QPoint(r.left - a, r.top - a);
        pts[2] = QPoint(r.right + a - 1, r.top - a);
        // The extra 1 makes up for the unpainted end point. With top 0 and len 10 the last point
        // is y = 11, so both arms end at y = 10.
        pts[3] = QPoint(r.right + a - 1, r.top + len + 1);
    } else {
        pts[0] = QPoint(r.left - a, r.bottom - len);
        pts[1] = QPoint(r.left - a, r.bottom + a - 1);
        pts[2] = QPoint(r.right + a - 1, r.bottom + a - 1);
        pts[3] = QPoint(r.right + a - 1, r.bottom - len - 1);
    }
    const QColor c = ColorFromCanvas(color);
    for (int i = 0; i < 3; ++i) {
        const QPoint from = pts[i];
        const QPoint to = pts[i + 1];
        // Pixels from 'from' up to, but not including, 'to'.
        if (from.x() == to.x()) {
            const int step = to.y() >= from.y() ? 1 : -1;
            for (int y = from.y(); y != to.y(); y += step)
                p.fillRect(QRect(from.x(), y, 1, 1), c);
        } else {
            const int step = to.x() >= from.x() ? 1 : -1;
            for (int x = from.x(); x != to.x(); x += step)
                p.fillRect(QRect(x, from.y(), 1, 1), c);
        }
    }
}

void TPaintboxHelperClass::DrawBevelFrame(QPainter* canvas, const HalfOpenRect& r, bool raised, quint32 fillColor)
{
    if (!canvas || !canvas->isActive())
        return;
    QPainter& p = *canvas;
    // The arms are an eighth of the height: 10 pixels for a box 80 high.
    const int len = r.Height() / 8;
    SaveCanvas(canvas);
    const bool aa = p.testRenderHint(QPainter::Antialiasing);
    // Smoothing would blur the single-pixel brackets; the caller's setting is put back at the end.
    p.setRenderHint(QPainter::Antialiasing, false);
    if (!IsNoColor(fillColor) && r.right > r.left && r.bottom > r.top)
        p.fillRect(r.ToQRect(), ColorFromCanvas(fillColor));
    if (raised) {
        Bracket(p, r, len, 3, true, 0x8D8D8D);
        Bracket(p, r, len, 2, true, 0xA8A8A8);
        Bracket(p, r, len, 1, true, 0x393939);
        Bracket(p, r, len, 1, false, 0x575757);
        Bracket(p, r, len, 2, false, 0xABABAB);
        Bracket(p, r, len, 3, false, 0x727272);
    } else {
        Bracket(p, r, len, 1, true, clWhite);
        Bracket(p, r, len, 1, false, clWhite);
    }
    p.setRenderHint(QPainter::Antialiasing, aa);
    RestoreCanvas(canvas);
}

int TPaintboxHelperClass::DrawCaptionLine(QPainter* canvas, const HalfOpenRect& r, const QString& caption, int lineEnd,
    bool measureOnly)
{
    if (!canvas || !canvas->isActive())
        return r.top;
    QPainter& p = *canvas;
    SaveCanvas(canvas);
    SetCaptionFont(p);
    p.setPen(ColorFromCanvas(clWhite));
    p.setBrush(Qt::NoBrush);
    if (!measureOnly)
        TextOut(p, r.left + layout_.CaptionIndent, r.top, caption);
    // The height comes from a fixed "()" so the underline sits equally deep for every caption,
    // even an empty one. A negative read-back moves it down: text height 18, gap 7 and -13 give
    // r.top + 18 + 7 + 6 = r.top + 31, as -13 / 2 truncates to -6.
    const int y = r.top + TextHeight(p, QStringLiteral("()")) + layout_.CaptionLineGap - CaptionSizeReadBack(p) / 2;
    if (!measureOnly) {
        // A lineEnd of -1 ends the underline with the caption text; other values are an absolute
        // x, not a length.
        const int end = lineEnd == -1 ? r.left + layout_.CaptionIndent + TextWidth(p, caption) : lineEnd;
        if (end > r.left)
            p.fillRect(QRect(r.left, y, end - r.left, 1), ColorFromCanvas(clWhite));
    }
    RestoreCanvas(canvas);
    return y + 1;
}

void TPaintboxHelperClass::DrawCaption(QPainter* canvas, const QString& caption, const QString& body, HalfOpenRect& r,
    quint32 fillColor, bool measureOnly)
{
    if (!canvas || !canvas->isActive())
        return;
    QPainter& p = *canvas;
    SaveCanvas(canvas);
    // Must follow SaveCanvas and be cleared before RestoreCanvas, since both return at once while
    // it is set.
    locked_ = true;
    if (measureOnly) {
        SetCaptionFont(p);
        p.setPen(ColorFromCanvas(clWhite));
        // Same formula as the underline position in DrawCaptionLine; the two must change together
        // or the measured box no longer fits the drawn one.
        const int hh = TextHeight(p, QStringLiteral("()")) + layout_.CaptionLineGap - CaptionSizeReadBack(p) / 2;
        const int cw = TextWidth(p, caption);
        // The body is measured in the caption's bold style at 8 points.
        QFont f = p.font();
        f.setPointSize(8);
        p.setFont(f);
        HalfOpenRect b = r;
        DrawText(p, body, b, DT_CALCRECT | DT_WORDBREAK);
        const int w = std::max(cw, b.Width());
        const int h = hh + b.Height();
        // The 32 covers the 16-pixel margins used when drawing. A caption 120 wide and a body 300
        // wide give a box of 332, which leaves the body its 300 again.
        r = HalfOpenRect(r.left, r.top, r.left + w + 32, r.top + h + 32);
    } else {
        DrawBevelFrame(canvas, r, false, fillColor);
        const int y = DrawCaptionLine(canvas, r, caption, -1, false);
        HalfOpenRect b(r.left + 16, y + layout_.CaptionLineGap, r.right - 16, r.bottom - 16);
        // The locked restore in DrawCaptionLine left the caption font and pen active, so the body
        // has to switch bold off itself.
        QFont f = p.font();
        f.setBold(false);
        f.setItalic(false);
        f.setUnderline(false);
        f.setStrikeOut(false);
        f.setPointSize(8);
        p.setFont(f);
        p.setPen(ColorFromCanvas(clWhite));
        p.setBrush(Qt::NoBrush);
        DrawText(p, body, b, DT_WORDBREAK);
    }
    locked_ = false;
    RestoreCanvas(canvas);
}
