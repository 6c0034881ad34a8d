#pragma once

#include "foundation/core/HalfOpenRect.h"

#include <QFont>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QPainter;
class QPaintDevice;

// One way of measuring and placing text for every painted screen, with the
// layout rules of the platform's DrawText: single line or word break, line
// breaks at CR/LF, calculate-only, alignment flags, ellipsis, '&' prefixes.
// Text is drawn in the painter's pen colour on a transparent background.
namespace CanvasText {

// Alignment and format bits with the platform's values, because records and
// stored layouts carry them as numbers (1 = centred).
inline constexpr quint32 DT_TOP = 0x0;
inline constexpr quint32 DT_LEFT = 0x0;
inline constexpr quint32 DT_CENTER = 0x1;
inline constexpr quint32 DT_RIGHT = 0x2;
inline constexpr quint32 DT_VCENTER = 0x4;     // single line only
inline constexpr quint32 DT_BOTTOM = 0x8;      // single line only
inline constexpr quint32 DT_WORDBREAK = 0x10;
inline constexpr quint32 DT_SINGLELINE = 0x20;
inline constexpr quint32 DT_EXPANDTABS = 0x40;
inline constexpr quint32 DT_NOCLIP = 0x100;
inline constexpr quint32 DT_CALCRECT = 0x400;
inline constexpr quint32 DT_NOPREFIX = 0x800;
inline constexpr quint32 DT_PATH_ELLIPSIS = 0x4000;
inline constexpr quint32 DT_END_ELLIPSIS = 0x8000;
inline constexpr quint32 DT_WORD_ELLIPSIS = 0x40000;

// Width of the text on one line in pixels.
int TextWidth(const QFont& font, const QString& text, const QPaintDevice* device = nullptr);
int TextWidth(const QPainter& painter, const QString& text);
// Height of a line of the font (ascent + descent), whatever the text.
int TextHeight(const QFont& font, const QString& text = QString(), const QPaintDevice* device = nullptr);
int TextHeight(const QPainter& painter, const QString& text = QString());

// Draws the text with the top of its line cell at (x, y).
void TextOut(QPainter& painter, int x, int y, const QString& text);

// Lays the text out in rect by the flags. With DT_CALCRECT nothing is drawn and
// rect keeps its left and top while its right and bottom become the extent of
// the laid-out text (the width of rect before the call is the wrap width).
// Returns the height of the text block in pixels.
int DrawText(QPainter& painter, const QString& text, HalfOpenRect& rect, quint32 flags);

// Calculate-only variant that needs no painter: the extent as DT_CALCRECT gives it.
HalfOpenRect MeasureText(const QFont& font, const QString& text, const HalfOpenRect& rect, quint32 flags,
    const QPaintDevice* device = nullptr);

// The lines the flags produce for a wrap width (prefixes removed, ellipses applied).
QStringList LayoutLines(const QFont& font, const QString& text, int width, quint32 flags,
    const QPaintDevice* device = nullptr);

// "&&" becomes "&", a single "&" (an accelerator mark) is dropped.
QString StripPrefix(const QString& text);

// Font size as the canvas stores it: points when positive; when negative, the
// cell height in pixels at the given density, as -(size * dpi / 72) rounded.
void SetCanvasFontSize(QFont& font, int size, int dpi = 96);
// Sets a pixel size whose line cell (ascent + descent) is as close as possible to pixels.
void SetFontCellHeight(QFont& font, int pixels);

} // namespace CanvasText
