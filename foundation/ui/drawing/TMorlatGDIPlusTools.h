#pragma once

#include "foundation/core/HalfOpenRect.h"

#include <QPainterPath>
#include <QtGlobal>

class QPainter;

// Anti-aliased rounded shapes for the painted screens. Colours are 0xAARRGGBB.
// Each operation draws one shape on the given painter and leaves the painter's
// pen, brush and hints as they were. Text is drawn by the callers.
//
// Pixel model: a fill-only shape covers the half-open rectangle exactly
// (pixels left..right-1). Shapes with an outline stroke their path on pixel
// centres, so a 1-pixel frame stays crisp and the framed shape covers pixels
// left..right inclusive.
class TMorlatGDIPlusTools {
public:
    TMorlatGDIPlusTools() = default;
    virtual ~TMorlatGDIPlusTools() = default;

    // The painter needs no start-up; kept so callers read as before.
    bool EnsureGdiPlus() { return true; }

    // Every drawing operation returns false when it drew nothing: no painter,
    // an inactive painter or an empty rectangle.
    bool FillRoundRect(QPainter* canvas, const HalfOpenRect& rect, quint32 fillColor, int radius);
    bool FillHalfRoundRect(QPainter* canvas, const HalfOpenRect& rect, quint32 fillColor, int radius, bool topCorners);
    bool FillRoundRectProgress(QPainter* canvas, const HalfOpenRect& rect, quint32 barColor, quint32 backgroundColor,
        int radius, double fraction);
    bool FillAndFrameRoundRect(QPainter* canvas, const HalfOpenRect& rect, quint32 fillColor, quint32 penColor,
        float penWidth, int radius);
    // Same as FillAndFrameRoundRect; the device-context form of the callers maps to the painter.
    bool FillAndFrameRoundRectDC(QPainter* dc, const HalfOpenRect& rect, quint32 fillColor, quint32 penColor,
        float penWidth, int radius);
    bool FillAndFrameTab(QPainter* canvas, const HalfOpenRect& rect, quint32 fillColor, quint32 penColor,
        float penWidth, int radius);
    bool FillAndFrameEllipse(QPainter* canvas, const HalfOpenRect& rect, quint32 fillColor, quint32 penColor,
        float penWidth);

    // Width of the progress bar: w * fraction truncated toward zero, unclamped.
    static int ProgressBarWidth(int width, double fraction);

    // Paths with integer corner coordinates; only the low byte of the radius counts.
    static QPainterPath RoundRectPath(int x, int y, int w, int h, int radius);
    static QPainterPath HalfRoundRectPath(int x, int y, int w, int h, int radius, bool topCorners);
    // The tag: a rounded rectangle with a 10-pixel pointer on its left side.
    // The outline form retraces the top edge; the fill form ends at the top-left arc.
    static QPainterPath TabPath(int x, int y, int w, int h, int radius, bool outline);

private:
    static bool Usable(QPainter* canvas, const HalfOpenRect& rect);
};
