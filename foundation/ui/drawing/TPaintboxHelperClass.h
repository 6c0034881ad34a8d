#pragma once

#include "foundation/core/HalfOpenRect.h"

#include <QBrush>
#include <QFont>
#include <QPen>
#include <QString>

#include <optional>

class QPainter;

// Layout of the captioned boxes, scaled once for the preferred monitor.
struct TPaintboxLayout {
    int CaptionIndent = 28;    // box left edge to caption text
    int CaptionLineGap = 7;    // below the caption's height to the underline; underline to body
    bool CaptionBold = true;
    int CaptionFontSize = -13; // canvas size: negative = cell height at the canvas's density

    // The process-wide values, computed on first use (before the first paint).
    static const TPaintboxLayout& Current();
};

// Draws a captioned text box (corner brackets, bold underlined caption,
// word-wrapped body) or only measures it. Colours are canvas colours
// (0x00BBGGRR); clNone fills nothing. The painter's brush, pen and font are
// put back after every drawing.
class TPaintboxHelperClass {
public:
    explicit TPaintboxHelperClass(const TPaintboxLayout& layout = TPaintboxLayout::Current());
    virtual ~TPaintboxHelperClass() = default;

    void SaveCanvas(QPainter* canvas);
    void RestoreCanvas(QPainter* canvas);

    void DrawBevelFrame(QPainter* canvas, const HalfOpenRect& rect, bool raised, quint32 fillColor);
    // Returns the y just below the underline; rect.top without a painter.
    int DrawCaptionLine(QPainter* canvas, const HalfOpenRect& rect, const QString& caption, int lineEnd, bool measureOnly);
    // Measure-only replaces rect by the size caption and body need (its width
    // on entry is the body's wrap width); otherwise draws the box into rect.
    void DrawCaption(QPainter* canvas, const QString& caption, const QString& body, HalfOpenRect& rect,
        quint32 fillColor, bool measureOnly);

    const TPaintboxLayout& Layout() const { return layout_; }

private:
    void SetCaptionFont(QPainter& p) const;
    int CaptionSizeReadBack(const QPainter& p) const;
    static void Bracket(QPainter& p, const HalfOpenRect& r, int len, int offset, bool top, quint32 color);

    TPaintboxLayout layout_;
    bool locked_ = false;
    std::optional<QBrush> savedBrush_;
    std::optional<QPen> savedPen_;
    std::optional<QFont> savedFont_;
};
