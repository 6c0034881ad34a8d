/*
 * Paints a push button in one of three looks, chosen in MyDrawItem: an alpha-blended fill, the
 * style's own bevel, or a rounded face. Glyph, picture, caption and badge are then layered on top
 * in that order, and the glyph and picture can shrink the rectangle left for the caption. The
 * setters for the looks return early on an unchanged value and otherwise store it and request a
 * repaint, some of them only outside loading. The movie-hint setters don't repaint but rebuild the
 * tooltip from its stored parts. Hover and focus are read at paint time, so the enter and leave
 * handlers only have to trigger an update.
 */
#include "foundation/ui/controls/TMorlatButton.h"

#include "foundation/ui/CanvasText.h"
#include "foundation/ui/Colors.h"
#include "foundation/ui/drawing/TMorlatGDIPlusTools.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

using namespace CanvasText;

TMorlatButton::TMorlatButton(QWidget* parent) : QPushButton(parent) {}

TMorlatButton::~TMorlatButton() = default;

void TMorlatButton::Invalidate()
{
    // The counter rises with each request, but Qt may merge several update() calls into one paint,
    // so it doesn't count paints.
    ++invalidateCount_;
    update();
}

void TMorlatButton::SetDown(bool value)
{
    // Besides saving a repaint, this keeps OnButtonDown and OnButtonUp from firing when the state
    // doesn't change.
    if (down_ == value)
        return;
    down_ = value;
    if (!loading_)
        Invalidate();
    // The events fire while loading too.
    if (value && OnButtonDown)
        OnButtonDown(this);
    else if (!value && OnButtonUp)
        OnButtonUp(this);
}

void TMorlatButton::SetTransparentButton(bool value)
{
    if (transparent_ == value)
        return;
    transparent_ = value;
    if (!loading_)
        Invalidate();
}

void TMorlatButton::SetAlphaBlendButton(bool value)
{
    if (alphaBlend_ == value)
        return;
    alphaBlend_ = value;
    if (!loading_)
        Invalidate();
}

void TMorlatButton::SetAlphaBlendValue(unsigned value)
{
    // Capped before the comparison, so setting 300 while 255 is stored counts as no change.
    value = std::min(value, 255u);
    if (alphaBlendValue_ == value)
        return;
    alphaBlendValue_ = value;
    if (!loading_)
        Invalidate();
}

void TMorlatButton::SetBorderRadius(int value)
{
    if (borderRadius_ == value)
        return;
    borderRadius_ = value;
    Invalidate();
}

void TMorlatButton::SetBtnTxtAlign(TImageAlignment value)
{
    if (textAlign_ == value)
        return;
    textAlign_ = value;
    Invalidate();
}

void TMorlatButton::SetFontawesomeIconSize(int value)
{
    if (fontawesomeIconSize_ == value)
        return;
    fontawesomeIconSize_ = value;
    Invalidate();
}

void TMorlatButton::SetFontawesomeIcon(char16_t value)
{
    if (fontawesomeIcon_ == value)
        return;
    fontawesomeIcon_ = value;
    Invalidate();
}

void TMorlatButton::SetInfoKnubbelSize(int value)
{
    if (infoKnubbelSize_ == value)
        return;
    infoKnubbelSize_ = value;
    // Counted here by hand because repaint() paints at once, unlike the deferred update() in
    // Invalidate.
    ++invalidateCount_;
    repaint();
}

HalfOpenRect TMorlatButton::BadgeRect() const
{
    const int s = infoKnubbelSize_;
    if (s <= 0)
        return HalfOpenRect::Hidden();
    // With a width of 100 and a size of 8 the box runs from 84 to 100 across and from 0 to 16
    // down.
    return HalfOpenRect(width() - 2 * s, 0, width(), 2 * s);
}

void TMorlatButton::SetMovieTextHint(const QString& value)
{
    if (movieHintText_ == value)
        return;
    movieHintText_ = value;
    SetMovieHintParamText();
}

void TMorlatButton::SetMovieTopicHint(const QString& value)
{
    if (movieHintTopic_ == value)
        return;
    movieHintTopic_ = value;
    SetMovieHintParamText();
}

