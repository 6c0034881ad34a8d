/*
 * Checks the dose converter window: SetValue gives it a number, its four tiles show that number
 * converted to mGy, and a click on a tile writes the tile's text into the target line edit, calls
 * OnValueWritten and hides the window. A table covers conversion and locale, the other tests
 * layout, clicks, closing and painting. Events go straight to the widgets with sendEvent, so their
 * effect can be checked on the next line without an event loop.
 */
#include "model/TBRQTestClass.h"
#include "wizard/PaintBox.h"
#include "wizard/TfmDosisCalc.h"

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// One table row: the number entered, the locale and the text expected in each of the four tiles.
struct TileCase {
    double entered;
    const char* localeName;
    const char* micro;
    const char* zenti;
    const char* dezi;
    const char* gray;
};

class DosisCalcTiles : public ::testing::TestWithParam<TileCase> {};

TEST_P(DosisCalcTiles, ShowTheConvertedValueInTheLocale)
{
    const TileCase& c = GetParam();
    QWidget page;
    TfmDosisCalc calc(&page);
    calc.SetLocale(QLocale(QString::fromLatin1(c.localeName)));
    calc.SetValue(c.entered);
    EXPECT_EQ(calc.TileText(TfmDosisCalc::Micro), QString::fromUtf8(c.micro));
    EXPECT_EQ(calc.TileText(TfmDosisCalc::Zenti), QString::fromUtf8(c.zenti));
    EXPECT_EQ(calc.TileText(TfmDosisCalc::Dezi), QString::fromUtf8(c.dezi));
    EXPECT_EQ(calc.TileText(TfmDosisCalc::Gray), QString::fromUtf8(c.gray));
    // What a tile shows reads back as the same number on the page.
    for (int tile = TfmDosisCalc::Micro; tile <= TfmDosisCalc::Gray; ++tile) {
        const double shown = TBRQTestClass::ParseDecimalText(calc.TileText(tile), -1);
        // The expected number is rounded to two decimals, halves away from zero: 5 in the Micro
        // tile is 0.005, times 100 gives 0.5, rounds to 1 and ends as 0.01. For -0.004 the result
        // is minus zero, which compares equal to the 0 read from the tile.
        EXPECT_DOUBLE_EQ(shown, std::round(TfmDosisCalc::Convert(c.entered, tile) * 100) / 100) << tile;
    }
}

