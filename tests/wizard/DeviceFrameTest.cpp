/*
 * Drives the device frame with recording pages in place of the real ones, so that navigation,
 * layout and saving can be checked without test data on each page. The fixture installs the page
 * factory before a frame is built; a test then sets a page's state or commit result and watches
 * how the frame reacts. Commits from all pages run into one shared log, and commands the frame
 * posts land in a sink that has to be drained first. Factory, loader hook and main form are
 * global, so they are cleared again after each test. The later tests cut a combined image into
 * parts, both directly and on a worker thread.
 */
#include "tests/model/TestModelFixture.h"
#include "tests/wizard/WizardTestSupport.h"

#include "foundation/platform/ApplicationMainForm.h"
#include "imaging/view/ImageView.h"
#include "foundation/platform/WindowMessages.h"
#include "model/TBRQTestRubrikSubClass.h"
#include "wizard/PaintBox.h"
#include "wizard/TfrmBRQTestCollectionSub.h"
#include "wizard/TfrmDeviceTest.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QStackedWidget>
#include <QThread>

#include <atomic>
#include <memory>

using namespace testmodel;
using namespace wizardtest;

namespace {

// Records the commands the frame posts.
class CommandSink : public QObject {
public:
    // Takes window messages out of circulation after noting both parameters; other events keep
    // their normal QObject handling.
    bool event(QEvent* event) override
    {
        if (event->type() == WindowMessageEvent::Type()) {
            auto* message = static_cast<WindowMessageEvent*>(event);
            commands.push_back({int(message->WParam()), message->LParam()});
            return true;
        }
        return QObject::event(event);
    }
    std::vector<std::pair<int, qint64>> commands;
};

// Each test builds its own frame through MakeFrame. The log and the sink are members, so they
// outlive the frames a test holds in local variables.
class DeviceFrame : public TestModelFixture {
protected:
    void SetUp() override
    {
        TestModelFixture::SetUp();
        // Must be set before SetDevice builds the pages. Every page gets the same log, which is
        // what makes the commit order across collections visible.
        TfrmBRQTestCollectionSub::DefaultPageFactory() = [this](TBRQTestClass*, QWidget* sheet) {
            auto* page = new RecordingPage(sheet);
            page->log = &m_commitLog;
            return page;
        };
        SetApplicationMainForm(&m_sink);
    }
    void TearDown() override
    {
        SetApplicationMainForm(nullptr);
        // The factory captures this fixture and would be called with a dead pointer by the next
        // test that builds pages.
        TfrmBRQTestCollectionSub::DefaultPageFactory() = nullptr;
        // Cleared here too, because a failed ASSERT leaves the test before its own reset.
        TfrmDeviceTest::SplitLoaderHook() = nullptr;
        TestModelFixture::TearDown();
    }

    // Shows the frame and runs the event loop once, so sizes and layout are settled when the test
    // gets it.
    std::unique_ptr<TfrmDeviceTest> MakeFrame(TBRQTestDeviceClass* device)
    {
        auto frame = std::make_unique<TfrmDeviceTest>(nullptr);
        frame->resize(922, 700);
        frame->SetDevice(device);
        frame->show();
        QApplication::processEvents();
        return frame;
    }

    static QStringList Menu(const TfrmDeviceTest& frame)
    {
        QStringList captions;
        for (const auto& button : frame.MenuList)
            captions << button.Caption;
        return captions;
    }

    // The unchecked cast holds only because the fixture's factory makes every page a
    // RecordingPage; at() stops a wrong index.
    static RecordingPage* Page(TfrmBRQTestCollectionSub* c, int index)
    {
        return static_cast<RecordingPage*>(c->Pages().at(index));
    }

    // Delivers only what was posted to the sink; events waiting for the frame or its pages are not
    // run.
    void Drain()
    {
        QApplication::sendPostedEvents(&m_sink);
    }

    std::vector<int> m_commitLog;
    CommandSink m_sink;
    RecordingUiServices m_ui;
};

} // namespace

