/*
 * Paints the device overview sheet onto an image and checks the rows it lists, their marks and
 * what a click on them opens. A paint also rebuilds the sheet's hit list, the pairs of test item
 * and row rectangle from which clicks and the cursor shape are answered; after a change to the
 * device a new paint has to come before the next click. An opened row posts a command to the main
 * form, whose place is taken by a recording object. Expected heights are measured with the same
 * text functions and fonts instead of being fixed, so they do not depend on the machine.
 */
#include "tests/model/TestModelFixture.h"

#include "foundation/core/SharedConstants.h"
#include "foundation/platform/ApplicationMainForm.h"
#include "foundation/platform/WindowMessages.h"
#include "foundation/ui/CanvasText.h"
#include "model/TBRQTestRubrikSubClass.h"
#include "wizard/PaintBox.h"
#include "wizard/TfrmDeviceOverview.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>

#include <atomic>
#include <memory>

using namespace testmodel;
using namespace CanvasText;

namespace {

using Commands = std::vector<std::pair<int, qint64>>;

// Records the commands the sheet posts to the main window.
class CommandSink : public QObject {
public:
    bool event(QEvent* event) override
    {
        // The type is compared first, which makes the cast below valid. Other events take the
        // normal way through QObject.
        if (event->type() == WindowMessageEvent::Type()) {
            auto* message = static_cast<WindowMessageEvent*>(event);
            commands.push_back({int(message->WParam()), message->LParam()});
            return true;
        }
        return QObject::event(event);
    }
    std::vector<std::pair<int, qint64>> commands;
};

// A still clock that counts how often it is read.
class CountingClock : public Clock {
public:
    explicit CountingClock(TDateTime now) : m_now(now) {}
    TDateTime Now() const override
    {
        ++reads;
        return m_now;
    }
    // Mutable because Now is const and still has to count.
    mutable std::atomic<int> reads {0};

private:
    TDateTime m_now;
};

QFont Font(int size)
{
    QFont font(QStringLiteral("Segoe UI"));
    // The rows are measured against this font, so its size has to be set the same way as on the
    // canvas.
    SetCanvasFontSize(font, size);
    return font;
}

// Four numbers in a row are easy to mix up: test type, record id, status, then the practice's
// correction state. The last two decide whether the defect is listed.
BRQClient::_BRQ_MAENGEL_STRUCT_EX Defect(int type, int id, int status, int corrected, const QString& text)
{
    BRQClient::_BRQ_MAENGEL_STRUCT_EX record;
    record.testtyp = type;
    record.Mangel.id = id;
    record.Mangel.status = status;
    record.Mangel.corrected_by_praxis = corrected;
    record.Mangel.mangel_text = text;
    return record;
}

QPoint Centre(const HalfOpenRect& r)
{
    // Stays inside a half-open rectangle even at one pixel of width: (5 + 6) / 2 is 5, while 6
    // would already be outside.
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

class Summary : public TestModelFixture {
protected:
    void SetUp() override
    {
        TestModelFixture::SetUp();
        // From here on posted commands end in the sink.
        SetApplicationMainForm(&m_sink);
    }
    void TearDown() override
    {
        // The sink dies with the fixture, so the global pointer is taken back before that.
        SetApplicationMainForm(nullptr);
        TestModelFixture::TearDown();
    }

    std::unique_ptr<TfrmDeviceOverview> MakeSheet(TBRQTestDeviceClass* device)
    {
        auto sheet = std::make_unique<TfrmDeviceOverview>(nullptr);
        sheet->resize(922, 500);
        sheet->SetTestDevice(device);
        sheet->show();
        // Lets the layout settle, so the paint box has its final width before a test asks for it.
        QApplication::processEvents();
        return sheet;
    }

    // One paint onto an image as wide as the paint box.
    QImage Paint(TfrmDeviceOverview& sheet, int* height = nullptr)
    {
        // 4000 pixels leave room for the whole list. The black ground has neither red nor green in
        // it, so unpainted areas do not count as a mark.
        QImage image(sheet.pbDoku->width(), 4000, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter p(&image);
        const int h = sheet.pbDokuPaint(p);
        // The painter has to let go of the image before the image is returned.
        p.end();
        if (height)
            *height = h;
        return image;
    }

    std::vector<int> Types(const TfrmDeviceOverview& sheet) const
    {
        std::vector<int> types;
        for (const TEST_CLICK_STRUCT& hit : sheet.HitList())
            types.push_back(hit.test->TestType);
        return types;
    }

    std::vector<std::pair<int, qint64>> Click(TfrmDeviceOverview& sheet, const QPoint& at)
    {
        // Only commands of this click are to be returned.
        m_sink.commands.clear();
        sheet.pbDokuMouseUp(at);
        // The command is posted, not sent; without this line the list would still be empty.
        QApplication::sendPostedEvents(&m_sink);
        return m_sink.commands;
    }

    CommandSink m_sink;
};

// Pixels of a mark colour in the rectangle: green (pass) or red (warning, state text).
bool HasInk(const QImage& image, const HalfOpenRect& r, bool green)
{
    // Cut to the image, since reading a pixel outside it is not valid.
    for (int y = std::max(0, r.top); y < std::min(image.height(), r.bottom); ++y)
        for (int x = std::max(0, r.left); x < std::min(image.width(), r.right); ++x) {
            const QColor c = image.pixelColor(x, y);
            // One strong channel and two weak ones. White and grey text fails the test because its
            // other channels are just as bright.
            if (green ? (c.green() > 150 && c.red() < 100 && c.blue() < 100)
                      : (c.red() > 150 && c.green() < 100 && c.blue() < 100))
                return true;
        }
    return false;
}

} // namespace

TEST_F(Summary, NormalModeListsEveryRubricWithMarksAndStateTexts)
{
    // Patient images exempt: their checks pass; the monitor report is stored; the rest is missing.
    auto entry = MakeEntry(kKey2D);
    entry->ohnepruefunginfop = QStringLiteral("g");
    TBRQTestDeviceClass* device = MakeDevice(*entry);
    Store(device->FindTestByType(ttAbnahmeMonitor), Day(2025, 7, 1));
    auto sheet = MakeSheet(device);
    int height = 0;
    const QImage image = Paint(*sheet, &height);

    // The order follows the blocks of the sheet and not the numbers: 3 is followed by 8, and 4 by
    // 9.
    const std::vector<int> order{2, 1, 7, 3, 8, 4, 9, 5, 10, 19, 20, 21, 22};
    EXPECT_EQ(Types(*sheet), order);

    const int width = sheet->pbDoku->width();
    const int client = sheet->sbClient->viewport()->width();
    QFont title(QStringLiteral("Segoe UI Semibold"));
    SetCanvasFontSize(title, 12);
    // The first block's header runs from 4 to 28 + title + 24; its first row starts 8 above that.
    EXPECT_EQ(sheet->HitList().front().Row.top, 28 + TextHeight(title, QString(), &image) + 24 - 8);

    int previousBottom = -1;
    for (const TEST_CLICK_STRUCT& hit : sheet->HitList()) {
        SCOPED_TRACE(hit.test->TestType);
        const bool passed = hit.test->TestType == 2 || hit.test->TestType >= 19;
        // DT_CALCRECT only measures. The caption starts at 88 and ends 38 before the right edge,
        // and the height depends on where it wraps.
        const int caption = MeasureText(Font(10), hit.test->GetCaption(), HalfOpenRect(88, 0, width - 38, 0),
                                        DT_WORDBREAK | DT_CALCRECT, &image)
                                .Height();
        // Stays 0 for a passed row. With a caption and a state text of 18 pixels each, a failing
        // row has to be 18 + 44 + 2 * 18 = 98 high.
        int state = 0;
        if (!passed)
            state = MeasureText(Font(10), hit.test->GetStateText(), HalfOpenRect(88, 0, width, 0),
                                DT_WORDBREAK | DT_CALCRECT, &image)
                        .Height();
        EXPECT_EQ(hit.Row.left, 16);
        EXPECT_EQ(hit.Row.right, client - 30);
        // A failing row grows by twice its state text.
        EXPECT_EQ(hit.Row.Height(), caption + 44 + 2 * state);
        // The empty rectangle marks a row without a state text.
        EXPECT_EQ(hit.StateText == HalfOpenRect(0, 0, 0, 0), passed);
        // The mark lies left of 80 and the text begins at 88, so the colour of one is not mistaken
        // for the other.
        const HalfOpenRect markArea(20, hit.Row.top, 80, hit.Row.bottom);
        EXPECT_EQ(HasInk(image, markArea, true), passed);
        EXPECT_EQ(HasInk(image, markArea, false), !passed);
        EXPECT_EQ(HasInk(image, HalfOpenRect(88, hit.Row.top, width, hit.Row.bottom), false), !passed);
        // Rows of one block follow each other; blocks are 54 apart plus the next header.
        if (previousBottom >= 0) {
            // Within a block a row begins 8 pixels above the end of the one before; a larger step
            // than 54 means that a new header lies between.
            EXPECT_TRUE(hit.Row.top == previousBottom - 8 || hit.Row.top > previousBottom + 54);
        }
        previousBottom = hit.Row.bottom;
    }
    // The same 54 pixels follow the last row, and the sum is the height that the paint returns.
    EXPECT_EQ(height, previousBottom + 54);

    // The paint box takes the height of what was painted.
    sheet->pbDoku->repaint();
    QApplication::processEvents();
    EXPECT_EQ(sheet->pbDoku->height(), height);
}

TEST_F(Summary, DefectModeListsOnlyItemsWithACorrectionPage)
{
    const QString longText = QStringLiteral(
        "Konstanzprüfung 2: Der Prüfkörper ist nicht vollständig abgebildet, die Aufnahme muss mit korrekt "
        "positioniertem Prüfkörper wiederholt und erneut eingereicht werden, bevor die Prüfung abgeschlossen wird.");
    auto entry = MakeEntry(kKey2D);
    // Of the four defects only the first two are listed: status 3 with a correction value of 0 or
    // 4. The value 2 and the status 5 keep the others out. The first two are given as 9 before 8,
    // yet the sheet shows them in its own order.
    entry->mangelliste = {Defect(9, 1, 3, 0, longText), Defect(8, 2, 3, 4, QStringLiteral("Korrigiert")),
                          Defect(1, 3, 3, 2, QStringLiteral("Hochgeladen")),
                          Defect(20, 4, 5, 0, QStringLiteral("Bestätigt"))};
    entry->BuildTestDevice();
    ASSERT_TRUE(entry->TestDevice);
    // The device belongs to the entry, which is declared first and therefore outlives the sheet.
    auto sheet = MakeSheet(entry->TestDevice.get());
    const QImage image = Paint(*sheet);

    // Only the constancy rubric: the uploaded and the confirmed defect open nothing.
    EXPECT_EQ(Types(*sheet), (std::vector<int>{8, 9}));
    const TEST_CLICK_STRUCT& wrapped = sheet->HitList()[1];
    // In this mode the caption is the text of the defect and not the name of the test.
    EXPECT_EQ(wrapped.test->GetCaption(), longText);
    const HalfOpenRect caption = MeasureText(Font(10), longText, HalfOpenRect(88, 0, sheet->pbDoku->width() - 38, 0),
                                             DT_WORDBREAK | DT_CALCRECT, &image);
    EXPECT_GT(caption.Height(), TextHeight(Font(10), QString(), &image)); // it wraps
    EXPECT_GE(wrapped.Row.Height(), caption.Height() + 44);

    EXPECT_EQ(Click(*sheet, Centre(wrapped.Row)), (Commands{{CMD_GOTO_TEST, 9}}));
}

TEST_F(Summary, ClicksOpenRowsOnlyAndARowNoLongerShownOpensNothing)
{
    TBRQTestDeviceClass* device = MakeDevice(kKey2D);
    auto sheet = MakeSheet(device);
    Paint(*sheet);
    // A copy, because the next paint replaces the list and the old rows are needed further down.
    const std::vector<TEST_CLICK_STRUCT> first = sheet->HitList();
    ASSERT_EQ(first.size(), 13u);

    // Each row opens its item; gaps between blocks and the header do not.
    for (const TEST_CLICK_STRUCT& hit : first)
        EXPECT_EQ(Click(*sheet, Centre(hit.Row)), (Commands{{CMD_GOTO_TEST, hit.test->TestType}}));
    // Row 2 is the last of the first block, so 10 pixels below it is still within the gap before
    // the next header.
    const int gap = first[2].Row.bottom + 10; // after the acceptance block
    EXPECT_TRUE(Click(*sheet, QPoint(100, gap)).empty());
    EXPECT_TRUE(Click(*sheet, QPoint(100, 10)).empty()); // the first header
    EXPECT_TRUE(Click(*sheet, QPoint(first[0].Row.right, Centre(first[0].Row).y())).empty()); // right edge excluded

    // The pointer shows a hand over rows only.
    sheet->pbDokuMouseMove(Centre(first[4].Row));
    EXPECT_EQ(sheet->pbDoku->cursor().shape(), Qt::PointingHandCursor);
    sheet->pbDokuMouseMove(QPoint(100, gap));
    EXPECT_EQ(sheet->pbDoku->cursor().shape(), Qt::ArrowCursor);

    // A defect arrives: only the reference image is listed. Where the patient rows were, nothing opens.
    const auto defect = Defect(7, 9, 3, 0, QStringLiteral("Referenz fehlt"));
    // The defect goes into the entry copy and to the item itself, and the next paint then switches
    // to defect mode.
    device->EntryCopy->mangelliste = {defect};
    device->FindTestByType(7)->ApplyDefect(defect.Mangel);
    Paint(*sheet);
    EXPECT_EQ(Types(*sheet), std::vector<int>{7});
    for (const TEST_CLICK_STRUCT& old : first) {
        // Old rows that now lie under the new one are left out, because a click there rightly
        // opens item 7.
        if (!sheet->ItemAt(Centre(old.Row))) {
            EXPECT_TRUE(Click(*sheet, Centre(old.Row)).empty()) << old.test->TestType;
        }
    }
    // The last patient row was far below the single new one, so at least this click certainly
    // falls on empty ground.
    EXPECT_TRUE(Click(*sheet, Centre(first.back().Row)).empty());
    EXPECT_EQ(Click(*sheet, Centre(sheet->HitList().front().Row)),
              (Commands{{CMD_GOTO_TEST, 7}}));
}

TEST_F(Summary, AReleaseOnThePaintBoxPostsTheOpenPageCommand)
{
    auto sheet = MakeSheet(MakeDevice(kKeyDVT));
    // The list is filled by a real paint event here, not by the helper.
    sheet->pbDoku->repaint();
    QApplication::processEvents();
    ASSERT_EQ(sheet->HitList().size(), 4u + 10u + 8u);
    // Copied, since a paint during the events below could rebuild the list.
    const TEST_CLICK_STRUCT hit = sheet->HitList()[5];
    const QPoint at = Centre(hit.Row);
    m_sink.commands.clear();
    // Releasing the right button is enough to open a row. The event goes to the paint box, so its
    // connection to the sheet is tested too.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), sheet->pbDoku->mapToGlobal(QPointF(at)),
                        Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(sheet->pbDoku, &release);
    QApplication::sendPostedEvents(&m_sink);
    EXPECT_EQ(m_sink.commands, (Commands{{CMD_GOTO_TEST, hit.test->TestType}}));
}

TEST_F(Summary, OnePaintJudgesEveryItemAtOneMoment)
{
    TBRQTestDeviceClass* device = MakeDevice(kKey2D);
    for (int type : {ttAbnahmeMonitor, ttAbnahmeXray, ttKonstanzReport1, ttKonstanzReport2})
        Store(device->FindTestByType(type), Day(2025, 7, 1));
    // Made before the counting clock is set, because showing the sheet already paints it.
    auto sheet = MakeSheet(device);
    CountingClock clock(EncodeDateTime(2025, 7, 8, 10, 30, 0));
    Clock::SetCurrent(&clock);
    Paint(*sheet);
    // The count is taken before the fixture's clock returns. That has to happen before the local
    // clock goes out of scope.
    const int reads = clock.reads;
    Clock::SetCurrent(&m_clock);
    // A second reading could fall on the other side of a time limit and judge two rows of one
    // sheet differently.
    EXPECT_EQ(reads, 1);
    for (int type : {ttAbnahmeMonitor, ttAbnahmeXray, ttKonstanzReport1, ttKonstanzReport2})
        EXPECT_EQ(device->FindTestByType(type)->State, tsPassed) << type;
}
