/*
 * Paints buttons, check boxes and date fields on a caller's painter, with each method saving the
 * painter state on entry and restoring it before it returns. Layout follows from measuring: fonts
 * are set first, text extents are taken, and the rectangles for drawing are derived from them.
 * Some results flow back to the caller for later use, namely the menu glyph's rectangle, the grown
 * check box rectangle and the date field's frame. The rounded backgrounds come from the inherited
 * shape methods.
 */
#include "foundation/ui/drawing/TBRQGDIPlusWrapper.h"

#include "foundation/ui/CanvasText.h"
#include "foundation/ui/Colors.h"

#include <QPaintDevice>
#include <QPainter>
#include <QVariant>
#include <QWidget>

#include <algorithm>

using namespace CanvasText;
using BRQClient::_BRQ_BUTTON;

namespace {

const QString kMenuGlyph = QString(QChar(0x2630));
const QString kCheckMark = QString(QChar(0x2714));
// FontAwesome's calendar: the installed fonts have no glyph for U+1F5D3.
const QString kCalendarGlyph = QString(QChar(0xF073));

QFont MakeFont(const QString& family, int size)
{
    QFont f(family);
    SetCanvasFontSize(f, size);
    return f;
}

} // namespace

int TBRQGDIPlusWrapper::ClipBoxRight(const QPainter& painter)
{
    // The clip is reported in logical coordinates, and QRect::right() is the last pixel inside, so
    // adding 1 gives a half-open edge.
    if (painter.hasClipping())
        return painter.clipBoundingRect().toAlignedRect().right() + 1;
    const QPaintDevice* device = painter.device();
    if (!device)
        return 0;
    const QRect deviceRect(0, 0, device->width(), device->height());
    // Maps the device back into logical coordinates: 800 pixels wide under a translation of 100
    // gives a right edge of 700.
    return painter.worldTransform().inverted().mapRect(QRectF(deviceRect)).toAlignedRect().right() + 1;
}

int TBRQGDIPlusWrapper::CaptionFontSize(QPainter* canvas, const _BRQ_BUTTON& b, HalfOpenRect* textRect) const
{
    const QString family = b.Active ? b.FontNameActive : b.FontName;
    int size = b.Active ? b.FontSizeActive : b.FontSize;
    const QPaintDevice* device = canvas && canvas->isActive() ? canvas->device() : nullptr;
    // The wrap width always comes from the button itself.
    HalfOpenRect wrap = b.Rect;
    wrap.left += TextMargin;
    const quint32 flags = b.TextFlags | DT_WORDBREAK;
    HalfOpenRect t = MeasureText(MakeFont(family, size), b.Caption, wrap, flags, device);
    // With Rect.right at 100 and a margin of 8, the text must end at 92 or before. Each failed try
    // takes one point off, down to 3; a requested size already below 4 is kept even if it does not
    // fit.
    while (!(b.Rect.right - TextMargin >= t.right && b.Rect.bottom - TextMargin >= t.bottom)) {
        if (size < 4)
            break;
        --size;
        t = MeasureText(MakeFont(family, size), b.Caption, wrap, flags, device);
    }
    if (textRect)
        *textRect = t;
    return size;
}

