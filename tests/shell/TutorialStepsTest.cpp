// The two tutorials over the real overview, navigation and device wizard:
// where each step points, what it says, how clicks walk the steps, the seen
// record, and when the main window and the device frame open them.
#include "tests/shell/ShellTestSupport.h"

#include "shell/DeviceFrameAdapter.h"
#include "shell/TfmDeviceTableTutorial.h"
#include "shell/TfrmBRQDevicesOverviewTable.h"
#include "shell/TfrmBRQMainNavigation.h"
#include "wizard/IDeviceTutorialTarget.h"
#include "wizard/PaintBox.h"
#include "wizard/TfmDeviceTestTutorial.h"
#include "wizard/TfrmBRQTestCollectionSub.h"
#include "wizard/TfrmBRQTestSub.h"
#include "wizard/TfrmDeviceTest.h"

#include "foundation/settings/ClientSettingsIni.h"
#include "tests/support/RestTestEnvironment.h"
#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QTimer>

namespace {

// A file that cannot be opened gives an empty array without a failure here, so a missing data file
// shows up later in the tests that use it.
QByteArray DemoIndex()
{
    QFile file(QStringLiteral(TERVAN_TEST_DATA_DIR "/practice-index-demo.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A rectangle of a control in the main window's coordinates, as the control
// lays it out, grown on every side.
HalfOpenRect InMain(const QWidget* main, const QWidget* control, const HalfOpenRect& r, int grow = 0)
{
    // mapTo needs main to be an ancestor of control. The top left corner is mapped and the size is
    // carried over, so grow 4 turns a 40 pixel wide rectangle into one 48 wide, starting 4 further
    // left.
    const QPoint at = control->mapTo(main, QPoint(r.left, r.top));
    return HalfOpenRect(at.x() - grow, at.y() - grow, at.x() + r.Width() + grow, at.y() + r.Height() + grow);
}

// The whole control in its own coordinates, meant to be passed to InMain together with the same
// control.
HalfOpenRect ClientOf(const QWidget* control)
{
    return HalfOpenRect(0, 0, control->width(), control->height());
}

// Right and bottom are exclusive, so a rectangle that ends exactly at the window's width or height
// still counts as inside.
bool Inside(const HalfOpenRect& inner, const QWidget* main)
{
    return inner.left >= 0 && inner.top >= 0 && inner.right <= main->width() && inner.bottom <= main->height();
}

// Halves are rounded by integer division. For a non-empty rectangle with coordinates from 0 up the
// point lies within it, so a click there hits.
QPoint Centre(const HalfOpenRect& r)
{
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// A mouse-up on the overlay: on the balloon, on the highlight or outside both,
// in turn (every one goes on).
void ClickOverlay(TfmBluredTutorial* overlay, int kind)
{
    // The balloon is the default target. Kind 1 falls back to it when the step has no highlight,
    // since an empty rectangle has no point to hit.
    QPoint at = Centre(overlay->BalloonRect);
    if (kind == 1 && !overlay->HighlightRect.IsEmpty())
        at = Centre(overlay->HighlightRect);
    if (kind == 2) {
        // The corners are tried one pixel inside the overlay, and the first one outside both
        // rectangles wins. If the balloon or the highlight covers all four, the click stays on the
        // balloon's centre.
        for (const QPoint corner : {QPoint(1, 1), QPoint(overlay->width() - 2, overlay->height() - 2),
                                    QPoint(1, overlay->height() - 2), QPoint(overlay->width() - 2, 1)})
            if (!overlay->BalloonRect.Contains(corner.x(), corner.y())
                && !overlay->HighlightRect.Contains(corner.x(), corner.y())) {
                at = corner;
                break;
            }
    }
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(at), overlay->mapToGlobal(QPointF(at)), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    // sendEvent delivers directly, so the overlay has handled the click when this returns and
    // callers can check the new step at once.
    QApplication::sendEvent(overlay, &up);
}

// Clicks through whatever tutorial runs modally, noting each step it shows.
class ModalTutorialDriver {
public:
    // A copy of what the overlay showed at one step. The values have to be copied because the same
    // overlay object is reused for the following steps.
    struct Shown {
        int step;
        HalfOpenRect highlight;
        HalfOpenRect balloon;
        QString title;
        int position;
        bool connector;
        bool backgroundReady;
    };

    ModalTutorialDriver()
    {
        // A modal tutorial blocks its caller, so the clicks must come from a timer that fires
        // inside the tutorial's own event loop. The driver therefore has to exist before the
        // tutorial opens. The timer is a member, so polling ends with the driver.
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this]() { Poll(); });
        m_timer.start();
    }

    std::vector<int> Steps() const
    {
        // Reduces the record to step numbers, so that a test can compare a whole run with one
        // expected list.
        std::vector<int> steps;
        for (const Shown& s : shown)
            steps.push_back(s.step);
        return steps;
    }

    // Grows across runs until a test clears it. The run count beside it is separate and keeps its
    // value when this list is cleared.
    std::vector<Shown> shown;
    int runs = 0;

private:
    void Poll()
    {
        // With no modal widget, or one of another type, the cast gives null and the tick does
        // nothing. An overlay that is not visible yet is left for a later tick.
        auto* overlay = qobject_cast<TfmBluredTutorial*>(QApplication::activeModalWidget());
        if (!overlay || !overlay->isVisible())
            return;
        // A different overlay means a new run. QPointer turns null when the overlay is destroyed,
        // so a later overlay that happens to get the same address is still counted.
        if (overlay != m_last) {
            m_last = overlay;
            ++runs;
        }
        // The step is noted before the click, because the click already moves the overlay on or
        // closes it.
        shown.push_back({overlay->Step, overlay->HighlightRect, overlay->BalloonRect, overlay->Title,
                         overlay->BalloonPosition, overlay->ShowConnector, !overlay->Background.isNull()});
        // The size includes the entry just added, so the first step is clicked on the highlight (1
        // % 3), the second outside both (2 % 3), the third on the balloon (3 % 3), and so on.
        ClickOverlay(overlay, int(shown.size() % 3));
    }

    QTimer m_timer;
    QPointer<TfmBluredTutorial> m_last;
};

// Recording stand-ins, but the real table tutorial and, when asked, the real
// device frames.
class TutorialParts : public FakeParts {
public:
    TutorialParts(FakePartsLog* log, bool realFrames)
        : FakeParts(log), m_realFrames(realFrames)
    {
    }
    IDeviceFrame* CreateDeviceFrame(TfmBRQClientMain* owner) override
    {
        return m_realFrames ? TShellParts::CreateDeviceFrame(owner) : FakeParts::CreateDeviceFrame(owner);
    }
    void ShowDeviceTableTutorial(TfmBRQClientMain* owner, bool onlyWhenNotSeen) override
    {
        // Both versions run. The fake one leaves the log entry that tests wait for, even when the
        // real one decides to open nothing.
        FakeParts::ShowDeviceTableTutorial(owner, onlyWhenNotSeen);
        TShellParts::ShowDeviceTableTutorial(owner, onlyWhenNotSeen);
    }

private:
    bool m_realFrames;
};

// Signs in against the test server with the demo practice. Windows opened here are given a pointer
// to the parts log, so tests keep them in locals that are gone before the fixture's members are.
class TutorialStepsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The index is put on the server before a session can ask for it. If the sign-in assertion
        // fails, the test body is not run.
        env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), DemoIndex().toStdString());
        ASSERT_TRUE(env.SignIn());
    }

    // A signed-in main window with the practice loaded; the start timer runs.
    std::unique_ptr<TfmBRQClientMain> OpenWindow(bool realFrames = false)
    {
        auto window = std::make_unique<TfmBRQClientMain>(std::make_unique<TutorialParts>(&parts, realFrames));
        // Size and visibility are set before the session starts, so the controls it builds are
        // laid out in a window of known size.
        window->resize(1400, 900);
        window->show();
        window->StartSession();
        return window;
    }

    static TfrmBRQDevicesOverviewTable* Table(TfmBRQClientMain& w)
    {
        // The cast gives null if the overview is some other class, so a caller that needs the real
        // table has to check the result.
        return dynamic_cast<TfrmBRQDevicesOverviewTable*>(w.DevicesOverview());
    }
    static TfrmBRQMainNavigation* Navigation(TfmBRQClientMain& w)
    {
        return dynamic_cast<TfrmBRQMainNavigation*>(w.Navigation());
    }

    // settings.ini exists (the tutorials then count as unseen until recorded).
    static void MarkSeen(int step, bool seen) { ASSERT_TRUE(ClientSettingsIni::WriteBool("Tutorials", QString::number(step), seen)); }

    RestTestEnvironment env;
    RecordingUiServices ui;
    FakePartsLog parts;
};

} // namespace

