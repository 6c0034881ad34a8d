/*
 * Tests the PDF view with documents generated in memory: searching, zooming, thumbnails, refused
 * pages, size limits and background rendering. The fixture loads a three-page text document whose
 * line positions let the search test tell matches on one page apart. Other tests load pages of
 * extreme sizes and check that the rendered images stay within the shared image limits, and the
 * resolution arithmetic behind this is also tested on its own. The last test loads a large scan
 * and pumps events until its picture replaces the white page.
 */
#include "foundation/core/BackgroundTask.h"
#include "imaging/io/ImageLimits.h"
#include "imaging/pdf/PdfRenderLimits.h"
#include "imaging/view/PdfDocumentView.h"
#include "imaging/view/PdfThumbnailList.h"

#include "PdfFixtures.h"

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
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
    // At 72 dpi one painter unit is one point, so the lines drawn at y = 40 and y = 340 lie on
    // either side of the 200-point mark used by the search test.
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    painter.setFont(font);
    for (int i = 0; i < pages.size(); ++i) {
        // The writer starts with a page already open, so calling newPage for the first entry would
        // put a blank page in front.
        if (i > 0)
            writer.newPage();
        int y = 40;
        for (const QString& line : pages[i]) {
            painter.drawText(40, y, line);
            y += 300;
        }
    }
    // Ending the painter completes the PDF; before that the bytes are not a whole document.
    painter.end();
    return bytes;
}

class PdfDocumentViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.resize(500, 400);
        // "ordner" occurs once on page 0, twice on page 1 and not on page 2. The search steps
        // depend on this layout.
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
    // The steps share one view and depend on their order, since each search continues from the
    // match before it. The fourth "ordner" comes back to page 0 because only three matches exist.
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
    // Scroll positions are whole pixels, so the point may shift slightly; one point is the
    // tolerance.
    EXPECT_NEAR(pointBefore.x(), pointAfter.x(), 1.0);
    EXPECT_NEAR(pointBefore.y(), pointAfter.y(), 1.0);
    // A factor beyond the maximum is clamped, not refused.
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
    // Emitting the signal stands in for a mouse click. The lines above test the other direction,
    // where scrolling the view moves the selected row.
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

// Pages below one point on a side are damaged: rendering one to a width
// would ask for a picture hundreds of thousands of pixels long.
TEST(PdfDocumentViewLoadTest, DegeneratePagesAreRefusedAndTheNextDocumentLoads)
{
    PdfDocumentView view;
    // Each box has at least one side below one point; 0.999 is just under the limit.
    for (const char* box : { "0 0 0.5 842", "0 0 842 0.5", "0 0 0.07 842", "0 0 0.999 0.999" }) {
        EXPECT_FALSE(view.LoadFromData(pdffixtures::MediaBoxPdf(box))) << box;
        EXPECT_EQ(view.PageCount(), 0) << box;
        EXPECT_TRUE(view.RenderPage(0, 200).isNull()) << box;
    }
    ASSERT_TRUE(view.LoadFromData(pdffixtures::MediaBoxPdf("0 0 595 842")));
    const QImage page = view.RenderPage(0, 200);
    EXPECT_EQ(page.width(), 200);
    // 842 * 200 / 595 = 283.03, so the height follows from the page's aspect.
    EXPECT_EQ(page.height(), 283);
}

// Narrow, long and huge pages render within ImageLimits at any width and
// zoom; what fits is rendered at the size asked for.
TEST(PdfDocumentViewLoadTest, RenderedPagesStayWithinTheImageLimits)
{
    struct Case {
        const char* box;
        int width;        // asked of RenderPage
        int expectWidth;  // 0: capped, only bounded
    };
    // A page 1 point wide and 842 high would need 200 * 842 = 168400 rows at width 200, so it is
    // capped. The 200000-point square asks for only 1000x1000 pixels and is rendered as asked: the
    // picture's size counts, not the page's.
    const Case cases[] = {
        { "0 0 1 842", 200, 0 },   { "0 0 842 1", 200, 200 },           { "0 0 1 14400", 2000, 0 },
        { "0 0 595 842", 96, 96 }, { "0 0 200000 200000", 1000, 1000 },
    };
    for (const Case& c : cases) {
        PdfDocumentView view;
        view.resize(400, 300);
        ASSERT_TRUE(view.LoadFromData(pdffixtures::MediaBoxPdf(c.box))) << c.box;
        const QImage image = view.RenderPage(0, c.width);
        ASSERT_FALSE(image.isNull()) << c.box;
        EXPECT_TRUE(ImageLimits::Fits(std::uint64_t(image.width()), std::uint64_t(image.height()), 4)) << c.box;
        if (c.expectWidth)
            EXPECT_EQ(image.width(), c.expectWidth) << c.box;
        else
            EXPECT_LE(image.width(), c.width) << c.box;
        // The view itself at the highest zoom (the square pages there would
        // be capped at the full picture limit: not in a test), and its thumbnails.
        if (c.expectWidth == 0 || c.box[4] == '8') {
            // Reached by the two pages one point wide and by "0 0 842 1", the only other box whose
            // fifth character is 8.
            view.SetZoom(PdfDocumentView::MaxZoom);
            EXPECT_FALSE(view.grab().isNull()) << c.box;
        }
        PdfThumbnailList thumbnails;
        thumbnails.Attach(&view);
        EXPECT_EQ(thumbnails.count(), 1) << c.box;
    }
}