bool TBRQGDIPlusWrapper::DrawButton(QPainter* canvas, _BRQ_BUTTON& b)
{
    if (!b.Visible || !canvas || !canvas->isActive())
        return false;
    QPainter& p = *canvas;
    p.save();

    const QString family = b.Active ? b.FontNameActive : b.FontName;
    p.setFont(MakeFont(family, b.SubFontSize));
    // TextHeight depends on the painter's font, so the sub caption's font has to be set before
    // this.
    const int sh = b.SubCaption.isEmpty() ? 0 : TextHeight(p, b.SubCaption);

    FillAndFrameRoundRectDC(canvas, b.Rect, b.Active ? b.FillColorActive : b.FillColor,
        b.Active ? b.FrameColorActive : b.FrameColor, 1.0f, 8);

    if (!b.Icon.isNull()) {
        // Counts logical pixels: a 64 pixel icon with a device pixel ratio of 2 is centred as 32.
        const QSize iconSize = b.Icon.deviceIndependentSize().toSize();
        p.drawPixmap(b.Rect.left + TextMargin, b.Rect.top + (b.Rect.Height() - iconSize.height()) / 2, b.Icon);
    }

    p.setBrush(Qt::NoBrush);
    p.setPen(ColorFromCanvas(b.Active ? b.FontColorActive : b.FontColor));

    HalfOpenRect t;
    const int size = CaptionFontSize(canvas, b, &t);
    p.setFont(MakeFont(family, size));

    const int tw = t.Width();
    const int th = t.Height();
    // Plain centring applies when DT_CENTER is the sole flag and there is no sub caption; the
    // measured block is then centred both ways.
    if (b.SubCaption.isEmpty() && b.TextFlags == DT_CENTER) {
        t.left = b.Rect.left + (b.Rect.Width() - tw) / 2;
        t.top = b.Rect.top + (b.Rect.Height() - th) / 2;
        t.right = t.left + tw;
        t.bottom = t.top + th;
    } else {
        // Shifts the caption up by half the sub caption's height to make room below it: height 60,
        // caption 20 and sub caption 10 give 20 - 5 = 15.
        const int dy = (b.Rect.Height() - th) / 2 - sh / 2;
        t.top += dy;
        t.bottom += dy;
    }
    DrawText(p, b.Caption, t, b.TextFlags | DT_WORDBREAK);

    if (b.ShowMenuGlyph != 0) {
        const QFont captionFont = p.font();
        QFont glyphFont = captionFont;
        glyphFont.setFamily(QStringLiteral("Segeo UI Semibold"));
        p.setFont(glyphFont);
        HalfOpenRect g = b.Rect;
        // Puts the glyph in the top right corner, then moves it 2 pixels inwards: a button ending
        // at 200 and a glyph 14 wide give 184 to 198.
        g.left = g.right - TextWidth(p, kMenuGlyph);
        g.bottom = g.top + TextHeight(p, kMenuGlyph);
        g.left -= 2;
        g.right -= 2;
        g.top += 2;
        g.bottom += 2;
        DrawText(p, kMenuGlyph, g, DT_CENTER | DT_CALCRECT);
        // Drawing works on a copy, so MenuGlyphRect receives the measured rectangle whatever the
        // second call does to its argument.
        HalfOpenRect drawn = g;
        DrawText(p, kMenuGlyph, drawn, DT_CENTER);
        b.MenuGlyphRect = g;
        p.setFont(captionFont);
    }

    if (!b.SubCaption.isEmpty()) {
        p.setFont(MakeFont(family, b.SubFontSize));
        HalfOpenRect s = t;
        s.top = t.bottom;
        // Gives the sub caption a start area as high as the caption: a caption from 20 to 40 gives
        // 40 to 60, which the DT_CALCRECT call then adjusts.
        s.bottom = 2 * t.bottom - t.top;
        s.right = b.Rect.right - TextMargin;
        DrawText(p, b.SubCaption, s, b.TextFlags | DT_WORDBREAK | DT_CALCRECT);
        DrawText(p, b.SubCaption, s, b.TextFlags | DT_WORDBREAK);
    }

    p.restore();
    return true;
}

