/*
 * Draws a combo box in one of two ways and keeps a separate label in step with it. Text and index
 * changes lead to UpdateHintLabel, which fills or clears the label and then calls PlaceLabel;
 * move, resize and paint events call PlaceLabel again, because the label is a widget of its own.
 * The colour setters store a value and pass it through ApplyEditColours into the palette of the
 * embedded line edit, while paintEvent uses the background colour for the area around it. Opening
 * the list passes through OnMyDropdown before Qt shows the popup.
 */
#include "foundation/ui/controls/TMorlatComboBox.h"

#include "foundation/ui/Colors.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

TMorlatComboBox::TMorlatComboBox(QWidget* parent) : QComboBox(parent)
{
    // Creates the embedded line edit that the style, hint and colour methods write to; they check
    // for null because a later setEditable(false) removes it.
    setEditable(true);
    connect(this, &QComboBox::editTextChanged, this, [this] { UpdateHintLabel(); });
    connect(this, &QComboBox::currentIndexChanged, this, [this] { UpdateHintLabel(); });
}

TMorlatComboBox::~TMorlatComboBox() = default;

void TMorlatComboBox::SetMyStyle(int style)
{
    if (morlatStyle_ == style)
        return;
    morlatStyle_ = style;
    if (style == 1)
        BevelKind = bkFlat;
    if (QLineEdit* edit = lineEdit())
        edit->setFrame(style < 1);
    ApplyEditColours();
    update();
}

void TMorlatComboBox::SetupArrowIcon(const QImage& image)
{
    // The deep copy detaches the icon from the caller's pixels, which matters for a QImage built
    // over an external buffer.
    arrowIcon_ = image.isNull() ? QImage() : image.copy();
    update();
}

void TMorlatComboBox::SetAssocTextHintLabel(TMorlatLabel* label)
{
    textHintLabel_ = label;
    PlaceLabel();
    UpdateHintLabel();
}

void TMorlatComboBox::SetTextHint(const QString& hint)
{
    textHint_ = hint;
    setPlaceholderText(hint);
    // Qt shows the combo box's own placeholder when it is not editable, so the line edit needs the
    // hint as well.
    if (QLineEdit* edit = lineEdit())
        edit->setPlaceholderText(hint);
    UpdateHintLabel();
}

QString TMorlatComboBox::TextHint() const
{
    return textHint_;
}

void TMorlatComboBox::SetBackgroundColor(quint32 color)
{
    backgroundColor_ = color;
    ApplyEditColours();
    // The line edit repaints itself in ApplyEditColours; this repaints the rest of the control,
    // which paintEvent fills with the same colour.
    update();
}

void TMorlatComboBox::SetSelectionColor(quint32 color)
{
    selectionColor_ = color;
    ApplyEditColours();
}

void TMorlatComboBox::ApplyEditColours()
{
    QLineEdit* edit = lineEdit();
    if (!edit)
        return;
    QPalette pal = edit->palette();
    const QPalette system = QApplication::palette(edit);
    // The palette starts from the edit's current one, so clNone must write the system colour back;
    // skipping the call would leave the previous custom colour in place.
    pal.setColor(QPalette::Base, backgroundColor_ != clNone ? ColorFromCanvas(backgroundColor_) : system.color(QPalette::Base));
    pal.setColor(QPalette::Highlight,
        selectionColor_ != clNone ? ColorFromCanvas(selectionColor_) : system.color(QPalette::Highlight));
    edit->setPalette(pal);
    edit->update();
}

void TMorlatComboBox::OnMyDropdown()
{
    if (AutoDropdownWidth) {
        const QFontMetrics fm(font());
        int widest = 0;
        for (int i = 0; i < count(); ++i)
            widest = std::max(widest, fm.horizontalAdvance(itemText(i)));
        // An empty list leaves widest at 0 and changes nothing. With a control 200 pixels wide, a
        // widest item of 240 gives a list of 250, while one of exactly 200 leaves the width alone.
        if (widest > width()) {
            droppedWidth_ = widest + 10;
            view()->setMinimumWidth(droppedWidth_);
        }
    }
    if (OnDropdown)
        OnDropdown(this);
}