// The menu follows the device: all four entries normally, three when its entry carries the
// exemption set below, which drops the patient images.
TEST_F(DeviceFrame, MenuByDeviceKindAndExemption)
{
    auto frame = MakeFrame(MakeDevice(kKey2D));
    EXPECT_EQ(Menu(*frame), QStringList({"Geräteabnahme", "Gerätekonstanz", "Patientenaufnahmen", "Zusammenfassung"}));
    EXPECT_EQ(frame->ActiveSheetIndex(), 0);

    auto entry = MakeEntry(kKey2D);
    entry->ohnepruefunginfop = QStringLiteral("g");
    auto exempt = MakeFrame(MakeDevice(*entry));
    EXPECT_EQ(Menu(*exempt), QStringList({"Geräteabnahme", "Gerätekonstanz", "Zusammenfassung"}));

    // Three buttons on a 922-pixel row: 307 wide each.
    exempt->resize(922, 700);
    exempt->pbMenuBtns->resize(922, 52);
    // 922 / 3 rounds down to 307, so the second button spans 307 to 614 and the third ends at 921,
    // one pixel short of the row.
    exempt->LayoutMenu();
    EXPECT_EQ(exempt->MenuList[1].Rect, HalfOpenRect(307, 0, 614, 52));
    EXPECT_EQ(exempt->MenuList[2].Rect.right, 921);

    // Set once: a second call changes nothing.
    const size_t before = frame->MenuList.size();
    // A device of another kind is passed on purpose: if it were accepted, the menu could be
    // rebuilt.
    frame->SetDevice(MakeDevice(kKeyDVT));
    EXPECT_EQ(frame->MenuList.size(), before);
}

// NextStep and PreviousStep move page by page and cross into the neighbouring rubric at the ends,
// unless the page being left answers crStay.
TEST_F(DeviceFrame, WalkingPagesAndRubricsStopsOnStay)
{
    auto frame = MakeFrame(MakeDevice(kKey2D));
    TfrmBRQTestCollectionSub* abnahme = frame->Abnahme;
    const int pages = int(abnahme->Pages().size());
    ASSERT_GE(pages, 2);
    // Starts at 1 because page 0 is already active; pages - 1 steps reach the last page and the
    // next one leaves the rubric.
    for (int i = 1; i < pages; ++i) {
        ASSERT_TRUE(frame->NextStep());
        EXPECT_EQ(abnahme->ActiveSheetIndex(), i);
    }
    ASSERT_TRUE(frame->NextStep());
    EXPECT_EQ(frame->ActiveSheetIndex(), 1); // into the next rubric
    EXPECT_EQ(frame->Konstanz->ActiveSheetIndex(), 0);

    Page(frame->Konstanz, 0)->commitResult = crStay;
    // Still true although nothing moved: the result does not tell whether the page changed, so the
    // index has to be checked.
    ASSERT_TRUE(frame->NextStep());
    EXPECT_EQ(frame->Konstanz->ActiveSheetIndex(), 0);
    // Released again, or the step back below would be held by the same page.
    Page(frame->Konstanz, 0)->commitResult = crNothing;

    ASSERT_TRUE(frame->PreviousStep());
    EXPECT_EQ(frame->ActiveSheetIndex(), 0);
    // Going back enters the earlier rubric at its last page, not at its first.
    EXPECT_EQ(abnahme->ActiveSheetIndex(), pages - 1);

    // Back from the first page of the first rubric: to the overview.
    abnahme->SetActiveSheetIndex(0);
    frame->BackClick();
    // The command is posted, not called directly, so the sink has nothing before this.
    Drain();
    ASSERT_EQ(m_sink.commands.size(), 1u);
    EXPECT_EQ(m_sink.commands[0], std::make_pair(int(CMD_SHOW_DEVICE), qint64(0)));
}