void TMorlatButton::SetMovieHintResourceName(const QString& value)
{
    if (movieHintResourceName_ == value)
        return;
    movieHintResourceName_ = value;
    SetMovieHintParamText();
}

void TMorlatButton::SetMovieHintFrameCount(int value)
{
    if (movieHintFrameCount_ == value)
        return;
    movieHintFrameCount_ = value;
    SetMovieHintParamText();
}

void TMorlatButton::SetMovieHintParamText()
{
    // Resource "intro", 12 frames and text "Start" give "<<intro>><<12>><<Start>>".
    SetHint(QStringLiteral("<<") + movieHintResourceName_ + QStringLiteral(">><<") + QString::number(movieHintFrameCount_)
        + QStringLiteral(">><<") + movieHintText_ + QStringLiteral(">>"));
}

void TMorlatButton::SetMovieHintInfoToButton(const QString& resourceName, int frameCount, const QString& text)
{
    // The fields are written directly, so the hint is built once from a complete set rather than
    // once per setter.
    movieHintResourceName_ = resourceName;
    movieHintFrameCount_ = frameCount;
    movieHintText_ = text;
    SetMovieHintParamText();
}

void TMorlatButton::ResetMovieHintParams()
{
    ResetMovieHintParams(QString());
}

void TMorlatButton::ResetMovieHintParams(const QString& hint)
{
    SetMovieHintInfoToButton(QString(), -1, QString());
    // Must come last: the call before it leaves the encoded hint "<<>><<-1>><<>>", which the plain
    // text replaces here.
    SetHint(hint);
}

void TMorlatButton::SetMorlatButtonsToToolButtonStyle(quint32 color, quint32 hotColor)
{
    SetAlphaBlendColor(color);
    SetAlphaBlendHotColor(hotColor);
    SetAlphaBlendValue(255);
    SetAlphaBlendButton(true);
    // The colour setters only store, and the other two return early if the button already has this
    // look. Without this call a mere change of colours would not show.
    Invalidate();
}

bool TMorlatButton::GetDoDraw() const
{
    return down_ || transparent_ || alphaBlend_ || !SecondaryCaption.isEmpty() || infoKnubbelSize_ > 0 || borderRadius_ > 0;
}

int TMorlatButton::PictureIndex(bool pressed, bool hot, bool focused) const
{
    // The first state that applies decides alone: a pressed button without a pressed picture gets
    // ImageIndex, even if it is hot and has a hot picture. A disabled button gets ImageIndex too.
    if (isEnabled()) {
        if (pressed) {
            if (PressedImageIndex >= 0)
                return PressedImageIndex;
        } else if (hot) {
            if (HotImageIndex >= 0)
                return HotImageIndex;
        } else if (focused) {
            if (StylusHotImageIndex >= 0)
                return StylusHotImageIndex;
        }
    }
    return ImageIndex;
}

void TMorlatButton::AlphaBlendFillCanvas(QPainter* canvas, quint32 color, const QRect& rect, int alpha)
{
    if (!canvas || !canvas->isActive() || rect.isEmpty())
        return;
    QColor c = ColorFromCanvas(color);
    c.setAlpha(std::clamp(alpha, 0, 255));
    canvas->save();
    // Source-over makes the alpha mix the colour with what is already painted; save and restore
    // keep the mode from leaking to the caller.
    canvas->setCompositionMode(QPainter::CompositionMode_SourceOver);
    canvas->fillRect(rect, c);
    canvas->restore();
}

void TMorlatButton::enterEvent(QEnterEvent* event)
{
    QPushButton::enterEvent(event);
    if (OnMouseEnterEvent)
        OnMouseEnterEvent(this);
    update();
}

void TMorlatButton::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    if (OnMouseLeaveEvent)
        OnMouseLeaveEvent(this);
    update();
}

QColor TMorlatButton::CaptionColour() const
{
    // An enabled button uses the active colour group even in an inactive window, so its caption
    // doesn't change colour with the window's activation.
    return palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
}

void TMorlatButton::paintEvent(QPaintEvent*)
{
    if (!parentWidget() && !isWindow())
        return;
    try {
        QPainter p(this);
        MyDrawItem(p, isDown(), hasFocus());
    } catch (...) {
        // A paint handler must never let an exception out.
    }
}

