/*
 * Measures, wraps and draws text with Qt font metrics under DrawText-style flags. Drawing and
 * measuring both get their lines from the same layout step, so a measured extent matches what is
 * painted with the same font, device, width and flags. That step removes prefixes, expands tabs,
 * splits or joins lines, wraps and finally shortens with ellipses, in this order. Line height is
 * ascent plus descent throughout, without the font's leading. The font helpers at the end choose
 * sizes by that same line cell.
 */
#include "foundation/ui/CanvasText.h"

#include <QFontMetrics>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace CanvasText {
namespace {

// Metrics depend on the resolution of the device, so text for a printer or a high-density image
// has to be measured with that device. Without one, Qt's default resolution applies.
QFontMetrics Metrics(const QFont& font, const QPaintDevice* device)
{
    // QFontMetrics takes a non-const device but only reads its resolution.
    if (device)
        return QFontMetrics(font, const_cast<QPaintDevice*>(device));
    return QFontMetrics(font);
}

const QPaintDevice* DeviceOf(const QPainter& painter)
{
    // An inactive painter has no device to measure for, so callers fall back to metrics from the
    // font alone.
    return painter.isActive() ? painter.device() : nullptr;
}

// Greedy word wrap at blanks; a word wider than the width keeps a line of its own.
// Blanks at a break vanish; leading blanks of a paragraph stay.
void WrapParagraph(const QFontMetrics& fm, const QString& paragraph, int width, QStringList& out)
{
    auto rtrim = [](QString s) {
        while (!s.isEmpty() && s.back() == QLatin1Char(' '))
            s.chop(1);
        return s;
    };
    auto ltrim = [](const QString& s) {
        int i = 0;
        while (i < s.size() && s.at(i) == QLatin1Char(' '))
            ++i;
        return s.mid(i);
    };
    QString line;
    bool started = false;
    int pos = 0;
    const int n = int(paragraph.size());
    while (pos < n) {
        const int start = pos;
        while (pos < n && paragraph.at(pos) == QLatin1Char(' '))
            ++pos;
        while (pos < n && paragraph.at(pos) != QLatin1Char(' '))
            ++pos;
        // A piece is a word together with the blanks before it, so "ab cd" splits into "ab" and "
        // cd". Joining pieces therefore restores the original spacing.
        const QString piece = paragraph.mid(start, pos - start);
        if (!started) {
            line = piece;
            started = true;
            continue;
        }
        const QString candidate = line + piece;
        // Trailing blanks do not count towards the width, so they cannot push a fitting line over
        // the limit.
        if (fm.horizontalAdvance(rtrim(candidate)) <= width) {
            line = candidate;
        } else {
            out.append(rtrim(line));
            line = ltrim(piece);
        }
    }
    // Runs for an empty paragraph too, which keeps blank lines: "a", an empty line and "b" give
    // three lines.
    out.append(rtrim(line));
}

} // namespace

// Scans from left to right and takes doubled marks as pairs: "Save && E&xit" becomes "Save &
// Exit". A lone mark at the very end is dropped as well.
QString StripPrefix(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&')) {
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&')) {
                out.append(QLatin1Char('&'));
                ++i;
            }
            continue;
        }
        out.append(text.at(i));
    }
    return out;
}

int TextWidth(const QFont& font, const QString& text, const QPaintDevice* device)
{
    return Metrics(font, device).horizontalAdvance(text);
}

int TextWidth(const QPainter& painter, const QString& text)
{
    return TextWidth(painter.font(), text, DeviceOf(painter));
}

int TextHeight(const QFont& font, const QString&, const QPaintDevice* device)
{
    const QFontMetrics fm = Metrics(font, device);
    return fm.ascent() + fm.descent();
}

int TextHeight(const QPainter& painter, const QString& text)
{
    return TextHeight(painter.font(), text, DeviceOf(painter));
}

void TextOut(QPainter& painter, int x, int y, const QString& text)
{
    const QFontMetrics fm = Metrics(painter.font(), DeviceOf(painter));
    // QPainter::drawText places the baseline at the given point, so the ascent is added to make y
    // the top of the line.
    painter.drawText(QPoint(x, y + fm.ascent()), text);
}