// A skipped page keeps its index in Tabs and Pages but loses its place in the strip, its hit area
// and its turn in navigation.
TEST_F(DeviceFrame, SkippedTabsLeaveStripHitsAndNavigation)
{
    auto frame = MakeFrame(MakeDevice(kKey2D));
    TfrmBRQTestCollectionSub* c = frame->Abnahme;
    ASSERT_GE(c->Pages().size(), 3);
    c->pbTabs->grab();
    // Copied by value, since the next layout overwrites the rectangles in Tabs.
    const HalfOpenRect second = c->Tabs[1].Rect;
    const HalfOpenRect last = c->Tabs.back().Rect;
    Page(c, 1)->MarkPageSkipped(true);
    c->LayoutTabs();
    // The next tab closes up (the width follows the widest caption left).
    EXPECT_EQ(c->Tabs[2].Rect.top, second.top);
    EXPECT_EQ(c->Tabs[2].Rect.bottom, second.bottom);
    // Every later tab moved up one slot, so the old last slot is empty. The right edge is
    // exclusive, hence right - 1 for a point still inside.
    EXPECT_EQ(c->TabAt(last.right - 1, last.top), -1);
    // The answer is the page's index, not its position in the strip: the second slot now belongs
    // to page 2.
    EXPECT_EQ(c->TabAt(second.right - 1, second.top), 2);

    ASSERT_TRUE(c->NextPage());
    EXPECT_EQ(c->ActiveSheetIndex(), 2); // over the skipped page
    ASSERT_TRUE(c->PreviousPage());
    EXPECT_EQ(c->ActiveSheetIndex(), 0);

    // Skipping the active page leaves it: the previous one, or the next on the first sheet.
    Page(c, 1)->MarkPageSkipped(false);
    // Allowed only after the line above has put page 1 back; the next line then skips it while it
    // is active.
    c->SetActiveSheetIndex(1);
    Page(c, 1)->MarkPageSkipped(true);
    EXPECT_EQ(c->ActiveSheetIndex(), 0);
    Page(c, 0)->MarkPageSkipped(true);
    // Page 1 is still skipped, so leaving page 0 goes on to the next open page, 2.
    EXPECT_EQ(c->ActiveSheetIndex(), 2);
}

// The font size is chosen from the captions and the strip width, and the scroll offset from the
// strip height and the active tab.
TEST_F(DeviceFrame, TabFontShrinksAndStripScrollStopsWhenTooLow)
{
    auto frame = MakeFrame(MakeDevice(kKey2D));
    TfrmBRQTestCollectionSub* c = frame->Abnahme;
    c->pbTabs->resize(60, 400);
    // One long word that cannot fit into a 60-pixel strip, which drives the font down to its lower
    // limit.
    c->Tabs[0].Caption = QString(60, QLatin1Char('W'));
    c->LayoutTabs();
    // Readable at the least: long captions wrap instead.
    EXPECT_EQ(c->TabFontSize(), TfrmBRQTestCollectionSub::SmallestTabFontSize);
    c->pbTabs->resize(300, 400);
    for (auto& tab : c->Tabs)
        tab.Caption = QStringLiteral("Kurz");
    c->LayoutTabs();
    // With short captions and enough room the size returns to 10, so an earlier shrink does not
    // stick.
    EXPECT_EQ(c->TabFontSize(), 10);

    c->pbTabs->resize(300, 60); // lower than two slots
    c->SetTabOffset(28);
    c->SetActiveSheetIndex(1);
    c->ScrollToActiveTab();
    // A strip this low cannot show the active tab together with a neighbour, so the offset is left
    // at the 28 set above.
    EXPECT_EQ(c->TabOffset(), 28);

    c->pbTabs->resize(300, 250);
    c->SetActiveSheetIndex(int(c->Pages().size()) - 1);
    c->ScrollToActiveTab();
    // Bringing the last tab into view may lower the offset but must not push it above 28.
    EXPECT_LE(c->TabOffset(), 28);
}

