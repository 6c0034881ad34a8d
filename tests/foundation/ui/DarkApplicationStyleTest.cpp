/*
 * Applies the dark style to the running application and checks real widgets by grabbing them as
 * images. Each test sits between SetUp, which stores style name, palette and style sheet, and
 * TearDown, which puts them back, because all three are shared by the whole test program.
 * Brightness is judged by single background points and by the share of light pixels, so fonts and
 * borders may vary.
 */
#include "foundation/ui/DarkApplicationStyle.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>

namespace {

// Applies the program's style for one test and puts the test program's back.
class DarkStyleScope : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The name is kept and not the pointer, since QApplication owns its style and deletes it
        // when another one is set.
        m_styleName = QApplication::style()->name();
        m_palette = QApplication::palette();
        m_sheet = qApp->styleSheet();
        DarkApplicationStyle::Apply(*qApp);
    }
    void TearDown() override
    {
        qApp->setStyleSheet(m_sheet);
        QApplication::setPalette(m_palette);
        // The factory returns null for a name it doesn't know, in which case the current style
        // stays.
        if (QStyle* style = QStyleFactory::create(m_styleName))
            QApplication::setStyle(style);
    }

    static int Lightness(const QImage& image, QPoint at) { return QColor(image.pixel(at)).lightness(); }

    // Share of the image's pixels lighter than mid grey.
    static double LightShare(const QImage& image)
    {
        qint64 light = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (QColor(image.pixel(x, y)).lightness() > 160)
                    ++light;
        return double(light) / double(image.width() * image.height());
    }

private:
    QString m_styleName;
    QPalette m_palette;
    QString m_sheet;
};

} // namespace

TEST_F(DarkStyleScope, StandardControlsDrawDarkWithLightText)
{
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), DarkApplicationStyle::Palette().color(QPalette::Window));

    QListWidget list;
    list.resize(300, 120);
    // Twenty rows don't fit into 120 pixels, which forces the vertical scroll bar that is checked
    // below.
    for (int i = 0; i < 20; ++i)
        list.addItem(QStringLiteral("Zeile %1").arg(i));
    list.show();
    const QImage listImage = list.grab().toImage();
    // The point lies to the right of the short row texts, so it shows background.
    EXPECT_LT(Lightness(listImage, QPoint(150, 60)), 80) << "list background";
    EXPECT_LT(LightShare(listImage), 0.15) << "mostly dark, only the text light";
    ASSERT_TRUE(list.verticalScrollBar()->isVisible());
    const QImage bar = list.verticalScrollBar()->grab().toImage();
    EXPECT_LT(LightShare(bar), 0.05) << "the scroll bar is dark too";

    QMessageBox box(QMessageBox::Information, QString(), QStringLiteral("Die Datei wurde gespeichert."), QMessageBox::Ok);
    box.show();
    const QImage boxImage = box.grab().toImage();
    EXPECT_LT(Lightness(boxImage, QPoint(2, 2)), 80);
    EXPECT_LT(LightShare(boxImage), 0.2);
}

TEST_F(DarkStyleScope, WidgetsWithTheirOwnColoursKeepThem)
{
    QLabel label(QStringLiteral("x"));
    QPalette own = label.palette();
    own.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    label.setPalette(own);
    // A label doesn't paint its background by default. Without this its own colour would not
    // appear in the grab.
    label.setAutoFillBackground(true);
    label.resize(40, 40);
    label.show();
    // Near the bottom right corner, away from the letter.
    EXPECT_EQ(QColor(label.grab().toImage().pixel(38, 38)), QColor(0x80, 0x80, 0x80));
}