// Calls ShowStep without opening the dialog and compares the overlay's public state with
// rectangles computed from the live controls, so the test does not depend on fixed pixel
// positions.
TEST_F(TutorialStepsTest, TableStepsFrameTheirControlsWithTheirTexts)
{
    auto window = OpenWindow();
    TfmBRQClientMain* w = window.get();
    TfrmBRQDevicesOverviewTable* table = Table(*w);
    TfrmBRQMainNavigation* nav = Navigation(*w);
    ASSERT_TRUE(table && nav);
    w->grab(); // the help button takes its place when painted
    // The number of columns is a divisor below, so an empty header must stop the test here.
    ASSERT_FALSE(table->HeadCols().empty());

    // The table and header rectangles are in the coordinates of pbClient, which is why steps 4 to
    // 6 are mapped from that control.
    const HalfOpenRect t = table->TableRect();
    const HalfOpenRect head = table->HeaderRect();
    const int columns = int(table->HeadCols().size());
    // The help button reaches past its band; what is seen of it is framed.
    const HalfOpenRect helpButton = nav->HelpButton().Rect;
    const HalfOpenRect helpSeen(std::max(0, helpButton.left), std::max(0, helpButton.top),
                                std::min(nav->pbTop()->width(), helpButton.right),
                                std::min(nav->pbTop()->height(), helpButton.bottom));
    struct Case {
        int step;
        HalfOpenRect expected;
        QString title;
        QString textStart;
        int position;
    };
    // Steps 3 and 6 expect a frame 4 pixels larger on each side, the others the bare area. Step 5
    // joins header and rows by taking the header's top and the table's bottom.
    const Case cases[] = {
        {1, InMain(w, nav->pbClient(), ClientOf(nav->pbClient())), "Navigation", "Klicken Sie auf ein Gerät", 3},
        {2, InMain(w, nav->pbBottom(), ClientOf(nav->pbBottom())), "Hilfe", "Benötigen Sie Hilfe", 6},
        {3, InMain(w, table->pbTop(), table->LogoutButton().Rect, 4), "Logout", "Klicken Sie hier, um sich auszuloggen.", 2},
        {4, InMain(w, table->pbClient(), table->SummaryRect()), "Status", "Der Status zeigt Ihnen", 1},
        {5, InMain(w, table->pbClient(), HalfOpenRect(head.left, head.top, head.right, t.bottom)), "Geräteübersicht",
         "Hier sehen Sie alle Ihre Geräte", 1},
        {6, InMain(w, table->pbClient(), HalfOpenRect(t.right - t.Width() / columns, head.top, t.right, t.bottom), 4),
         "Status", "Hier sehen Sie, wie weit", 2},
        {7, InMain(w, table->pbRegisterNew(), ClientOf(table->pbRegisterNew())), "Geräteanmeldung",
         "Falls ein Röntgengerät", 6},
        {8, InMain(w, nav->pbTop(), helpSeen), "Tutorial", "Klicken Sie hier, um das Tutorial neu starten.", 7},
    };
    TfmDeviceTableTutorial tutorial(w);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // The last argument is true just for step 1, yet a background is expected after each step,
        // so the one taken at the start must survive the later calls.
        tutorial.ShowStep(table, c.step, c.step == 1);
        EXPECT_EQ(tutorial.Step, c.step);
        EXPECT_EQ(tutorial.HighlightRect, c.expected);
        // Needed besides the comparison: if a control had no area, the expected rectangle would be
        // empty too and the two would still match.
        EXPECT_FALSE(tutorial.HighlightRect.IsEmpty());
        EXPECT_EQ(tutorial.Title, c.title);
        EXPECT_TRUE(tutorial.Text.startsWith(c.textStart)) << tutorial.Text.toStdString();
        EXPECT_EQ(tutorial.BalloonPosition, c.position);
        EXPECT_TRUE(tutorial.ShowConnector);
        EXPECT_TRUE(Inside(tutorial.BalloonRect, w)) << "balloon cut off";
        EXPECT_FALSE(tutorial.Background.isNull());
        // The overlay is a window of its own, so it has to lie over the main window in screen
        // coordinates.
        EXPECT_EQ(tutorial.geometry(), QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
    }
    EXPECT_TRUE(TfmDeviceTableTutorial::StepBalloon(5)->text.contains("aufgelistet.\n\nSie können"));

    // Outside the steps: the overlay without highlight and without balloon.
    for (int step : {0, 9}) {
        // 0 and 9 lie just outside the steps 1 to 8. Title and text must come back empty although
        // the calls before left the texts of a real step.
        tutorial.ShowStep(table, step, false);
        EXPECT_TRUE(tutorial.HighlightRect.IsEmpty()) << step;
        EXPECT_TRUE(tutorial.Title.isEmpty() && tutorial.Text.isEmpty()) << step;
    }
    // Over anything but the overview table nothing further happens.
    tutorial.ShowStep(table, 4, false);
    // The step number is taken over before the frame's type matters, but the title stays that of
    // step 4. Step 1 would have shown "Navigation", so the old "Status" proves that nothing more
    // was done.
    tutorial.ShowStep(nav, 1, false);
    EXPECT_EQ(tutorial.Step, 1);
    EXPECT_EQ(tutorial.Title, QStringLiteral("Status"));
}