// Runs captions with and without break points through strips of falling width and measures each
// resulting line with the font the strip uses.
TEST_F(DeviceFrame, TabCaptionsStayInsideTheirTabs)
{
    auto frame = MakeFrame(MakeDevice(kKey2D));
    TfrmBRQTestCollectionSub* c = frame->Abnahme;
    struct Case {
        int stripWidth;
        QString caption;
    };
    const Case cases[] = {
        {253, QStringLiteral("Abnahmeprüfbericht Befundmonitor")},
        {253, QStringLiteral("Kopie des Berichts der zuletzt vom Techniker durchgeführten Abnahmeprüfung des "
                             "Befundungsmonitors")},
        {120, QStringLiteral("Prüfbericht Konstanzaufnahmen 2 ")},
        {90, QString(80, QLatin1Char('W'))},
        {30, QStringLiteral("Abnahme Homogen")},
    };
    for (const Case& k : cases) {
        c->pbTabs->resize(k.stripWidth, 500);
        for (auto& tab : c->Tabs)
            tab.Caption = k.caption;
        c->LayoutTabs();
        // Rebuilt for each case after LayoutTabs, which may have chosen another size; measured on
        // the strip itself so that its resolution applies.
        QFont font(QStringLiteral("Segoe UI"));
        font.setPointSize(c->TabFontSize());
        font.setBold(true);
        const QFontMetrics fm(font, c->pbTabs);
        for (const auto& tab : c->Tabs) {
            EXPECT_GE(tab.Rect.left, 0) << k.stripWidth;
            // The strip keeps 40 pixels free on the right: 253 gives 213. At 30 the result is held
            // at 0 instead of going negative.
            EXPECT_EQ(tab.Rect.right, std::max(0, k.stripWidth - 40)) << k.stripWidth;
            const QStringList lines = c->CaptionLines(tab);
            // Even a tab of width 0 must return a line; the width check below then allows only one
            // that takes no room.
            ASSERT_FALSE(lines.isEmpty());
            // Line height here is ascent plus descent without leading, so the lines are expected
            // to be stacked that tightly.
            EXPECT_LE(int(lines.size()) * (fm.ascent() + fm.descent()), tab.Rect.Height()) << k.caption.toStdString();
            for (const QString& line : lines)
                EXPECT_LE(fm.horizontalAdvance(line), tab.Rect.Width()) << k.stripWidth << " " << line.toStdString();
        }
    }
    // A caption that fits stays one line, whole.
    c->pbTabs->resize(400, 500);
    for (auto& tab : c->Tabs)
        tab.Caption = QStringLiteral("Abnahme Homogen");
    c->LayoutTabs();
    EXPECT_EQ(c->CaptionLines(c->Tabs[0]), QStringList{QStringLiteral("Abnahme Homogen")});
}

// Every page has to be passed, skipped ones included, and a collection with a single page does not
// count as passed even when that page is.
TEST_F(DeviceFrame, AllPassedNeedsTwoTabs)
{
    auto frame = MakeFrame(MakeDevice(kKey2D));
    TfrmBRQTestCollectionSub* c = frame->Abnahme;
    for (TfrmBRQTestSub* page : c->Pages())
        static_cast<RecordingPage*>(page)->state = tsPassed;
    EXPECT_TRUE(c->AllPagesPassed());
    Page(c, 1)->MarkPageSkipped(true);
    Page(c, 1)->state = tsDocumentMissing; // skipped pages still count
    EXPECT_FALSE(c->AllPagesPassed());

    TfrmBRQTestCollectionSub single(nullptr);
    // Reuses a test of the frame, but the factory makes a new page for it, so the state set next
    // does not touch the frame's own page.
    single.AddPage(c->Pages().at(0)->Test());
    static_cast<RecordingPage*>(single.Pages().at(0))->state = tsPassed;
    EXPECT_FALSE(single.AllPagesPassed());
}

// Layout results are read from BottomButtons, so LayoutBottom has to run again after each change
// of state or sheet.
TEST_F(DeviceFrame, NextButtonColourAndSummaryBar)
{
    auto frame = MakeFrame(MakeDevice(kKey2D));
    frame->LayoutBottom();
    EXPECT_EQ(frame->BottomButtons.Buttons[1].FillColor, 0xFF404040u);
    // Only the active page is set to passed; that alone turns the next button from grey to green
    // with black text.
    Page(frame->Abnahme, 0)->state = tsPassed;
    frame->LayoutBottom();
    EXPECT_EQ(frame->BottomButtons.Buttons[1].FillColor, 0xFF4CFF00u);
    EXPECT_EQ(frame->BottomButtons.Buttons[1].FontColor, 0x000000u);
    // Both buttons are placed from the right edge: the first 232 pixels before it, the second 104
    // further on, which leaves 128 from its left edge to the border.
    const int x = frame->pbBottom->width() - 232;
    EXPECT_EQ(frame->BottomButtons.Buttons[0].Rect.left, x);
    EXPECT_EQ(frame->BottomButtons.Buttons[1].Rect.left, x + 104);

    frame->ActivateSheet(3);
    frame->LayoutBottom();
    EXPECT_FALSE(frame->BottomButtons.Buttons[1].Visible); // nothing to send yet
    QString title, text;
    frame->InfoText(title, text);
    EXPECT_TRUE(title.isEmpty());
    EXPECT_TRUE(text.startsWith("In der Zusammenfassung"));
    frame->ActivateSheet(0);
    frame->InfoText(title, text);
    // InfoText writes both strings on every call, so the text from the summary is gone and not
    // merely left alone.
    EXPECT_TRUE(text.isEmpty());
    // The upload notice depends on the device's status and appears on an ordinary sheet as well,
    // not only on the summary.
    frame->Device()->Status = dsSubmitted;
    frame->InfoText(title, text);
    EXPECT_EQ(title, "Daten wurden hochgeladen");
}

