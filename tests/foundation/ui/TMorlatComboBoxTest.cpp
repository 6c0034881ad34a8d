/*
 * Checks a combo box and the label that can take over its hint text. Width, bevel and arrow tests
 * call the methods directly and compare the stored results. Colour tests look at the line edit's
 * palette or at rendered pixels. In the hint tests the label is a sibling on the same form: the
 * combo box fills it, places it above itself and must cope when it is deleted first.
 */
#include "foundation/ui/controls/TMorlatComboBox.h"
#include "foundation/ui/controls/TMorlatLabel.h"
#include "tests/foundation/ui/PaintTestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

TEST(TMorlatLabel, CaptionFollowsTheBaseCaption)
{
    TMorlatLabel label;
    label.SetCaptionWithBaseCaption("Text");
    EXPECT_EQ(label.Caption(), "Text");
    label.BaseCaption = "Gerät: ";
    label.SetCaptionWithBaseCaption("DVT 1");
    EXPECT_EQ(label.Caption(), "Gerät: DVT 1");
    label.BaseCaption = "A";
    // The base caption is put in front as it is; a separator has to be part of it.
    label.SetCaptionWithBaseCaption("B");
    EXPECT_EQ(label.Caption(), "AB");
    // Plain text format keeps markup in a caption from being interpreted.
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
}

TEST(TMorlatComboBox, DropDownWidensOnlyForWiderItems)
{
    TMorlatComboBox combo;
    combo.addItems({"kurz", "ein deutlich längerer Eintrag der Liste", "mittel lang"});
    const int widest = QFontMetrics(combo.font()).horizontalAdvance("ein deutlich längerer Eintrag der Liste");

    int calls = 0;
    int widthSeen = -1;
    combo.OnDropdown = [&](QObject* sender) {
        ++calls;
        widthSeen = combo.DroppedWidth();
        EXPECT_EQ(sender, &combo);
    };
    // The control is already wider than its longest item, so no dropped width is set and the value
    // stays 0. The handler is still called.
    combo.resize(widest + 20, 24);
    combo.OnMyDropdown();
    EXPECT_EQ(combo.DroppedWidth(), 0);
    EXPECT_EQ(calls, 1);

    combo.resize(widest - 40, 24);
    combo.OnMyDropdown();
    EXPECT_EQ(combo.DroppedWidth(), widest + 10);
    // The handler sees the new width, so it runs after the width has been set.
    EXPECT_EQ(widthSeen, widest + 10);
    EXPECT_GE(combo.view()->minimumWidth(), widest + 10);

    // A later, wide enough control sends nothing: the earlier width stays.
    combo.resize(widest + 50, 24);
    combo.OnMyDropdown();
    EXPECT_EQ(combo.DroppedWidth(), widest + 10);

    combo.AutoDropdownWidth = false;
    combo.resize(10, 24);
    combo.OnMyDropdown();
    EXPECT_EQ(combo.DroppedWidth(), widest + 10);
    // Each of the four dropdowns called the handler, including the one with automatic width turned
    // off.
    EXPECT_EQ(calls, 4);
}

TEST(TMorlatComboBox, FlatStyleSetsTheFlatBevelOnce)
{
    TMorlatComboBox combo;
    EXPECT_EQ(combo.MorlatStyle(), 0);
    combo.SetMyStyle(1);
    EXPECT_EQ(combo.BevelKind, TMorlatComboBox::bkFlat);
    combo.BevelKind = TMorlatComboBox::bkRaised;
    // The style is already 1, so the call changes nothing and the bevel set by hand survives.
    combo.SetMyStyle(1);
    EXPECT_EQ(combo.BevelKind, TMorlatComboBox::bkRaised);
    combo.BevelKind = TMorlatComboBox::bkFlat;
    combo.SetMyStyle(0);
    // Going back to style 0 does not reset the bevel.
    EXPECT_EQ(combo.BevelKind, TMorlatComboBox::bkFlat);
}

TEST(TMorlatComboBox, ArrowImageIsCentredAndCutToTheButton)
{
    // Centring gives 100 + (17 - 32) / 2 = 93 and 2 + (21 - 32) / 2 = -3, with the halves cut
    // towards zero. The size is limited to the button's 17 by 21, hence the right edge 110 and the
    // bottom edge 18.
    EXPECT_EQ(TMorlatComboBox::ArrowTargetRect(HalfOpenRect(100, 2, 117, 23), QSize(32, 32)), HalfOpenRect(93, -3, 110, 18));
    // A smaller image keeps its own size: 100 + (17 - 9) / 2 = 104 and 2 + (21 - 5) / 2 = 10.
    EXPECT_EQ(TMorlatComboBox::ArrowTargetRect(HalfOpenRect(100, 2, 117, 23), QSize(9, 5)), HalfOpenRect(104, 10, 113, 15));
}

