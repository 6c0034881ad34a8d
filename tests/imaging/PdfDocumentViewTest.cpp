#include "imaging/view/PdfDocumentView.h"
#include "imaging/view/PdfThumbnailList.h"

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace {

// One page per entry, each text drawn on its own line.
QByteArray MakePdf(const QList<QStringList>& pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    painter.setFont(font);
    for (int i = 0; i < pages.size(); ++i) {
        if (i > 0)
            writer.newPage();
        int y = 40;
        for (const QString& line : pages[i]) {
            painter.drawText(40, y, line);
            y += 300;
        }
    }
    painter.end();
    return bytes;
}

class PdfDocumentViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.resize(500, 400);
        ASSERT_TRUE(view.LoadFromData(MakePdf({ { "Alpha Ordner" }, { "Beta Ordner", "noch ein ordner" }, { "Gamma" } })));
    }
    PdfDocumentView view;
};

} // namespace

TEST_F(PdfDocumentViewTest, RepeatingATermWalksThroughTheMatchesAndWraps)
{
    ASSERT_EQ(view.PageCount(), 3);
    struct Step {
        const char* term;
        int page;
        int lineTop; // which line of the page: match above or below 200 pt
    };
    const Step steps[] = {
        { "ordner", 0, 0 }, { "ordner", 1, 0 }, { "ordner", 1, 1 }, { "ordner", 0, 0 }, // wrapped
        { "gamma", 2, 0 },  { "Gamma", 2, 0 },  // another case: a new search from the current page
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(view.Search(QString::fromLatin1(s.term))) << s.term;
        EXPECT_EQ(view.MatchPage(), s.page) << s.term;
        EXPECT_EQ(view.MatchRect().top() > 200, s.lineTop == 1) << s.term;
        EXPECT_EQ(view.CurrentPage(), s.page) << s.term;
    }
    EXPECT_FALSE(view.Search(QStringLiteral("Delta")));
}

TEST_F(PdfDocumentViewTest, ZoomKeepsThePointUnderTheMouse)
{
    const QPoint mouse(200, 150);
    const auto [pageBefore, pointBefore] = view.PagePointAt(mouse);
    view.ZoomAt(2.5, mouse);
    EXPECT_DOUBLE_EQ(view.Zoom(), 2.5);
    const auto [pageAfter, pointAfter] = view.PagePointAt(mouse);
    EXPECT_EQ(pageBefore, pageAfter);
    EXPECT_NEAR(pointBefore.x(), pointAfter.x(), 1.0);
    EXPECT_NEAR(pointBefore.y(), pointAfter.y(), 1.0);
    view.ZoomAt(100, mouse);
    EXPECT_DOUBLE_EQ(view.Zoom(), PdfDocumentView::MaxZoom);
}

TEST_F(PdfDocumentViewTest, ThumbnailsFollowTheViewAndAClickScrollsThere)
{
    PdfThumbnailList thumbnails;
    thumbnails.Attach(&view);
    ASSERT_EQ(thumbnails.count(), 3);
    EXPECT_EQ(thumbnails.currentRow(), 0);
    view.ScrollToPage(2);
    EXPECT_EQ(thumbnails.currentRow(), 2);
    emit thumbnails.itemClicked(thumbnails.item(1));
    EXPECT_EQ(view.CurrentPage(), 1);
}

TEST(PdfDocumentViewLoadTest, AnUnreadableDocumentLeavesTheViewEmpty)
{
    PdfDocumentView view;
    EXPECT_FALSE(view.LoadFromData(QByteArray("%PDF-1.4 broken")));
    EXPECT_EQ(view.PageCount(), 0);
    EXPECT_EQ(view.CurrentPage(), -1);
    EXPECT_FALSE(view.Search(QStringLiteral("x")));
}