TEST_F(TutorialStepsTest, EightClicksAnywhereEndTheTableTutorialAndRecordIt)
{
    auto window = OpenWindow();
    // Creates settings.ini with the key unset. Without the file the tutorial would count as seen
    // from the start and the check before the last click would fail.
    MarkSeen(8, false);
    TfmDeviceTableTutorial tutorial(window.get());
    tutorial.ShowStep(Table(*window), 1, true);
    // Uses show and not a modal call, so that control returns here and the test can send the
    // clicks itself.
    tutorial.show();
    // Starting from step 1, click 0 leads to step 2 and click 6 to step 8, with the three kinds of
    // target taking turns.
    for (int click = 0; click < 7; ++click) {
        ClickOverlay(&tutorial, click % 3);
        EXPECT_EQ(tutorial.Step, click + 2);
    }
    // Reaching step 8 is not enough: the overlay stays open and nothing is recorded until one more
    // click closes it.
    EXPECT_TRUE(tutorial.isVisible());
    EXPECT_FALSE(TfmBluredTutorial::IsTutorialSeen(8));
    ClickOverlay(&tutorial, 0);
    EXPECT_FALSE(tutorial.isVisible());
    EXPECT_EQ(tutorial.result(), QDialog::Accepted);
    EXPECT_TRUE(TfmBluredTutorial::IsTutorialSeen(8));
}