TEST(TMorlatComboBox, ArrowIconIsACopy)
{
    TMorlatComboBox combo;
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    combo.SetupArrowIcon(image);
    // Painting over the source afterwards must not reach the stored icon.
    image.fill(Qt::blue);
    EXPECT_EQ(combo.SetArrowIcon().pixelColor(0, 0), QColor(Qt::red));
    combo.SetupArrowIcon(QImage());
    EXPECT_TRUE(combo.SetArrowIcon().isNull());
}

TEST(TMorlatComboBox, SelectionColourDefaultsToTheSystemHighlight)
{
    TMorlatComboBox combo;
    combo.SetSelectionColor(clNone);
    // clNone is not used as a colour; it brings back the application's highlight.
    EXPECT_EQ(combo.lineEdit()->palette().color(QPalette::Highlight), QApplication::palette(combo.lineEdit()).color(QPalette::Highlight));
    combo.SetSelectionColor(0x00332211);
    EXPECT_EQ(combo.lineEdit()->palette().color(QPalette::Highlight), QColor(0x11, 0x22, 0x33));
    combo.SetBackgroundColor(0x00404040);
    EXPECT_EQ(combo.lineEdit()->palette().color(QPalette::Base), QColor(0x40, 0x40, 0x40));
}

TEST(TMorlatComboBox, HintMovesIntoTheLabelWhileThereIsText)
{
    QWidget form;
    auto* combo = new TMorlatComboBox(&form);
    auto* label = new TMorlatLabel(&form);
    label->resize(120, 18);
    combo->setGeometry(50, 100, 200, 24);
    combo->SetTextHint("Name & Vorname");
    combo->SetAssocTextHintLabel(label);
    // The label sits 6 pixels above the combo box: 100 less its height of 18 less the gap gives
    // 76.
    EXPECT_EQ(label->pos(), QPoint(50, 100 - 18 - 6));
    EXPECT_EQ(combo->lineEdit()->placeholderText(), "Name & Vorname");
    EXPECT_EQ(label->Caption(), "");

    combo->setEditText("Müller");
    // The ampersand is doubled in the caption, while text() returns the hint with a single one.
    EXPECT_EQ(label->Caption(), "Name && Vorname");
    EXPECT_EQ(label->text(), "Name & Vorname");
    EXPECT_EQ(combo->lineEdit()->text(), "Müller");

    combo->setEditText("");
    EXPECT_EQ(label->Caption(), "");

    // The label follows the shown control when it moves.
    form.show();
    combo->move(70, 200);
    // Pending events are delivered before the label's new position is read.
    QApplication::processEvents();
    EXPECT_EQ(label->pos(), QPoint(70, 200 - 18 - 6));
}

TEST(TMorlatComboBox, SurvivesTheLabelsDeletion)
{
    QWidget form;
    auto* combo = new TMorlatComboBox(&form);
    auto* label = new TMorlatLabel(&form);
    combo->SetTextHint("Hinweis");
    combo->SetAssocTextHintLabel(label);
    delete label;
    // The combo box does not own the label and has to notice its deletion. The calls that follow
    // would use a dangling pointer if it did not.
    EXPECT_EQ(combo->TextHintLabel(), nullptr);
    combo->setEditText("weiter");
    combo->move(5, 50);
    combo->SetMyStyle(1);
    QImage img(combo->size(), QImage::Format_ARGB32);
    // Painting is included because the flat style was just switched on; getting through without a
    // crash is the result being tested.
    combo->render(&img);
    SUCCEED();
}

TEST(TMorlatComboBox, FlatLookPaintsBackgroundAndWhiteUnderline)
{
    InstallFontSubstitutions();
    QWidget form;
    auto* combo = new TMorlatComboBox(&form);
    combo->setGeometry(0, 0, 200, 26);
    combo->SetMyStyle(1);
    combo->SetBackgroundColor(0x00202020);
    QImage img(combo->size(), QImage::Format_ARGB32);
    img.fill(Qt::black);
    combo->render(&img);
    // Row 25 is the last of 26 and holds the underline, which also covers column 0.
    EXPECT_EQ(Pixel(img, 100, 25), QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(Pixel(img, 0, 25), QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(Pixel(img, 100, 12), QColor(0x20, 0x20, 0x20));
}

} // namespace
