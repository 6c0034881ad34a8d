#pragma once

#include "foundation/core/HalfOpenRect.h"
#include "foundation/ui/CanvasColors.h"

#include <QFont>
#include <QList>
#include <QMargins>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <functional>

class QPainter;

// A push button that paints itself in the looks the plain button lacks: a
// face blended over the parent (tool-button look), a rounded face, a
// FontAwesome glyph, a second caption line, a round badge in the top right
// corner, a held-down state and a hint that encodes an animated hint.
// Canvas colours are 0x00BBGGRR (clNone: none), ARGB colours 0xAARRGGBB.
class TMorlatButton : public QPushButton {
    Q_OBJECT
public:
    enum TImageAlignment { iaLeft, iaRight, iaTop, iaBottom, iaCenter };
    using TNotifyEvent = std::function<void(QObject* sender)>;

    explicit TMorlatButton(QWidget* parent = nullptr);
    ~TMorlatButton() override;

    // ---- looks ----
    bool Down() const { return down_; }
    void SetDown(bool value);
    bool TransparentButton() const { return transparent_; }
    void SetTransparentButton(bool value);
    bool AlphaBlendButton() const { return alphaBlend_; }
    void SetAlphaBlendButton(bool value);
    quint32 AlphaBlendColor() const { return alphaBlendColor_; }
    void SetAlphaBlendColor(quint32 value) { alphaBlendColor_ = value; }
    quint32 AlphaBlendHotColor() const { return alphaBlendHotColor_; }
    void SetAlphaBlendHotColor(quint32 value) { alphaBlendHotColor_ = value; }
    unsigned AlphaBlendValue() const { return alphaBlendValue_; }
    void SetAlphaBlendValue(unsigned value);   // above 255 is stored as 255
    quint32 DownBorderColor() const { return downBorderColor_; }
    void SetDownBorderColor(quint32 value) { downBorderColor_ = value; }
    int GetDownBorderColorWidth() const { return downBorderWidth_; }
    void SetDownBorderColorWidth(int value) { downBorderWidth_ = value; }
    int BorderRadius() const { return borderRadius_; }
    void SetBorderRadius(int value);
    TImageAlignment TextAlign() const { return textAlign_; }
    void SetBtnTxtAlign(TImageAlignment value);

    quint32 InfoKnubbelColor = clNone;
    quint32 AlphaInfoKnubbelColor = clNone;
    quint32 InfoKnubbelOuterColor = clNone;
    quint32 AlphaInfoKnubbelOuterColor = clNone;
    QString InfoKnubbelCaption;
    QFont InfoKnubbelFont;
    quint32 InfoKnubbelFontColor = clNone;   // clNone: the caption's colour
    int InfoKnubbelSize() const { return infoKnubbelSize_; }
    void SetInfoKnubbelSize(int value);
    // The badge's box: the top right corner, 2 * InfoKnubbelSize square.
    HalfOpenRect BadgeRect() const;

    quint32 RoundButtonBackgroundColor = clNone;
    quint32 RoundButtonPenColor = clNone;
    quint32 RoundButtonBrushColor = clNone;
    quint32 RoundButtonHotBrushColor = clNone;
    quint32 RoundButtonPressedColor = clNone;

    quint32 FontawesomeIconColor = clNone;
    int FontawesomeIconSize() const { return fontawesomeIconSize_; }
    void SetFontawesomeIconSize(int value);
    char16_t FontawesomeIcon() const { return fontawesomeIcon_; }
    void SetFontawesomeIcon(char16_t value);

    QString SecondaryCaption;
    QFont SecondaryFont;
    quint32 SecondaryFontColor = clNone;     // clNone: the caption's colour

    // The platform button's picture list and the indexes into it.
    QList<QPixmap> Images;
    int ImageIndex = -1;
    int PressedImageIndex = -1;
    int HotImageIndex = -1;
    int StylusHotImageIndex = -1;
    TImageAlignment ImageAlignment = iaLeft;
    QMargins ImageMargins;
    bool WordWrap = false;
    bool SplitButtonStyle = false;

    // ---- values kept for the owner ----
    QPointer<QAbstractButton> AssociatedButton;
    int AdditionalTag = 0;
    bool HotkeyModifierCTRL = false;
    bool HotkeyModifierShift = false;
    bool HotkeyModifierALT = false;
    quint16 AssignedHotKey = 0;
    int LanguageID = 0;
    int LanguageHintID = 0;
    int LanguageMovieHintID = 0;
    QString LanguageTable;

    TNotifyEvent OnButtonDown;
    TNotifyEvent OnButtonUp;
    TNotifyEvent OnMouseEnterEvent;
    TNotifyEvent OnMouseLeaveEvent;

    // ---- hint and movie hint ----
    QString Hint() const { return toolTip(); }
    void SetHint(const QString& hint) { setToolTip(hint); }
    QString MovieHintResourceName() const { return movieHintResourceName_; }
    QString MovieHintText() const { return movieHintText_; }
    QString MovieHintTopic() const { return movieHintTopic_; }
    int MovieHintFrameCount() const { return movieHintFrameCount_; }
    void SetMovieTextHint(const QString& value);
    void SetMovieTopicHint(const QString& value);
    void SetMovieHintResourceName(const QString& value);
    void SetMovieHintFrameCount(int value);
    // Hint = "<<" resource ">><<" frame count ">><<" text ">>".
    void SetMovieHintParamText();
    void SetMovieHintInfoToButton(const QString& resourceName, int frameCount, const QString& text);
    void ResetMovieHintParams();
    void ResetMovieHintParams(const QString& hint);

    void SetMorlatButtonsToToolButtonStyle(quint32 color, quint32 hotColor);

    // True when the control paints its whole surface itself.
    bool GetDoDraw() const;

    // While set (the control is being built from stored values), setters that
    // would repaint only store.
    void SetLoading(bool loading) { loading_ = loading; }

    // The picture shown for a state; -1 for none.
    int PictureIndex(bool pressed, bool hot, bool focused) const;

    // Blends a rectangle of the canvas colour with constant alpha onto the painter.
    static void AlphaBlendFillCanvas(QPainter* canvas, quint32 color, const QRect& rect, int alpha);

    // Number of repaint requests made by the setters (for the owner's checks).
    int InvalidateCount() const { return invalidateCount_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

    void MyDrawItem(QPainter& p, bool pressed, bool recordFocused);
    void Invalidate();

private:
    void DrawControlText(QPainter& p, const QString& text, const QRect& r, quint32 flags, const QColor& colour);
    QColor CaptionColour() const;

    bool down_ = false;
    bool transparent_ = false;
    bool alphaBlend_ = false;
    quint32 alphaBlendColor_ = clNone;
    quint32 alphaBlendHotColor_ = clNone;
    unsigned alphaBlendValue_ = 96;
    quint32 downBorderColor_ = clNone;
    int downBorderWidth_ = 1;
    int borderRadius_ = 0;
    TImageAlignment textAlign_ = iaCenter;
    int infoKnubbelSize_ = 0;
    int fontawesomeIconSize_ = 8;
    char16_t fontawesomeIcon_ = 0;
    QString movieHintResourceName_;
    QString movieHintText_;
    QString movieHintTopic_;
    int movieHintFrameCount_ = -1;
    bool loading_ = false;
    int invalidateCount_ = 0;
};