bool TBRQGDIPlusWrapper::DrawCheckBox(QPainter* canvas, _BRQ_CHECKBOX_STRUCT& c)
{
    if (!c.Visible || !canvas || !canvas->isActive())
        return false;
    QPainter& p = *canvas;
    p.save();

    const HalfOpenRect box(c.Rect.left, c.Rect.top, c.Rect.left + c.BoxSize, c.Rect.top + c.BoxSize);
    FillAndFrameRoundRectDC(canvas, box, 0xFF4D4D4D, 0xFF666666, 1.0f, 6);

    QFont font = p.font();
    p.setBrush(Qt::NoBrush);
    if (c.Checked) {
        p.setPen(ColorFromCanvas(0xFFFFFF));
        SetCanvasFontSize(font, std::max(1, c.BoxSize / 2));
        p.setFont(font);
        TextOut(p, box.left + (c.BoxSize - TextWidth(p, kCheckMark)) / 2,
            box.top + (c.BoxSize - TextHeight(p, kCheckMark)) / 2, kCheckMark);
    } else {
        p.setPen(ColorFromCanvas(0xC0C0C0));
    }

    SetCanvasFontSize(font, c.FontSize);
    p.setFont(font);
    const int th = TextHeight(p, c.Caption);
    const int tw = TextWidth(p, c.Caption);
    // The row is as high as the taller of box and caption. A box of 24 and text of 16 start the
    // caption 4 pixels below the top.
    const int e = std::max(c.BoxSize, th);

    HalfOpenRect cr;
    cr.left = box.right + c.CaptionSpacing;
    cr.top = c.Rect.top + (e - th) / 2;
    // Leaves one box width of slack after the text: box.right 24, spacing 6, text 100 and box 24
    // give a caption area from 30 to 154.
    cr.right = box.right + tw + c.BoxSize + c.CaptionSpacing;
    cr.bottom = box.top + e;
    const int clipRight = ClipBoxRight(p);
    // A caption that would pass the paintable edge ends 8 pixels inside it, so that it wraps
    // instead of being cut off.
    if (clipRight < cr.right)
        cr.right = clipRight - 8;

    DrawText(p, c.Caption, cr, DT_CALCRECT | DT_WORDBREAK | DT_LEFT);
    HalfOpenRect drawn = cr;
    DrawText(p, c.Caption, drawn, DT_WORDBREAK);

    // Rect grows but does not shrink, and its left and top stay put, so repainting places the box
    // at the same spot.
    c.Rect.right = std::max(c.Rect.right, cr.right);
    c.Rect.bottom = std::max(c.Rect.bottom, cr.bottom);
    p.restore();
    return true;
}

HalfOpenRect TBRQGDIPlusWrapper::DrawDateField(QPainter* canvas, const QWidget* edit)
{
    // isHidden() covers an explicitly hidden edit; one that is merely inside a parent not yet
    // shown still gets its frame.
    if (!edit || edit->isHidden() || !canvas || !canvas->isActive())
        return HalfOpenRect::Hidden();
    QPainter& p = *canvas;
    p.save();

    const QRect g = edit->geometry();
    // An edit at (10, 20) of 100 by 24 gets a frame from 6 to 114 and from 12 to 44: 4 pixels on
    // each side, 8 above, none below.
    HalfOpenRect r(g.x() - 4, g.y() - 8, g.x() + g.width() + 4, g.y() + g.height());

    p.setBrush(Qt::NoBrush);
    p.setPen(ColorFromCanvas(0xC0C0C0));
    const quint32 framePen = edit->hasFocus() ? 0xFFFFFFFF : 0xFF666666;

    // A missing property converts to 0, so such an edit gets the plain frame.
    if (edit->property("Tag").toInt() == 2) {
        QFont glyphFont(QStringLiteral("FontAwesome"));
        SetCanvasFontSize(glyphFont, std::max(1, r.Height() - 10));
        p.setFont(glyphFont);
        const int gw = TextWidth(p, kCalendarGlyph);
        const int gh = TextHeight(p, kCalendarGlyph);
        // Widens the frame before it is drawn, by the glyph plus 8 pixels on either side of it.
        // The returned rectangle therefore includes the glyph.
        r.right += gw + 16;
        FillAndFrameRoundRectDC(canvas, r, 0xFF4D4D4D, framePen, 1.0f, 6);
        p.setPen(ColorFromCanvas(0xC0C0C0));
        TextOut(p, r.right - gw - 8, r.top + (r.Height() - gh) / 2, kCalendarGlyph);
    } else {
        FillAndFrameRoundRectDC(canvas, r, 0xFF4D4D4D, framePen, 1.0f, 6);
    }

    QFont captionFont(QStringLiteral("Segoe UI Semibold"));
    SetCanvasFontSize(captionFont, 10);
    p.setFont(captionFont);
    const QString hint = edit->property("placeholderText").toString();
    // Places the caption's lower edge CaptionGap pixels above the frame, outside the returned
    // rectangle.
    TextOut(p, r.left, r.top - CaptionGap - TextHeight(p, hint), hint);

    p.restore();
    return r;
}