// GotoTest finds the rubric and page for a type and obeys the active page's commit result; SaveAll
// commits every page, rubric by rubric.
TEST_F(DeviceFrame, GotoTestAndSaveAllOrder)
{
    auto frame = MakeFrame(MakeDevice(kKey2D));
    const int konstanzType = frame->Konstanz->Pages().at(1)->TestType();
    frame->GotoTest(konstanzType);
    EXPECT_EQ(frame->ActiveSheetIndex(), 1);
    EXPECT_EQ(frame->Konstanz->ActivePage()->TestType(), konstanzType);
    frame->GotoTest(30);
    EXPECT_EQ(frame->ActiveSheetIndex(), 1);

    frame->Konstanz->ActivePage();
    static_cast<RecordingPage*>(frame->Konstanz->ActivePage())->commitResult = crStay;
    frame->GotoTest(ttAbnahmeXray);
    // crStay holds a jump to another rubric just as it holds a single step.
    EXPECT_EQ(frame->ActiveSheetIndex(), 1);
    static_cast<RecordingPage*>(frame->Konstanz->ActivePage())->commitResult = crNothing;

    // The jumps above may have committed pages already, and those entries would precede the ones
    // from SaveAll.
    m_commitLog.clear();
    frame->SaveAll();
    std::vector<int> expected;
    for (auto* c : {frame->Abnahme, frame->Konstanz, frame->Patient})
        for (TfrmBRQTestSub* page : c->Pages())
            expected.push_back(page->TestType());
    EXPECT_EQ(m_commitLog, expected);
    EXPECT_FALSE(frame->HasUnsavedChanges());
    // One modified page in a rubric that is not on screen is enough for the whole frame to count
    // as unsaved.
    Page(frame->Patient, 0)->SetModified(true);
    EXPECT_TRUE(frame->HasUnsavedChanges());
}

// RememberDevice leaves the frame without an active collection, so each call has to do nothing
// instead of reaching for a page.
TEST_F(DeviceFrame, RememberedOnlyFrameHoldsNothing)
{
    TfrmDeviceTest frame(nullptr);
    frame.RememberDevice(MakeDevice(kKey2D));
    EXPECT_FALSE(frame.HasUnsavedChanges());
    frame.SaveAll();
    frame.GotoTest(1);
    frame.SetReadOnly(true);
    EXPECT_TRUE(m_commitLog.empty());
    EXPECT_FALSE(frame.AcceptDroppedFiles({"/x.pdf"}));
    EXPECT_EQ(frame.ActiveCollection(), nullptr);
}

// Files and wheel turns given to the frame are passed to the page on screen; the result tells the
// caller whether they were taken.
TEST_F(DeviceFrame, DropsAndWheelGoToTheActivePage)
{
    auto frame = MakeFrame(MakeDevice(kKey2D));
    // The file does not exist, yet the frame hands the path on; judging it is left to the page.
    EXPECT_TRUE(frame->AcceptDroppedFiles({"/nonexistent/a.pdf"}));
    EXPECT_EQ(Page(frame->Abnahme, 0)->accepted.size(), 1u);
    frame->ActivateSheet(3);
    EXPECT_FALSE(frame->AcceptDroppedFiles({"/nonexistent/a.pdf"})); // nothing on the summary
    frame->ActivateSheet(0);

    TfrmBRQTestSub* page = frame->Abnahme->ActivePage();
    page->resize(600, 300); // small, so the scroll box scrolls
    QApplication::processEvents();
    QScrollBar* bar = page->sbClient->verticalScrollBar();
    bar->setValue(0);
    // HandleWheel takes screen coordinates. A delta of -120 is one notch of a usual wheel towards
    // the user, which scrolls down.
    const QPoint overTopic = page->pbTopic->mapToGlobal(QPoint(5, 5));
    ASSERT_TRUE(frame->HandleWheel(overTopic, -120));
    // If the content fits despite the small size, the bar has no range and cannot move.
    if (bar->maximum() > 0) {
        EXPECT_GT(bar->value(), 0);
    }
    const QPoint overImage = page->imgPreview->mapToGlobal(QPoint(5, 5));
    const int value = bar->value();
    // Over the picture the wheel is not taken, so the page must not scroll behind it.
    EXPECT_FALSE(frame->HandleWheel(overImage, -120));
    EXPECT_EQ(bar->value(), value);
    EXPECT_FALSE(frame->HandleWheel(QPoint(-1000, -1000), -120));
}