QStringList LayoutLines(const QFont& font, const QString& text, int width, quint32 flags, const QPaintDevice* device)
{
    const QFontMetrics fm = Metrics(font, device);
    QString body = (flags & DT_NOPREFIX) ? text : StripPrefix(text);
    // Each tab becomes eight blanks whatever its column. This happens before wrapping, which
    // breaks only at blanks.
    if (flags & DT_EXPANDTABS)
        body.replace(QLatin1Char('\t'), QStringLiteral("        "));

    QStringList lines;
    // Empty text gives no lines and hence height 0. Text made up of a single prefix mark ends here
    // too.
    if (body.isEmpty())
        return lines;
    if (flags & DT_SINGLELINE) {
        body.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        body.replace(QLatin1Char('\n'), QLatin1Char(' '));
        body.replace(QLatin1Char('\r'), QLatin1Char(' '));
        lines.append(body);
    } else {
        // CR LF is replaced first; otherwise the pair would turn into two line breaks.
        body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        body.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        const QStringList paragraphs = body.split(QLatin1Char('\n'));
        for (const QString& p : paragraphs) {
            if (flags & DT_WORDBREAK)
                WrapParagraph(fm, p, std::max(0, width), lines);
            else
                lines.append(p);
        }
    }

    // Each line is shortened on its own, after wrapping, so a single word too wide for the area is
    // cut as well. The path flag wins over the others and cuts in the middle instead of at the
    // end.
    if (flags & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS)) {
        const Qt::TextElideMode mode = (flags & DT_PATH_ELLIPSIS) ? Qt::ElideMiddle : Qt::ElideRight;
        for (QString& line : lines) {
            if (fm.horizontalAdvance(line) > width)
                line = fm.elidedText(line, mode, std::max(0, width));
        }
    }
    return lines;
}

// Alignment flags have no effect on the extent, which always starts at the left and top of the
// rectangle. The width can exceed the given one when an unbroken line or a long word does not fit.
HalfOpenRect MeasureText(const QFont& font, const QString& text, const HalfOpenRect& rect, quint32 flags,
    const QPaintDevice* device)
{
    const QFontMetrics fm = Metrics(font, device);
    const QStringList lines = LayoutLines(font, text, rect.right - rect.left, flags, device);
    int widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, fm.horizontalAdvance(line));
    const int lineHeight = fm.ascent() + fm.descent();
    HalfOpenRect out = rect;
    out.right = rect.left + widest;
    out.bottom = rect.top + int(lines.size()) * lineHeight;
    return out;
}

int DrawText(QPainter& painter, const QString& text, HalfOpenRect& rect, quint32 flags)
{
    const QPaintDevice* device = DeviceOf(painter);
    const QFontMetrics fm = Metrics(painter.font(), device);
    const int lineHeight = fm.ascent() + fm.descent();

    // Handled before the check for an active painter, so calculating needs no painting in
    // progress.
    if (flags & DT_CALCRECT) {
        rect = MeasureText(painter.font(), text, rect, flags, device);
        return rect.bottom - rect.top;
    }

    const int width = rect.right - rect.left;
    const QStringList lines = LayoutLines(painter.font(), text, width, flags, device);
    const int blockHeight = int(lines.size()) * lineHeight;
    if (!painter.isActive())
        return blockHeight;

    int y = rect.top;
    // Vertical alignment applies to single-line text only; other text starts at the top. With top
    // 10, bottom 40 and a line height of 16, centring gives y = 10 + (30 - 16) / 2 = 17.
    if (flags & DT_SINGLELINE) {
        if (flags & DT_VCENTER)
            y = rect.top + (rect.bottom - rect.top - lineHeight) / 2;
        else if (flags & DT_BOTTOM)
            y = rect.bottom - lineHeight;
    }

    painter.save();
    // Intersecting keeps a clip the caller has already set, so text cannot spill outside it. The
    // save and restore around the drawing undo the change.
    if (!(flags & DT_NOCLIP))
        painter.setClipRect(QRect(rect.left, rect.top, std::max(0, width), std::max(0, rect.bottom - rect.top)),
            painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    for (const QString& line : lines) {
        const int lw = fm.horizontalAdvance(line);
        int x = rect.left;
        // A line wider than the area gets an x left of it: width 100 and line width 120 give an
        // offset of -10, so the text overhangs both sides equally before clipping.
        if (flags & DT_CENTER)
            x = rect.left + (width - lw) / 2;
        else if (flags & DT_RIGHT)
            x = rect.right - lw;
        painter.drawText(QPoint(x, y + fm.ascent()), line);
        y += lineHeight;
    }
    painter.restore();
    return blockHeight;
}

// Negative sizes become a cell height: -9 at 96 dpi gives 9 * 96 / 72 = 12 pixels. Zero is mapped
// to 1 point, as QFont does not accept a point size of 0.
void SetCanvasFontSize(QFont& font, int size, int dpi)
{
    if (size > 0) {
        font.setPointSize(size);
        return;
    }
    if (size == 0) {
        font.setPointSize(1);
        return;
    }
    const int cell = int(std::lround(double(-size) * dpi / 72.0));
    SetFontCellHeight(font, std::max(1, cell));
}

// Sets the wanted height as the em size first, measures the resulting cell and scales by the
// ratio. For 20 pixels and a measured cell of 25, the em becomes 20 * 20 / 25 = 16. Rounding to
// whole pixels can leave the cell slightly off the target.
void SetFontCellHeight(QFont& font, int pixels)
{
    pixels = std::max(1, pixels);
    font.setPixelSize(pixels);
    const QFontMetricsF fm(font);
    const double cell = fm.ascent() + fm.descent();
    if (cell > 0) {
        const int em = std::max(1, int(std::lround(pixels * pixels / cell)));
        font.setPixelSize(em);
    }
}

} // namespace CanvasText
