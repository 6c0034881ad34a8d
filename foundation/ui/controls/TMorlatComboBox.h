#pragma once

#include "foundation/core/HalfOpenRect.h"
#include "foundation/ui/CanvasColors.h"
#include "foundation/ui/controls/TMorlatLabel.h"

#include <QComboBox>
#include <QImage>
#include <QPointer>

#include <functional>

// A combo box with an optional flat look (its own background, a white
// underline, an image as drop-down arrow) that moves its text hint into an
// associated label above it once text is entered. The edit part keeps Qt's
// own caret, selection and scrolling; the flat look only sets its colours.
class TMorlatComboBox : public QComboBox {
    Q_OBJECT
public:
    enum TBevelKind { bkNone, bkLowered, bkRaised, bkSpace, bkFlat };

    explicit TMorlatComboBox(QWidget* parent = nullptr);
    ~TMorlatComboBox() override;

    // 0: the platform's look; 1: the flat look.
    int MorlatStyle() const { return morlatStyle_; }
    void SetMyStyle(int style);
    TBevelKind BevelKind = bkNone;

    bool AutoDropdownWidth = true;
    // Width last given to the drop-down list; 0 until one was set.
    int DroppedWidth() const { return droppedWidth_; }

    // A copy of the image becomes the arrow of the flat look; a null image removes it.
    void SetupArrowIcon(const QImage& image);
    const QImage& SetArrowIcon() const { return arrowIcon_; }

    // The label that takes the text hint; it may be deleted at any time.
    void SetAssocTextHintLabel(TMorlatLabel* label);
    TMorlatLabel* TextHintLabel() const { return textHintLabel_.data(); }

    void SetTextHint(const QString& hint);
    QString TextHint() const;

    quint32 BackgroundColor() const { return backgroundColor_; }
    void SetBackgroundColor(quint32 color);
    // clNone: the system highlight colour.
    quint32 SelectionColor() const { return selectionColor_; }
    void SetSelectionColor(quint32 color);

    std::function<void(QObject* sender)> OnDropdown;

    // Widens the list to its widest item when needed, then calls OnDropdown.
    void OnMyDropdown();
    void showPopup() override;

    // Where an arrow image of the given size goes in the drop-down button:
    // centred (halves truncated toward zero), at most the button's size.
    static HalfOpenRect ArrowTargetRect(const HalfOpenRect& button, const QSize& image);

    // The label's place: the control's left, 6 pixels above its top.
    void PlaceLabel();
    // Moves the hint into the label while there is text; clears it otherwise.
    void UpdateHintLabel();

protected:
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ApplyEditColours();

    int morlatStyle_ = 0;
    int droppedWidth_ = 0;
    QImage arrowIcon_;
    QPointer<TMorlatLabel> textHintLabel_;
    quint32 backgroundColor_ = clNone;
    quint32 selectionColor_ = clNone;
    QString textHint_;
};