TEST_F(TutorialStepsTest, TableStepsWithoutTheirControlShowTheBalloonAlone)
{
    // Step 6 divides the table among its columns; without columns there is nothing.
    const HalfOpenRect t(10, 50, 810, 450), head(10, 20, 810, 50);
    // The table is 800 wide. Four columns give 200 each, so the last starts at 810 - 200 = 610.
    // Three give 266 after rounding down, so it starts at 544. Top comes from the header, bottom
    // from the table.
    EXPECT_EQ(TfmDeviceTableTutorial::LastColumnRect(t, head, 4), HalfOpenRect(610, 20, 810, 450));
    EXPECT_EQ(TfmDeviceTableTutorial::LastColumnRect(t, head, 3), HalfOpenRect(544, 20, 810, 450));
    // Zero columns must give no rectangle instead of a division by zero, and so must a table
    // without area.
    EXPECT_FALSE(TfmDeviceTableTutorial::LastColumnRect(t, head, 0));
    EXPECT_FALSE(TfmDeviceTableTutorial::LastColumnRect(HalfOpenRect(0, 0, 0, 0), head, 4));

    // A window whose session is not built: no navigation; a table never laid out.
    TfmBRQClientMain window(std::make_unique<FakeParts>(&parts));
    window.resize(1300, 800);
    window.show();
    // The window owns the table as its Qt parent, so the test does not delete it.
    auto* table = new TfrmBRQDevicesOverviewTable(&window);
    table->setGeometry(400, 0, 900, 800);
    table->show();

    TfmDeviceTableTutorial tutorial(&window);
    // These three steps point at the navigation, which does not exist without a session. A title
    // with no highlight and no connector tells this case from an unknown step, whose title is
    // empty too.
    for (int step : {1, 2, 8}) {
        SCOPED_TRACE(step);
        tutorial.ShowStep(table, step, step == 1);
        EXPECT_TRUE(tutorial.HighlightRect.IsEmpty());
        EXPECT_FALSE(tutorial.Title.isEmpty());
        EXPECT_FALSE(tutorial.ShowConnector);
        EXPECT_TRUE(Inside(tutorial.BalloonRect, &window));
    }
    // A control that is hidden counts as absent.
    tutorial.ShowStep(table, 7, false);
    // Shows that the button does get a highlight while visible, so the empty one after hide() can
    // only come from hiding it.
    EXPECT_FALSE(tutorial.HighlightRect.IsEmpty());
    table->pbRegisterNew()->hide();
    tutorial.ShowStep(table, 7, false);
    EXPECT_TRUE(tutorial.HighlightRect.IsEmpty());
    EXPECT_EQ(tutorial.Title, QStringLiteral("Geräteanmeldung"));
}