// First checks the cutting as a pure function on drawn images, then hands two cut parts to the
// pages of a frame.
TEST_F(DeviceFrame, CombinedImageGeometryAndReceivers)
{
    QImage image(600, 200, QImage::Format_RGB32);
    image.fill(qRgb(10, 10, 10));
    // Four black pixels in the top row, on a background of 10, 10, 10, mark the part size: the run
    // starts at x = 100, so the parts are 100 by 100 and 100 is returned.
    for (int x = 100; x < 104; ++x)
        image.setPixel(x, 0, qRgb(0, 0, 0));
    image.setPixel(416, 5, qRgb(1, 2, 3));
    std::array<QImage, 4> parts;
    EXPECT_EQ(TfrmDeviceTest::CutCombinedImage(image, parts), 100);
    for (const QImage& part : parts)
        EXPECT_EQ(part.size(), QSize(100, 100));
    // The mask removes the alpha byte, which RGB32 fills with FF. Row 5 of the part is row 5 of
    // the source, where the marker pixel was set.
    EXPECT_EQ(parts[1].pixel(0, 5) & 0xFFFFFF, 0x010203u); // part B starts at x = 416

    // At a height of 150 there is no full lower row, so only the first two parts are cut and the
    // other two are null.
    QImage twoParts = image.copy(0, 0, 600, 150);
    EXPECT_EQ(TfrmDeviceTest::CutCombinedImage(twoParts, parts), 100);
    EXPECT_TRUE(parts[2].isNull());
    EXPECT_TRUE(parts[3].isNull());
    QImage noRun(50, 50, QImage::Format_RGB32);
    noRun.fill(Qt::white);
    // Without a black run there is no part size, and 0 reports that nothing was cut.
    EXPECT_EQ(TfrmDeviceTest::CutCombinedImage(noRun, parts), 0);

    auto frame = MakeFrame(MakeDevice(kKeyDVT));
    TfrmBRQTestSub* kontrast = frame->Abnahme->FindPageByType(ttAbnahmeKontrast);
    TfrmBRQTestSub* homogen = frame->Abnahme->FindPageByType(ttAbnahmeHomogen);
    if (!kontrast || !homogen)
        GTEST_SKIP() << "device without contrast pages";
    // Cut again, because the array was last passed to the call that found nothing.
    TfrmDeviceTest::CutCombinedImage(twoParts, parts);
    frame->ApplyCombinedParts(parts, 13);
    EXPECT_EQ(kontrast->imgPreview->Bitmap().Width(), 100);
    EXPECT_EQ(homogen->imgPreview->Bitmap().Width(), 100);
    if (TfrmBRQTestSub* k13 = frame->Konstanz->FindPageByType(13)) {
        EXPECT_TRUE(k13->imgPreview->IsEmpty()); // an empty part is never handed over
    }
}

// The dose page is skipped while the acceptance report is recent and comes back when it is over a
// year old.
TEST_F(DeviceFrame, YearlyDoseRuleFollowsTheModel)
{
    TBRQTestDeviceClass* device = MakeDevice(kKeyDVT);
    TBRQTestClass* report = device->FindTestByType(ttAbnahmeXray);
    TBRQTestClass* dose = device->FindTestByType(ttDosisBlenden);
    if (!report || !dose)
        GTEST_SKIP() << "DVT device without dose report";
    // Stored before the frame is built, so the frame meets the report from the start.
    Store(report, m_clock.Now() - 150); // five months back
    auto frame = MakeFrame(device);
    TfrmBRQTestSub* dosePage = frame->Konstanz->FindPageByType(ttDosisBlenden);
    ASSERT_NE(dosePage, nullptr);
    EXPECT_FALSE(dosePage->IsSkipped()); // until the first rubric change
    frame->ActivateSheet(0);
    frame->ApplyYearlyDoseRule();
    EXPECT_TRUE(dosePage->IsSkipped());
    frame->GotoTest(ttDosisBlenden);
    // A jump to a skipped page is refused and the rubric stays where it was.
    EXPECT_EQ(frame->ActiveSheetIndex(), 0);

    // 150 + 270 = 420 days since the report, past the year, so the dose test is due again.
    m_clock.Advance(270); // fourteen months
    frame->ApplyYearlyDoseRule();
    EXPECT_FALSE(dosePage->IsSkipped());
    frame->GotoTest(ttDosisBlenden);
    EXPECT_EQ(frame->ActiveSheetIndex(), 1);
    EXPECT_EQ(frame->Konstanz->ActivePage(), dosePage);
}