// Cases are named case0 to case6 by index, since a test name cannot hold a sign or a decimal
// point.
INSTANTIATE_TEST_SUITE_P(
    Table, DosisCalcTiles,
    ::testing::Values(TileCase { 1234.5, "de_DE", "1,23", "12345", "123450", "1234500" },
                      TileCase { 1234.5, "C", "1.23", "12345", "123450", "1234500" },
                      TileCase { 5, "de_DE", "0,01", "50", "500", "5000" },
                      TileCase { 0.004, "C", "0", "0.04", "0.4", "4" },
                      TileCase { -5, "C", "-0.01", "-50", "-500", "-5000" },
                      TileCase { -0.004, "C", "0", "-0.04", "-0.4", "-4" },
                      // No group separator: "1.234.500" would read back as invalid.
                      TileCase { 1234567.891, "de_DE", "1234,57", "12345678,91", "123456789,1", "1234567891" }),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(DosisCalc, TitlesAndShape)
{
    QWidget page;
    TfmDosisCalc calc(&page);
    EXPECT_TRUE(calc.windowFlags().testFlag(Qt::Tool));
    EXPECT_EQ(calc.size(), QSize(451, 111));
    EXPECT_EQ(TfmDosisCalc::TileTitle(TfmDosisCalc::Micro), QStringLiteral("µGy -> mGy"));
    EXPECT_EQ(TfmDosisCalc::TileTitle(TfmDosisCalc::Zenti), QStringLiteral("cGy -> mGy"));
    EXPECT_EQ(TfmDosisCalc::TileTitle(TfmDosisCalc::Dezi), QStringLiteral("dGy -> mGy"));
    EXPECT_EQ(TfmDosisCalc::TileTitle(TfmDosisCalc::Gray), QStringLiteral("Gy -> mGy"));
    calc.show();
    for (PaintBox* tile : { calc.pbMicro, calc.pbZenti, calc.pbDezi, calc.pbGray }) {
        EXPECT_EQ(tile->size(), QSize(105, 105));
        EXPECT_EQ(tile->cursor().shape(), Qt::PointingHandCursor);
    }
    EXPECT_LT(calc.pbMicro->x(), calc.pbZenti->x());
    EXPECT_LT(calc.pbDezi->x(), calc.pbGray->x());
    // right() is x plus width minus 1, so 450 is the last column of a window 451 wide.
    EXPECT_LE(calc.pbGray->geometry().right(), 450);
}

TEST(DosisCalc, ClickWritesTheValueAtClickTimeAndHides)
{
    QWidget page;
    QLineEdit edDosis(&page);
    edDosis.setText(QStringLiteral("12,5 alt"));
    TfmDosisCalc calc(&page);
    calc.SetLocale(QLocale(QLocale::German, QLocale::Germany));
    calc.SetTargetEdit(&edDosis);
    int written = 0;
    calc.OnValueWritten = [&] { ++written; };
    calc.SetValue(2);
    calc.show();
    // The value changes after the last paint: the click still uses the new one.
    calc.SetValue(12.5);
    // The release alone counts as the click, without a press before it. The held buttons are
    // NoButton because the left one is already up.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(50, 50), calc.pbDezi->mapToGlobal(QPointF(50, 50)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(calc.pbDezi, &release);
    // 12.5 times 100 is 1250; the value set before show() would have given 200.
    EXPECT_EQ(edDosis.text(), QStringLiteral("1250"));
    EXPECT_EQ(written, 1);
    EXPECT_FALSE(calc.isVisible());

    // Showing it again reuses the window; a second tile replaces the whole text.
    calc.SetValue(1234.5);
    calc.show();
    // Calls the handler directly, with the tile as argument: 1234.5 / 1000 is 1.2345, written as
    // 1,23 in the German locale set above.
    calc.pbMicroClick(TfmDosisCalc::Micro);
    EXPECT_EQ(edDosis.text(), QStringLiteral("1,23"));
    EXPECT_EQ(written, 2);
}

TEST(DosisCalc, EscapeOrAClickElsewhereHidesWithoutChangingTheDose)
{
    QWidget page;
    QLineEdit edDosis(&page);
    edDosis.setText(QStringLiteral("12,5"));
    TfmDosisCalc calc(&page);
    calc.SetTargetEdit(&edDosis);
    int written = 0;
    calc.OnValueWritten = [&] { ++written; };
    calc.SetValue(12.5);

    calc.Popup();
    ASSERT_TRUE(calc.isVisible());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&calc, &escape);
    EXPECT_FALSE(calc.isVisible());

    // The window loses activation when the user clicks into another window.
    calc.Popup();
    ASSERT_TRUE(calc.isVisible());
    // Sent by hand, so the test does not depend on a window manager moving the activation.
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(&calc, &deactivate);
    EXPECT_FALSE(calc.isVisible());

    EXPECT_EQ(edDosis.text(), QStringLiteral("12,5"));
    EXPECT_EQ(written, 0);
}

TEST(DosisCalc, NothingWrittenWithoutTargetOrNumber)
{
    QWidget page;
    TfmDosisCalc calc(&page);
    int written = 0;
    calc.OnValueWritten = [&] { ++written; };
    // The number is valid but no target edit is set, so the callback must stay silent too.
    calc.SetValue(3);
    calc.pbMicroClick(TfmDosisCalc::Gray);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(TfmDosisCalc::ValueText(std::numeric_limits<double>::infinity(), QLocale::c()), QString());
    // 1e300 is finite, so unlike infinity it still gets a text, in exponent form.
    EXPECT_EQ(TfmDosisCalc::ValueText(1e300, QLocale::c()), QStringLiteral("1e+300"));
}

TEST(DosisCalc, TilesPaintTheirTitleAndValue)
{
    QWidget page;
    TfmDosisCalc calc(&page);
    calc.SetLocale(QLocale::c());
    calc.SetValue(7);
    QImage image(calc.pbGray->size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    calc.pbGray->render(&image);
    // Grey tile inside a frame, white text in the middle.
    EXPECT_EQ(QColor(image.pixel(5, 5)), QColor(0x80, 0x80, 0x80));
    // Searches the middle of the tile up to the first bright pixel. Grey 0x80 has a lightness of
    // 128, so a limit of 200 tells text from ground and still accepts smoothed glyph edges.
    bool white = false;
    for (int y = 30; y < 80 && !white; ++y)
        for (int x = 10; x < 95 && !white; ++x)
            white = QColor(image.pixel(x, y)).lightness() > 200;
    EXPECT_TRUE(white);
}

} // namespace