// Lets the window's own start timer ask for the tutorial. The request is logged in all four cases,
// so the choice not to open is made behind that call and not by leaving the call out.
TEST_F(TutorialStepsTest, MainWindowOpensTheTableTutorialAfterLoadingUnlessSeen)
{
    struct Case {
        const char* what;
        int settings; // -1 no settings.ini, 0 key "8" = 0, 1 key "8" = 1
        bool openDevice;
        bool shown;
    };
    const Case cases[] = {
        {"without settings.ini it counts as seen", -1, false, false},
        {"not seen", 0, false, true},
        {"seen", 1, false, false},
        {"a device opened before the timer fired", 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A run that was shown records key 8, so each case starts without the file and writes the
        // state it needs.
        QFile::remove(ClientSettingsIni::FilePath());
        if (c.settings >= 0)
            MarkSeen(8, c.settings == 1);
        // The log belongs to the fixture and lives through all cases. An old entry would end the
        // wait below at once.
        parts.tableTutorials.clear();
        // Must exist before the timer can fire, since nothing else would click the modal tutorial
        // away and the wait would hang.
        ModalTutorialDriver driver;
        auto window = OpenWindow();
        // The timer must still be pending here, otherwise the case that opens a device would come
        // too late to have an effect.
        ASSERT_TRUE(window->IsTutorialTimerActive());
        if (c.openDevice)
            window->ShowDevice(1);
        // The log entry is made first, but the modal run happens inside the same timer call. The
        // wait gets to look again after the run has ended, so the driver's list is complete.
        ASSERT_TRUE(WaitUntil([&]() { return !parts.tableTutorials.empty(); }));
        EXPECT_TRUE(parts.tableTutorials.front());
        if (c.shown) {
            EXPECT_EQ(driver.Steps(), std::vector<int>({1, 2, 3, 4, 5, 6, 7, 8}));
            for (const auto& s : driver.shown)
                EXPECT_TRUE(s.backgroundReady && !s.highlight.IsEmpty() && s.connector) << s.step;
            EXPECT_TRUE(TfmBluredTutorial::IsTutorialSeen(8));
        } else {
            EXPECT_EQ(driver.runs, 0);
        }
    }
}

// The menu item must open the tutorial even in the state where the start timer does not, namely
// without settings.ini.
TEST_F(TutorialStepsTest, MenuItemAlwaysRunsTheTableTutorial)
{
    QFile::remove(ClientSettingsIni::FilePath());
    auto window = OpenWindow();
    // Lets the start timer pass first, so that the run counted below can only come from the menu
    // item. No driver is needed yet because without the file nothing opens.
    ASSERT_TRUE(WaitUntil([&]() { return !window->IsTutorialTimerActive(); }));
    QAction* item = nullptr;
    for (QAction* action : window->findChildren<QAction*>())
        if (action->text() == QStringLiteral("Tutorial zeigen"))
            item = action;
    ASSERT_NE(item, nullptr);
    ModalTutorialDriver driver;
    // Returns after the modal tutorial has been clicked through, so the results can be checked
    // without waiting.
    item->trigger();
    EXPECT_EQ(driver.runs, 1);
    EXPECT_EQ(driver.Steps().size(), 8u);
    // Closing created settings.ini with the end step.
    EXPECT_TRUE(ClientSettingsIni::Exists());
    // The default is false, so true can only have been read from the file.
    EXPECT_TRUE(ClientSettingsIni::ReadBool("Tutorials", "8", false));
}

namespace {

// A device wizard as the tutorial sees it, with plain widgets.
class StandInDeviceTarget : public QWidget, public IDeviceTutorialTarget {
public:
    explicit StandInDeviceTarget(QWidget* parent)
        : QWidget(parent)
    {
        // The frame starts at x 250, so its coordinates differ from the main window's and a
        // rectangle that was not mapped would fail the comparison.
        setGeometry(250, 0, 950, 800);
        menu = Child(0, 0, 950, 52);
        tabs = Child(0, 140, 240, 560);
        image = Child(260, 140, 500, 420);
        info = Child(260, 580, 500, 120);
    }
    QWidget* TutorialMenuArea() const override { return menu; }
    QWidget* TutorialTabStrip() const override { return tabs; }
    QWidget* TutorialImageArea() const override { return image; }
    HalfOpenRect TutorialButtonBarRect() const override { return bar; }
    QWidget* TutorialInfoArea() const override { return info; }

    // Public and not const, so that a test can set a pointer to null to play a missing control.
    // The widgets belong to this frame as Qt children, so nothing is lost by that.
    QWidget* menu;
    QWidget* tabs;
    QWidget* image;
    QWidget* info;
    // In the coordinates of the image area. Step 12 takes top and bottom from it, while left and
    // right come from the image's width.
    HalfOpenRect bar = HalfOpenRect(454, 0, 494, 220);

private:
    QWidget* Child(int x, int y, int width, int height)
    {
        // Children made before the window is shown become visible with it. One added to a visible
        // parent would stay hidden and count as absent.
        auto* child = new QWidget(this);
        child->setGeometry(x, y, width, height);
        return child;
    }
};

} // namespace

TEST(DeviceTutorialSteps, StepsFrameTheWizardControlsWithTheirTexts)
{
    TestDataFolders folders;
    QWidget main;
    main.resize(1200, 800);
    auto* frame = new StandInDeviceTarget(&main);
    main.show();

    struct Case {
        int step;
        HalfOpenRect expected;
        QString title;
        int position;
    };
    // Steps 14 to 17 point at the same four areas as 9, 10, 11 and 13 but carry other titles,
    // except for the tabs. For step 12 the image is 500 wide, so the frame runs from 440 to 494.
    const Case cases[] = {
        {9, InMain(&main, frame->menu, ClientOf(frame->menu)), "Prüfrubriken", 7},
        {10, InMain(&main, frame->tabs, ClientOf(frame->tabs)), "Navigation", 5},
        {11, InMain(&main, frame->image, ClientOf(frame->image)), "Hauptbereich", 2},
        {12, InMain(&main, frame->image, HalfOpenRect(500 - 60, 0, 500 - 6, 220)), "Menubuttons", 6},
        {13, InMain(&main, frame->info, ClientOf(frame->info)), "Bildinformationen", 6},
        {14, InMain(&main, frame->menu, ClientOf(frame->menu)), "Gerätekonstanz", 7},
        {15, InMain(&main, frame->tabs, ClientOf(frame->tabs)), "Navigation", 5},
        {16, InMain(&main, frame->image, ClientOf(frame->image)), "Abnahmedokument", 2},
        {17, InMain(&main, frame->info, ClientOf(frame->info)), "Datum der Konstanzprüfung", 6},
    };
    TfmDeviceTestTutorial tutorial(frame);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        tutorial.ShowStep(frame, c.step, c.step == 9);
        EXPECT_EQ(tutorial.HighlightRect, c.expected);
        EXPECT_EQ(tutorial.Title, c.title);
        EXPECT_EQ(tutorial.BalloonPosition, c.position);
        EXPECT_TRUE(tutorial.ShowConnector);
        // The steps form two runs, 9 to 13 and 14 to 17, and the last step of each is where a
        // click closes the overlay.
        EXPECT_EQ(tutorial.IsLastStep(), c.step == 13 || c.step == 17);
    }
    // Although the tutorial is made for the frame, it covers the whole window that holds it.
    EXPECT_EQ(tutorial.geometry(), QRect(main.mapToGlobal(QPoint(0, 0)), main.size()));
    for (int step : {8, 18}) {
        tutorial.ShowStep(frame, step, false);
        EXPECT_TRUE(tutorial.HighlightRect.IsEmpty());
        EXPECT_TRUE(tutorial.Title.isEmpty());
    }

    // Absent controls: none, hidden, no visible tool buttons, scrolled away.
    frame->tabs = nullptr;
    frame->image->hide();
    frame->bar = HalfOpenRect(0, 0, 0, 0);
    // The frame is 800 high, so at y 900 the area lies wholly outside it while the widget itself
    // is not hidden.
    frame->info->move(260, 900);
    for (int step : {10, 11, 12, 13}) {
        SCOPED_TRACE(step);
        tutorial.ShowStep(frame, step, false);
        EXPECT_TRUE(tutorial.HighlightRect.IsEmpty());
        EXPECT_FALSE(tutorial.Title.isEmpty());
        EXPECT_FALSE(tutorial.ShowConnector);
        EXPECT_TRUE(Inside(tutorial.BalloonRect, &main));
    }
    // Step 12 was empty with the image hidden as well. With the image back, only the bar can be
    // the reason: 40 wide, but 0 high.
    frame->image->show();
    frame->bar = HalfOpenRect(454, 0, 494, 0);
    tutorial.ShowStep(frame, 12, false);
    EXPECT_TRUE(tutorial.HighlightRect.IsEmpty()) << "a bar without height";
}