TEST_F(DeviceFrame, TutorialHookGetsStartStep)
{
    auto frame = MakeFrame(MakeDevice(kKey2D));
    // Start values the hook does not deliver, so a hook that is never called fails both checks.
    int step = -1;
    bool flag = false;
    TfrmDeviceTest::TutorialHook() = [&](TfrmDeviceTest*, int s, bool f) {
        step = s;
        flag = f;
    };
    frame->ShowTutorial(true);
    // The hook refers to step and flag by reference and must be gone before they are.
    TfrmDeviceTest::TutorialHook() = nullptr;
    EXPECT_EQ(step, 9);
    EXPECT_TRUE(flag);
}

// The frame's destructor has to cancel the running cut and wait for its worker; the second half
// shows that an undisturbed cut still delivers.
TEST_F(DeviceFrame, DeletingTheFrameWhileACombinedImageIsCutStopsAndAwaitsTheWorker)
{
    QImage combined(600, 150, QImage::Format_RGB32);
    combined.fill(qRgb(10, 10, 10));
    for (int x = 100; x < 104; ++x)
        combined.setPixel(x, 0, qRgb(0, 0, 0));

    // Shared with the worker so that it never reads a finished test's locals.
    struct State {
        QSemaphore started;
        std::atomic<bool> sawCancel{false};
        std::atomic<bool> done{false};
        bool hold = true;
    };
    auto state = std::make_shared<State>();
    TfrmDeviceTest::SplitLoaderHook() = [state, combined](const QString&, QImage& image,
                                                          const std::function<bool()>& cancelled) {
        // Tells the test that the worker is inside the loader; deleting the frame earlier could
        // end the job before it began.
        state->started.release();
        // Stands in for a large file: runs until the frame cancels it (bounded for safety).
        for (int i = 0; state->hold && i < 5000 && !cancelled(); ++i)
            QThread::msleep(1);
        // Set before done, so once done is seen the other results are in place as well.
        state->sawCancel = cancelled();
        image = combined;
        state->done = true;
        return true;
    };

    auto frame = MakeFrame(MakeDevice(kKeyDVT));
    // The name is never opened, since the hook supplies the image.
    frame->SplitCombinedImage(QStringLiteral("combined.png"), 13);
    ASSERT_TRUE(state->started.tryAcquire(1, 10000));
    frame.reset();
    // Read without any waiting: it can only be relied on because reset() returns after the worker
    // has finished.
    EXPECT_TRUE(state->done); // the destructor waited for the worker
    EXPECT_TRUE(state->sawCancel);
    QApplication::processEvents(); // a result posted before the end must not reach the deleted frame

    // The normal path still delivers the parts on this thread.
    auto live = MakeFrame(MakeDevice(kKeyDVT));
    TfrmBRQTestSub* kontrast = live->Abnahme->FindPageByType(ttAbnahmeKontrast);
    // A new State gives fresh flags; the first one lives on in the old hook until that is replaced
    // below.
    state = std::make_shared<State>();
    state->hold = false;
    TfrmDeviceTest::SplitLoaderHook() = [state, combined](const QString&, QImage& image,
                                                          const std::function<bool()>&) {
        image = combined;
        state->done = true;
        return true;
    };
    live->SplitCombinedImage(QStringLiteral("combined.png"), 13);
    if (kontrast) {
        // The parts arrive through this thread's event loop, so events are run between short
        // sleeps; 10000 rounds bound the wait if nothing comes.
        for (int i = 0; i < 10000 && kontrast->imgPreview->IsEmpty(); ++i) {
            QApplication::processEvents();
            QThread::msleep(1);
        }
        EXPECT_EQ(kontrast->imgPreview->Bitmap().Width(), 100);
    }
    TfrmDeviceTest::SplitLoaderHook() = nullptr;
}
