/*
 * Builds rounded shapes as painter paths and fills or outlines them with ARGB colours. The drawing
 * methods check the painter and rectangle first and return false without touching the painter if
 * these are unusable; otherwise a PainterState object holds the painter's saved state until the
 * method ends. The path builders are separate from the painting, so fill and outline can share one
 * path or, for the tab, use two variants. AddLine and AddArc extend one continuous outline, so the
 * order of segments matters.
 */
#include "foundation/ui/drawing/TMorlatGDIPlusTools.h"

#include "foundation/ui/Colors.h"

#include <QPainter>
#include <QPen>

#include <cmath>

namespace {

// Angles of the shapes are given clockwise on screen from the x axis; the
// painter path counts counter-clockwise.
void AddArc(QPainterPath& path, int bx, int by, int bw, int bh, double start, double sweep)
{
    // Negating both values keeps the clockwise meaning: start 270 with sweep 90 runs from the top
    // of the circle to its right side.
    path.arcTo(QRectF(bx, by, bw, bh), -start, -sweep);
}

void AddLine(QPainterPath& path, int x1, int y1, int x2, int y2)
{
    // On a path already begun, the move to the start point is a line, so any gap to the previous
    // segment is bridged instead of opening a new subpath.
    if (path.isEmpty())
        path.moveTo(x1, y1);
    else
        path.lineTo(x1, y1);
    path.lineTo(x2, y2);
}

// Segments 1 to 6 of the rounded rectangle: top edge to the bottom-left arc.
void AddRoundRectTopToBottomLeft(QPainterPath& p, int x, int y, int w, int h, int r)
{
    const int d = 2 * r;
    // Ends one radius short of the arc's start, and arcTo draws the rest. With x 0, w 100 and r 8,
    // the line stops at 84 and the arc begins at 92.
    AddLine(p, x + r, y, x + w - d, y);
    AddArc(p, x + w - d, y, d, d, 270, 90);
    AddLine(p, x + w, y + r, x + w, y + h - d);
    AddArc(p, x + w - d, y + h - d, d, d, 0, 90);
    AddLine(p, x + w - d, y + h, x + r, y + h);
    AddArc(p, x, y + h - d, d, d, 90, 90);
}

// Undoes the antialiasing hint and any later translation on leaving the scope. It needs a
// non-null, active painter, so Usable has to be checked before one is created.
class PainterState {
public:
    explicit PainterState(QPainter* p) : p_(p)
    {
        p_->save();
        p_->setRenderHint(QPainter::Antialiasing, true);
    }
    ~PainterState() { p_->restore(); }

private:
    QPainter* p_;
};

QPen MakePen(quint32 color, float width)
{
    QPen pen(ColorFromArgb(color));
    pen.setWidthF(width);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

// Outlined shapes are drawn on pixel centres.
const QPointF kCentre(0.5, 0.5);

} // namespace

bool TMorlatGDIPlusTools::Usable(QPainter* canvas, const HalfOpenRect& rect)
{
    // An empty or inverted rectangle counts as unusable, as does a painter that has not begun.
    return canvas && canvas->isActive() && rect.right > rect.left && rect.bottom > rect.top;
}

int TMorlatGDIPlusTools::ProgressBarWidth(int width, double fraction)
{
    const double wb = std::trunc(double(width) * fraction);
    // Written as a negation so that NaN ends up here too, along with zero and negative widths.
    // Width 200 and fraction 0.333 give 66.6, truncated to 66.
    if (!(wb > 0))
        return 0;
    // Converting a double beyond int's range is undefined, so the value is capped before the cast.
    if (wb > 1e9)
        return 1000000000;
    return int(wb);
}

QPainterPath TMorlatGDIPlusTools::RoundRectPath(int x, int y, int w, int h, int radius)
{
    // Keeps the low 8 bits of the radius: 8 stays 8, while 260 becomes 4 and -1 becomes 255.
    const int r = quint8(radius);
    const int d = 2 * r;
    QPainterPath p;
    p.setFillRule(Qt::OddEvenFill);
    AddRoundRectTopToBottomLeft(p, x, y, w, h, r);
    AddLine(p, x, y + h - d, x, y + r);
    AddArc(p, x, y, d, d, 180, 90);
    p.closeSubpath();
    return p;
}

QPainterPath TMorlatGDIPlusTools::HalfRoundRectPath(int x, int y, int w, int h, int radius, bool topCorners)
{
    const int r = quint8(radius);
    const int d = 2 * r;
    QPainterPath p;
    p.setFillRule(Qt::OddEvenFill);
    if (topCorners) {
        // Starts at the left end of the top-left arc, then runs clockwise; the two bottom corners
        // stay square.
        p.moveTo(x, y + r);
        AddArc(p, x, y, d, d, 180, 90);
        AddLine(p, x + d, y, x + w - d, y);
        AddArc(p, x + w - d, y, d, d, 270, 90);
        AddLine(p, x + w, y + d, x + w, y + h);
        AddLine(p, x + w, y + h, x, y + h);
        AddLine(p, x, y + h, x, y + d);
    } else {
        // The mirrored case: square top corners, with the arcs at the bottom right and bottom
        // left.
        AddLine(p, x, y, x + w, y);
        AddLine(p, x + w, y, x + w, y + h - r);
        AddArc(p, x + w - d, y + h - d, d, d, 0, 90);
        AddLine(p, x + w - r, y + h, x + r, y + h);
        AddArc(p, x, y + h - d, d, d, 90, 90);
        AddLine(p, x, y + h - r, x, y);
    }
    p.closeSubpath();
    return p;
}

QPainterPath TMorlatGDIPlusTools::TabPath(int x, int y, int w, int h, int radius, bool outline)
{
    const int r = quint8(radius);
    const int d = 2 * r;
    QPainterPath p;
    p.setFillRule(Qt::OddEvenFill);
    AddRoundRectTopToBottomLeft(p, x, y, w, h, r);
    AddLine(p, x, y + h - d, x, y + h / 3);
    // Draws a pointer on the left edge whose tip lies 10 pixels outside the rectangle, so the
    // caller needs free space there. With y 0 and h 60 it leaves the edge at 40, peaks at 30 and
    // returns at 20, taken from bottom to top in the outline's direction.
    AddLine(p, x, y + h / 3, x - 10, y + h / 2);
    AddLine(p, x - 10, y + h / 2, x, y + 2 * h / 3);
    AddLine(p, x, y + 2 * h / 3, x, y + r);
    AddArc(p, x, y, d, d, 180, 90);
    // The path is not closed explicitly. The outline variant retraces the top edge so that the
    // stroke overlaps its own beginning; the fill variant just returns to the start point, since
    // filling closes the shape anyway.
    if (outline)
        AddLine(p, x + r, y, x + w - d, y);
    else
        AddLine(p, x + r, y, x + r, y);
    return p;
}

bool TMorlatGDIPlusTools::FillRoundRect(QPainter* canvas, const HalfOpenRect& rect, quint32 fillColor, int radius)
{
    if (!Usable(canvas, rect) || !EnsureGdiPlus())
        return false;
    PainterState state(canvas);
    canvas->fillPath(RoundRectPath(rect.left, rect.top, rect.Width(), rect.Height(), radius), ColorFromArgb(fillColor));
    return true;
}

bool TMorlatGDIPlusTools::FillHalfRoundRect(QPainter* canvas, const HalfOpenRect& rect, quint32 fillColor, int radius,
    bool topCorners)
{
    if (!Usable(canvas, rect) || !EnsureGdiPlus())
        return false;
    PainterState state(canvas);
    canvas->fillPath(HalfRoundRectPath(rect.left, rect.top, rect.Width(), rect.Height(), radius, topCorners),
        ColorFromArgb(fillColor));
    return true;
}

bool TMorlatGDIPlusTools::FillRoundRectProgress(QPainter* canvas, const HalfOpenRect& rect, quint32 barColor,
    quint32 backgroundColor, int radius, double fraction)
{
    if (!Usable(canvas, rect) || !EnsureGdiPlus())
        return false;
    PainterState state(canvas);
    const int w = rect.Width();
    const int h = rect.Height();
    // The background covers the full width first and the bar is painted over its left part; a bar
    // width of 0 leaves the background alone.
    canvas->fillPath(RoundRectPath(rect.left, rect.top, w, h, radius), ColorFromArgb(backgroundColor));
    const int wb = ProgressBarWidth(w, fraction);
    if (wb > 0)
        canvas->fillPath(RoundRectPath(rect.left, rect.top, wb, h, radius), ColorFromArgb(barColor));
    return true;
}

bool TMorlatGDIPlusTools::FillAndFrameRoundRect(QPainter* canvas, const HalfOpenRect& rect, quint32 fillColor,
    quint32 penColor, float penWidth, int radius)
{
    if (!Usable(canvas, rect) || !EnsureGdiPlus())
        return false;
    PainterState state(canvas);
    // Shifts fill and outline together by half a pixel, so a 1 pixel line at x 10 is centred on
    // 10.5 and covers exactly the column 10 to 11 instead of blurring over two.
    canvas->translate(kCentre);
    const QPainterPath path = RoundRectPath(rect.left, rect.top, rect.Width(), rect.Height(), radius);
    canvas->fillPath(path, ColorFromArgb(fillColor));
    // Stroked after the fill, so the full pen width stays visible, unlike in FillAndFrameTab.
    canvas->strokePath(path, MakePen(penColor, penWidth));
    return true;
}

bool TMorlatGDIPlusTools::FillAndFrameRoundRectDC(QPainter* dc, const HalfOpenRect& rect, quint32 fillColor,
    quint32 penColor, float penWidth, int radius)
{
    return FillAndFrameRoundRect(dc, rect, fillColor, penColor, penWidth, radius);
}

bool TMorlatGDIPlusTools::FillAndFrameTab(QPainter* canvas, const HalfOpenRect& rect, quint32 fillColor,
    quint32 penColor, float penWidth, int radius)
{
    if (!Usable(canvas, rect) || !EnsureGdiPlus())
        return false;
    PainterState state(canvas);
    canvas->translate(kCentre);
    const int w = rect.Width();
    const int h = rect.Height();
    // Outline first; the fill then covers the inner half of the stroke.
    canvas->strokePath(TabPath(rect.left, rect.top, w, h, radius, true), MakePen(penColor, penWidth));
    canvas->fillPath(TabPath(rect.left, rect.top, w, h, radius, false), ColorFromArgb(fillColor));
    return true;
}

bool TMorlatGDIPlusTools::FillAndFrameEllipse(QPainter* canvas, const HalfOpenRect& rect, quint32 fillColor,
    quint32 penColor, float penWidth)
{
    if (!Usable(canvas, rect) || !EnsureGdiPlus())
        return false;
    PainterState state(canvas);
    canvas->translate(kCentre);
    QPainterPath path;
    // The ellipse touches all four sides of the rectangle; equal width and height give a circle.
    path.addEllipse(QRectF(rect.left, rect.top, rect.Width(), rect.Height()));
    canvas->fillPath(path, ColorFromArgb(fillColor));
    canvas->strokePath(path, MakePen(penColor, penWidth));
    return true;
}