TEST(PdfRenderLimitsTest, CappedResolutionFitsAndKeepsWhatAlreadyFits)
{
    using namespace PdfRenderLimits;
    // At 96 dpi this page is about 794x1123 pixels, which fits, so the resolution comes back
    // unchanged.
    EXPECT_DOUBLE_EQ(CappedDpi(QSizeF(595, 842), 96), 96);
    EXPECT_DOUBLE_EQ(DpiForWidth(QSizeF(595, 842), 595), 72);
    // A result of 0 means that nothing can be rendered: a side below one point, no resolution or
    // width, or a size that is infinite or not a number.
    EXPECT_EQ(CappedDpi(QSizeF(0.5, 842), 96), 0);
    EXPECT_EQ(CappedDpi(QSizeF(595, 842), 0), 0);
    EXPECT_EQ(CappedDpi(QSizeF(qInf(), 842), 96), 0);
    EXPECT_EQ(CappedDpi(QSizeF(qQNaN(), 842), 96), 0);
    EXPECT_EQ(DpiForWidth(QSizeF(595, 842), 0), 0);
    for (const QSizeF& page : { QSizeF(1, 842), QSizeF(1, 1), QSizeF(14400, 14400), QSizeF(1, 1e9), QSizeF(1e6, 3) }) {
        for (double dpi : { 72.0, 768.0, 1e5, 1e9 }) {
            const double capped = CappedDpi(page, dpi);
            ASSERT_GT(capped, 0) << page.width() << "x" << page.height() << " at " << dpi;
            EXPECT_LE(capped, dpi);
            // Rounds up and adds a spare pixel, so the limit must hold even if a renderer rounds
            // the page outwards.
            const double w = std::ceil(page.width() * capped / 72) + 1;
            const double h = std::ceil(page.height() * capped / 72) + 1;
            EXPECT_TRUE(ImageLimits::Fits(std::uint64_t(w), std::uint64_t(h), 4))
                << page.width() << "x" << page.height() << " at " << dpi;
        }
    }
}

// A large scan is rendered on a worker: the window paints the page white at
// once and the picture when it comes, instead of waiting for the helper.
TEST(PdfDocumentViewLoadTest, ALargeDocumentsPagesArriveWithoutBlockingThePaint)
{
    // Random pixels hardly compress, which keeps the document above the size asserted below. The
    // fixed seed gives the same picture in each run.
    QImage noise(3200, 3200, QImage::Format_RGB32);
    QRandomGenerator generator(7);
    for (int y = 0; y < noise.height(); ++y)
        generator.fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)), noise.width());
    QByteArray bytes;
    {
        // The inner block destroys the painter, then the writer, then the buffer, so the PDF is
        // complete before its size is read.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(300);
        QPainter painter(&writer);
        painter.drawImage(QRect(0, 0, 2480, 3508), noise);
    }
    ASSERT_GT(bytes.size(), 8 * 1024 * 1024);

    PdfDocumentView view;
    view.resize(400, 300);
    view.show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(view.LoadFromData(bytes));
    const QPoint inPage = view.PageRect(0).topLeft().toPoint() + QPoint(60, 60); // scrolled to the top
    // No events have been processed since the load, so this grab shows the first paint, before a
    // worker's picture could be delivered.
    QImage shot = view.viewport()->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(inPage)), QColor(Qt::white));

    // Each round waits for the workers, lets the event loop deliver their results and paints
    // again. The limit of 100 rounds makes a picture that never comes fail the check below instead
    // of hanging the test.
    for (int i = 0; i < 100 && QColor(shot.pixel(inPage)) == QColor(Qt::white); ++i) {
        BackgroundTask::WaitForWork();
        QCoreApplication::processEvents();
        shot = view.viewport()->grab().toImage();
    }
    int coloured = 0;
    // Samples 40 pixels in a row, because a single noise pixel would be weak evidence that the
    // picture was drawn.
    for (int x = inPage.x() - 20; x < inPage.x() + 20; ++x)
        coloured += QColor(shot.pixel(x, inPage.y())) != QColor(Qt::white);
    EXPECT_GT(coloured, 20);
}