void TMorlatButton::MyDrawItem(QPainter& p, bool itemSelected, bool recordFocused)
{
    p.setFont(font());
    // Either a real mouse press or the held-down state makes the button look pressed.
    const bool pressed = itemSelected || down_;
    const bool hot = underMouse();
    const bool focused = hasFocus();
    const QRect client = rect();
    QRect r = client;

    QStyleOptionButton opt;
    initStyleOption(&opt);

    // A blended button without a colour falls through to the themed or rounded look.
    if (alphaBlend_ && alphaBlendColor_ != clNone) {
        // Keyboard focus counts as hot here, provided that a hot colour is set.
        const quint32 colour = (hot || focused) && alphaBlendHotColor_ != clNone ? alphaBlendHotColor_ : alphaBlendColor_;
        AlphaBlendFillCanvas(&p, colour, client, int(alphaBlendValue_));
    } else if (borderRadius_ <= 0) {
        // The bits that initStyleOption set are cleared first, so that just one of the states
        // below takes effect.
        opt.state &= ~(QStyle::State_Sunken | QStyle::State_MouseOver | QStyle::State_Raised);
        if (!isEnabled()) {
            opt.state &= ~QStyle::State_Enabled;
        } else if (pressed) {
            opt.state |= QStyle::State_Sunken;
        } else if (hot) {
            opt.state |= (QGuiApplication::mouseButtons() & Qt::LeftButton) ? QStyle::State_Sunken : QStyle::State_MouseOver;
        } else {
            opt.state |= QStyle::State_Raised;
        }
        // A transparent button gets neither bevel nor border, and its content area stays the whole
        // client rectangle.
        if (!transparent_) {
            opt.rect = client;
            style()->drawControl(QStyle::CE_PushButtonBevel, &opt, &p, this);
            r = style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this);
            if (downBorderColor_ != clNone) {
                QPen pen(ColorFromCanvas(downBorderColor_));
                pen.setWidth(std::max(1, downBorderWidth_));
                pen.setJoinStyle(Qt::MiterJoin);
                p.save();
                p.setPen(pen);
                p.setBrush(Qt::NoBrush);
                // Qt draws an outline one pixel beyond the rectangle's width and height, so both
                // are reduced by one to stay inside the content area.
                p.drawRect(r.adjusted(0, 0, -1, -1));
                p.restore();
            }
        }
    } else {
        // Hover and focus win over the held-down colour.
        const quint32 face = (hot || focused) ? RoundButtonHotBrushColor : down_ ? RoundButtonPressedColor : RoundButtonBrushColor;
        if (RoundButtonBackgroundColor != clNone)
            p.fillRect(client, ColorFromCanvas(RoundButtonBackgroundColor));
        TMorlatGDIPlusTools tools;
        tools.FillAndFrameRoundRect(&p, HalfOpenRect(0, 0, width() - 1, height() - 1), face, RoundButtonPenColor, 1.0f,
            borderRadius_);
        HalfOpenRect t(0, 0, width() - 1, height() - 1);
        // This pass only measures: it changes t to the size the wrapped text needs. In a button
        // 120 wide, text 40 wide is then placed from 40 to 80.
        DrawText(p, text(), t, DT_CALCRECT | DT_WORDBREAK | DT_CENTER);
        const int w = t.Width();
        const int h = t.Height();
        HalfOpenRect target((width() - w) / 2, (height() - h) / 2, (width() - w) / 2 + w, (height() - h) / 2 + h);
        p.setPen(CaptionColour());
        DrawText(p, text(), target, DT_WORDBREAK | DT_CENTER);
    }

    // FontAwesome glyph before the caption.
    if (fontawesomeIcon_ != 0) {
        // The caption is drawn later with the same painter, so its font must be put back after the
        // glyph.
        const QFont saved = p.font();
        QFont glyphFont(QStringLiteral("FontAwesome"));
        SetCanvasFontSize(glyphFont, fontawesomeIconSize_);
        p.setFont(glyphFont);
        const QString glyph = QString(QChar(fontawesomeIcon_));
        const int gw = TextWidth(p, glyph);
        const int gh = TextHeight(p, glyph);
        const int x = r.left() + 2 + ImageMargins.left();
        // The two margins act as an offset from the centre: the top one moves the glyph down, the
        // bottom one moves it up.
        const int y = r.top() + (r.height() - gh) / 2 + ImageMargins.top() - ImageMargins.bottom();
        r.setLeft(r.left() + ImageMargins.right() + x + 4);
        p.setPen(FontawesomeIconColor != clNone ? ColorFromCanvas(FontawesomeIconColor) : CaptionColour());
        TextOut(p, x, y, glyph);
        r.setLeft(r.left() + gw + 4);
        p.setFont(saved);
    }

    // Picture of the list.
    const int index = PictureIndex(pressed, hot, focused);
    // An index outside the list or an empty picture is skipped without an error.
    if (index >= 0 && index < Images.size() && !Images.at(index).isNull()) {
        const QPixmap& picture = Images.at(index);
        // Layout uses logical pixels: a picture 32 pixels wide with a device ratio of 2 takes up
        // 16.
        const QSize size = picture.deviceIndependentSize().toSize();
        const int cw = size.width();
        const int ch = size.height();
        // Centring is the starting point; each alignment other than iaCenter then replaces the
        // coordinate along its own axis.
        int x = r.left() + (r.width() - cw) / 2;
        int y = r.top() + (r.height() - ch) / 2;
        const QMargins& m = ImageMargins;
        switch (ImageAlignment) {
        case iaLeft:
            x = r.left() + 2 + m.left();
            y += m.top() - m.bottom();
            r.setLeft(r.left() + m.right() + cw + 4);
            break;
        case iaRight:
            // QRect's right edge is inclusive, hence the + 1. For r from 0 to 99, a picture 16
            // wide and no margins, x is 82 and the caption's area then ends at 81.
            x = r.right() + 1 - 2 - cw - m.right() - m.left();
            y += m.top() - m.bottom();
            r.setRight(x - 1);
            break;
        case iaTop:
            y = r.top() + 2 + m.top();
            r.setTop(r.top() + ch + y + m.bottom());
            break;
        case iaBottom:
            y = r.bottom() + 1 - ch - 2 - m.bottom() - m.top();
            r.setBottom(y - 1);
            break;
        // The caption's area isn't reduced here, so a centred picture and the caption share the
        // same space.
        case iaCenter:
            break;
        }
        // The picture shifts by two pixels while the left button is held over the control. The
        // caption's area is already fixed by now, so the text stays put.
        if ((QGuiApplication::mouseButtons() & Qt::LeftButton) && hot) {
            x += 2;
            y += 2;
        }
        if (isEnabled()) {
            p.drawPixmap(x, y, picture);
        } else {
            // The style derives the disabled version from the normal picture, so the list needs no
            // separate one.
            QStyleOption iconOpt;
            iconOpt.initFrom(this);
            p.drawPixmap(x, y, style()->generatedIconPixmap(QIcon::Disabled, picture, &iconOpt));
        }
    }

    // Caption of the blended and themed looks. The rounded look drew its own.
    if (borderRadius_ <= 0) {
        if (!text().isEmpty()) {
            quint32 flags = DT_CENTER | DT_VCENTER;
            if (WordWrap)
                flags |= DT_WORDBREAK;
            DrawControlText(p, text(), r, flags, CaptionColour());
        }
        if (SplitButtonStyle) {
            p.save();
            p.setPen(palette().color(QPalette::WindowText));
            const int xc = r.right() + 1 - 8;
            const int yc = height() / 2 + r.top() + 1;
            // Draws a small downward triangle row by row: 7 pixels wide at yc - 3, then 5, 3, and
            // 1 at yc.
            for (int i = 3; i >= 0; --i)
                p.fillRect(QRect(xc - i, yc - i, 2 * i + 1, 1), palette().color(QPalette::WindowText));
            p.restore();
        }
    }

    // Badge in the top right corner.
    const int s = infoKnubbelSize_;
    if (s > 0) {
        const HalfOpenRect box = BadgeRect();
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath ellipse;
        // The diameter is 2 * s, so the circle fills the box from BadgeRect exactly.
        ellipse.addEllipse(QRectF(box.left, 0, 2 * s, 2 * s));
        p.fillPath(ellipse, ColorFromArgb(AlphaInfoKnubbelColor));
        if (AlphaInfoKnubbelOuterColor != clNone) {
            QPen pen(ColorFromArgb(AlphaInfoKnubbelOuterColor));
            pen.setWidthF(1.0);
            p.strokePath(ellipse, pen);
        }
        p.restore();
        if (!InfoKnubbelCaption.isEmpty()) {
            const QFont saved = p.font();
            p.setFont(InfoKnubbelFont);
            const int tw = TextWidth(p, InfoKnubbelCaption);
            const int th = TextHeight(p, InfoKnubbelCaption);
            p.setPen(InfoKnubbelFontColor != clNone ? ColorFromCanvas(InfoKnubbelFontColor) : CaptionColour());
            // Centred in the circle: for s = 8 and text 6 wide, it starts 5 pixels right of the
            // box's left edge.
            TextOut(p, box.left + (2 * s - tw) / 2, (2 * s - th) / 2, InfoKnubbelCaption);
            p.setFont(saved);
        }
    }
}