void TMorlatComboBox::showPopup()
{
    // Must come first: the minimum width has to be set, and OnDropdown has to have run, before the
    // base class sizes and opens the list.
    OnMyDropdown();
    QComboBox::showPopup();
}

HalfOpenRect TMorlatComboBox::ArrowTargetRect(const HalfOpenRect& button, const QSize& image)
{
    const int bw = button.Width();
    const int bh = button.Height();
    // A button from 100 to 117 and an image 10 wide give (17 - 10) / 2 = 3, so the target runs
    // from 103 to 113.
    const int left = button.left + (bw - image.width()) / 2;
    const int top = button.top + (bh - image.height()) / 2;
    return HalfOpenRect(left, top, left + std::min(image.width(), bw), top + std::min(image.height(), bh));
}

void TMorlatComboBox::PlaceLabel()
{
    TMorlatLabel* label = textHintLabel_.data();
    if (!label)
        return;
    // Both positions are relative to a parent, so the label lines up when it shares the combo
    // box's parent. A control at y 100 with a label 20 high puts the label at y 74.
    label->move(x(), y() - label->height() - 6);
}

void TMorlatComboBox::UpdateHintLabel()
{
    TMorlatLabel* label = textHintLabel_.data();
    if (!label)
        return;
    if (currentText().isEmpty()) {
        // Without a hint, the label keeps whatever caption it has while the text is empty.
        if (!textHint_.isEmpty())
            label->SetCaption(QString());
    } else {
        QString doubled = textHint_;
        // SetCaption treats a single ampersand as an accelerator mark, so "A & B" is passed as "A
        // && B" and shows as "A & B".
        doubled.replace(QLatin1String("&"), QLatin1String("&&"));
        // Caption() returns the unstripped text, so the comparison is with the doubled form; it
        // spares a setText on each keystroke.
        if (label->Caption() != doubled)
            label->SetCaption(doubled);
    }
    PlaceLabel();
}

void TMorlatComboBox::moveEvent(QMoveEvent* event)
{
    QComboBox::moveEvent(event);
    PlaceLabel();
}

void TMorlatComboBox::resizeEvent(QResizeEvent* event)
{
    QComboBox::resizeEvent(event);
    PlaceLabel();
}

void TMorlatComboBox::showEvent(QShowEvent* event)
{
    QComboBox::showEvent(event);
    if (morlatStyle_ >= 1 && textHintLabel_)
        textHintLabel_->setVisible(true);
}

void TMorlatComboBox::hideEvent(QHideEvent* event)
{
    QComboBox::hideEvent(event);
    if (morlatStyle_ >= 1 && textHintLabel_)
        textHintLabel_->setVisible(false);
}

void TMorlatComboBox::paintEvent(QPaintEvent* event)
{
    if (morlatStyle_ < 1) {
        QComboBox::paintEvent(event);
        PlaceLabel();
        return;
    }
    try {
        // Shows a label that was attached after the combo box became visible, when no further
        // showEvent would do it.
        if (textHintLabel_)
            textHintLabel_->setVisible(isVisible());
        QPainter p(this);
        if (morlatStyle_ == 1) {
            const QRect client = rect();
            if (backgroundColor_ != clNone)
                p.fillRect(client, ColorFromCanvas(backgroundColor_));
            QStyleOptionComboBox opt;
            initStyleOption(&opt);
            const QRect button = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, this);
            if (!arrowIcon_.isNull()) {
                const HalfOpenRect target = ArrowTargetRect(HalfOpenRect::FromQRect(button), arrowIcon_.size());
                p.drawImage(target.ToQRect(), arrowIcon_);
            } else {
                QStyleOption arrow;
                arrow.initFrom(this);
                arrow.rect = button;
                style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, &p, this);
            }
            if (!isEditable()) {
                // The list style has no edit part: show the chosen item.
                const QRect textRect = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
                p.setPen(palette().color(QPalette::Text));
                p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, currentText());
            }
            // QRect::bottom() is the last row inside the rectangle, so a control 24 high gets its
            // line on row 23. It is drawn last so that the background does not cover it.
            p.fillRect(QRect(client.left(), client.bottom(), client.width(), 1), ColorFromCanvas(clWhite));
        }
        PlaceLabel();
    } catch (...) {
        // A paint handler must never let an exception out.
    }
}