TEST(DeviceTutorialSteps, FiveClicksEndAtThirteenAndFourMoreFromFourteenAtSeventeen)
{
    TestDataFolders folders;
    // Writing one key creates the file, and that is enough for key 17 too: in an existing file a
    // key that is not there counts as unseen.
    ASSERT_TRUE(ClientSettingsIni::WriteBool("Tutorials", "13", false));
    QWidget main;
    main.resize(1200, 800);
    auto* frame = new StandInDeviceTarget(&main);
    main.show();
    struct Case {
        int start;
        int clicks;
        int key;
    };
    // From 9, four clicks lead to 13 and the fifth closes. From 14, three lead to 17 and the
    // fourth closes. The run is recorded under its last step.
    for (const Case& c : {Case{9, 5, 13}, Case{14, 4, 17}}) {
        TfmDeviceTestTutorial tutorial(frame);
        tutorial.ShowStep(frame, c.start, true);
        tutorial.show();
        for (int click = 1; click < c.clicks; ++click) {
            ClickOverlay(&tutorial, click % 3);
            EXPECT_EQ(tutorial.Step, c.start + click);
        }
        EXPECT_TRUE(tutorial.isVisible());
        EXPECT_FALSE(TfmBluredTutorial::IsTutorialSeen(c.key));
        ClickOverlay(&tutorial, 2);
        EXPECT_FALSE(tutorial.isVisible());
        EXPECT_TRUE(TfmBluredTutorial::IsTutorialSeen(c.key));
    }
}