void TMorlatButton::DrawControlText(QPainter& p, const QString& caption, const QRect& r, quint32 flags, const QColor& colour)
{
    p.save();
    p.setPen(colour);
    p.setBrush(Qt::NoBrush);
    const HalfOpenRect rr = HalfOpenRect::FromQRect(r);
    if (alphaBlend_) {
        // The blended look wraps its caption whether or not WordWrap is set; the flags passed in
        // serve only the themed caption and the second line.
        quint32 measure = DT_CALCRECT | DT_WORDBREAK;
        measure |= textAlign_ == iaLeft ? DT_LEFT : textAlign_ == iaRight ? DT_RIGHT : DT_CENTER;
        HalfOpenRect t = rr;
        DrawText(p, caption, t, measure);
        const int tw = t.Width();
        const int th = t.Height();
        quint32 drawFlags = DT_WORDBREAK | DT_CENTER;
        if (textAlign_ == iaLeft) {
            // The left edge follows the area left by glyph and picture, but the vertical centre is
            // that of the whole control.
            t = HalfOpenRect(rr.left, (height() - th) / 2, rr.left + tw, (height() - th) / 2 + th);
            drawFlags = DT_WORDBREAK | DT_LEFT;
        } else if (textAlign_ == iaRight) {
            // Placed against the right edge, as the alignment says.
            t = HalfOpenRect(rr.right - tw, (height() - th) / 2, rr.right, (height() - th) / 2 + th);
            drawFlags = DT_WORDBREAK | DT_RIGHT;
        } else {
            // Centred on the whole control rather than on r, so a picture at the side doesn't push
            // the text over.
            t = HalfOpenRect((width() - tw) / 2, (height() - th) / 2, (width() - tw) / 2 + tw, (height() - th) / 2 + th);
        }
        DrawText(p, caption, t, drawFlags);
    } else {
        // The themed text sits centred in the content area.
        HalfOpenRect t = rr;
        // Measured on a copy, because DT_CALCRECT changes the rectangle it is given. With an area
        // 40 high and text 12 high, the text starts 14 below the top.
        DrawText(p, caption, t, flags | DT_CALCRECT);
        HalfOpenRect target = rr;
        target.top = rr.top + (rr.Height() - t.Height()) / 2;
        target.bottom = target.top + t.Height();
        // The vertical flags are dropped because target is already placed by hand.
        DrawText(p, caption, target, flags & ~quint32(DT_VCENTER | DT_BOTTOM));
    }

    if (!SecondaryCaption.isEmpty()) {
        // The height must be taken while the caption's font is still set; after the switch to
        // SecondaryFont it would measure the wrong font.
        const int th = TextHeight(p, caption);
        const int top = (rr.Height() - th) / 2 + th;
        p.setFont(SecondaryFont);
        if (SecondaryFontColor != clNone)
            p.setPen(ColorFromCanvas(SecondaryFontColor));
        HalfOpenRect second(rr.left, top, rr.right, rr.bottom);
        DrawText(p, SecondaryCaption, second, flags);
    }
    p.restore();
}