TEST_F(TutorialStepsTest, DeviceFrameOpensThePageTutorialOverItsControls)
{
    // Keeps the table tutorial closed, so the driver's count covers the page tutorial alone.
    MarkSeen(8, true);
    MarkSeen(13, false);
    auto window = OpenWindow(true);
    ASSERT_FALSE(window->DeviceFrames().empty());
    ModalTutorialDriver driver;

    // The frame's timer after the device is shown.
    window->ShowDevice(1);
    auto* adapter = dynamic_cast<DeviceFrameAdapter*>(window->CurrentDeviceFrame());
    ASSERT_NE(adapter, nullptr);
    TfrmDeviceTest* frame = adapter->Frame();
    // The count is already 1 at the first step, so the wait also asks that no modal widget is
    // left, which means the run is over.
    ASSERT_TRUE(WaitUntil([&]() { return driver.runs == 1 && !QApplication::activeModalWidget(); }));
    ASSERT_EQ(driver.Steps(), std::vector<int>({9, 10, 11, 12, 13}));
    EXPECT_TRUE(TfmBluredTutorial::IsTutorialSeen(13));

    TfrmBRQTestCollectionSub* container = frame->CurrentCollection();
    ASSERT_NE(container, nullptr);
    TfrmBRQTestSub* page = container->ActivePage();
    ASSERT_NE(page, nullptr);
    const QWidget* w = window.get();
    EXPECT_EQ(driver.shown[0].highlight, InMain(w, frame->pbMenuBtns, ClientOf(frame->pbMenuBtns)));
    EXPECT_EQ(driver.shown[1].highlight, InMain(w, container->pbTabs, ClientOf(container->pbTabs)));
    EXPECT_EQ(driver.shown[2].highlight, InMain(w, page->pbImage, ClientOf(page->pbImage)));
    // The bar may be empty, depending on the tool buttons the page shows. Then step 12 must have
    // no highlight instead of a wrong one.
    const HalfOpenRect bar = page->GetButtonBarRect();
    if (bar.IsEmpty()) {
        EXPECT_TRUE(driver.shown[3].highlight.IsEmpty());
    } else {
        EXPECT_EQ(driver.shown[3].highlight, InMain(w, page->pbImage,
                                                    HalfOpenRect(page->pbImage->width() - 60, bar.top,
                                                                 page->pbImage->width() - 6, bar.bottom)));
    }
    if (page->pbImageInfo->isVisibleTo(frame)) {
        EXPECT_EQ(driver.shown[4].highlight, InMain(w, page->pbImageInfo, ClientOf(page->pbImageInfo)));
    }
    for (const auto& s : driver.shown)
        EXPECT_TRUE(Inside(s.balloon, w)) << "balloon of step " << s.step << " cut off: " << s.balloon.left << ","
                                          << s.balloon.top << "," << s.balloon.right << "," << s.balloon.bottom
                                          << " highlight " << s.highlight.left << "," << s.highlight.top << ","
                                          << s.highlight.right << "," << s.highlight.bottom;

    // Seen: the timer opens nothing, the help button (flag off) always does.
    frame->StartTutorialTimer();
    ASSERT_TRUE(WaitUntil([&]() { return !frame->TutorialTimer->isActive(); }));
    // Gives anything still queued by the timer a chance to open before the count is checked.
    QApplication::processEvents();
    EXPECT_EQ(driver.runs, 1);

    // On the summary sheet it starts at 9 too; the container's steps have no control.
    frame->ActivateSheet(3);
    // Clears the steps but not the count, so the next run is number 2. Key 13 is recorded as seen
    // by now, and the help button must open the tutorial regardless.
    driver.shown.clear();
    window->ShowHelpMenu();
    EXPECT_EQ(driver.runs, 2);
    ASSERT_EQ(driver.Steps(), std::vector<int>({9, 10, 11, 12, 13}));
    EXPECT_FALSE(driver.shown[0].highlight.IsEmpty());
    for (size_t i = 1; i < driver.shown.size(); ++i) {
        EXPECT_TRUE(driver.shown[i].highlight.IsEmpty()) << driver.shown[i].step;
        EXPECT_FALSE(driver.shown[i].title.isEmpty());
    }

    // The timer firing after the user went back to the overview opens nothing.
    MarkSeen(13, false);
    frame->StartTutorialTimer();
    // Leaves the device before the timer gets to fire. The key was just set back to unseen, so the
    // change of page is the only thing left to hold the tutorial back.
    window->ShowDevice(0);
    ASSERT_TRUE(WaitUntil([&]() { return !frame->TutorialTimer->isActive(); }));
    QApplication::processEvents();
    EXPECT_EQ(driver.runs, 2);
}
