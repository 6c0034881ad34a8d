// The navigation: device buttons and their commands, the selection, the
// context menu and the device change form it writes; a large practice's
// buttons scroll.
#include "tests/shell/ShellTestSupport.h"

#include "shell/TfrmBRQMainNavigation.h"

#include "foundation/core/BackgroundTask.h"
#include "foundation/core/UiThreadWork.h"
#include "foundation/platform/WindowMessages.h"
#include "imaging/report/TfmReport.h"
#include "imaging/pdf/PdfFormFiller.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "tests/support/GeneratedPractice.h"
#include "tests/support/RestTestEnvironment.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>

namespace {

using Nav = TfrmBRQMainNavigation;

QByteArray DemoIndex()
{
    QFile file(QStringLiteral(TERVAN_TEST_DATA_DIR "/practice-index-demo.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sends a left-button release with no press before it; the navigation acts on the release alone.
// The position is in the target's own coordinates.
void Release(QWidget* target, const QPoint& at)
{
    QMouseEvent event(QEvent::MouseButtonRelease, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
    QCoreApplication::processEvents(); // the posted command
}

// Four pixels in from the top left corner, so the button must be larger than that in both
// directions.
QPoint Inside(const HalfOpenRect& r) { return QPoint(r.left + 4, r.top + 4); }

// Unlike Release() this processes no events afterwards, because the scrolling is done when
// sendEvent returns. A negative delta scrolls down.
void Wheel(QWidget* target, const QPoint& at, int delta)
{
    QWheelEvent event(QPointF(at), target->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &event);
}

// The pointer nav refers to an object of the window and is not cleared with it, so a test that
// destroys the window must not use nav afterwards.
class NavigationTest : public ::testing::Test {
protected:
    void SetUp() override { Start(DemoIndex(), QSize(1400, 900)); }

    // Separate from SetUp() so that a derived fixture can choose another practice and window size.
    // The index must be on the server before the session starts. A failed ASSERT leaves only this
    // method, but GoogleTest then skips the test body.
    void Start(const QByteArray& index, const QSize& size)
    {
        env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), index.toStdString());
        ASSERT_TRUE(env.SignIn());
        window = std::make_unique<TfmBRQClientMain>(std::make_unique<FakeParts>(&parts));
        window->resize(size);
        window->StartSession();
        ASSERT_NE(window->PraxisInfo(), nullptr);
        window->show();
        nav = dynamic_cast<Nav*>(window->Navigation());
        ASSERT_NE(nav, nullptr);
        // grab() draws into a pixmap at once, so the painting has been done before the test
        // begins, without waiting for a paint event.
        nav->pbClient()->grab(); // paints the buttons and their menu glyphs
    }

    RestTestEnvironment env;
    RecordingUiServices ui;
    FakePartsLog parts;
    std::unique_ptr<TfmBRQClientMain> window;
    Nav* nav = nullptr;
};

// 30 devices on a laptop screen: far more buttons than the bar is high.
class LargePracticeNavigationTest : public NavigationTest {
protected:
    // Calls Start() directly and not the base SetUp(), which would first build a window with the
    // demo practice. Processing events lets size and scroll bar settle before the tests measure
    // them.
    void SetUp() override
    {
        Start(GeneratedPractice::Index(30), QSize(1366, 768));
        QCoreApplication::processEvents();
    }

    QScrollBar* Bar() const { return nav->ClientScroller()->verticalScrollBar(); }

    // The button lies wholly in the part of the bar that is seen.
    ::testing::AssertionResult InView(const BRQClient::_BRQ_BUTTON& button) const
    {
        // Button rectangles are in coordinates of the whole client, so the seen part begins at the
        // bar's value. With value 200 and a viewport of 500 it is 200 to 700: a button at 660-700
        // is in view, one at 690-730 is not. The lower limit may be equal because a half-open
        // rectangle's bottom is one past its last row.
        const int top = Bar()->value();
        const int bottom = top + nav->ClientScroller()->viewport()->height();
        if (button.Rect.top >= top && button.Rect.bottom <= bottom)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "button " << button.Rect.top << "-" << button.Rect.bottom
                                             << " outside the seen " << top << "-" << bottom;
    }
};

} // namespace

TEST_F(NavigationTest, HomeAndOneButtonPerDeviceStackedEightPixelsApart)
{
    const auto& buttons = nav->Buttons();
    const auto& entries = window->PraxisInfo()->ZyklusEntry.ZyklusgeraetEntry;
    ASSERT_EQ(buttons.size(), entries.size() + 1);
    EXPECT_EQ(buttons[0].Caption, QStringLiteral("Home"));
    EXPECT_EQ(buttons[0].Rect.left, 16);
    EXPECT_TRUE(buttons[0].Active);
    // "Home" takes place 0, so button i belongs to entry i - 1, and its Id is i + 1. The device
    // number sits in OwnerData, which is what the other tests compare. As bottom is exclusive,
    // adding 8 leaves exactly eight free pixels.
    for (size_t i = 1; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i].Rect.left, 32);
        EXPECT_EQ(buttons[i].Rect.top, buttons[i - 1].Rect.bottom + 8);
        EXPECT_EQ(buttons[i].OwnerData, entries[i - 1]->TestDevice->DeviceNumber);
        EXPECT_EQ(buttons[i].Id, int(i) + 1);
    }
}

TEST_F(NavigationTest, AFewDevicesFitWithoutAScrollBar)
{
    for (const int height : {900, 768}) {
        window->resize(1366, height);
        QCoreApplication::processEvents();
        QScrollBar* bar = nav->ClientScroller()->verticalScrollBar();
        EXPECT_FALSE(bar->isVisible()) << height;
        // A maximum of 0 means there is nothing to scroll, so the bar is not just hidden. The next
        // check shows that no width is kept free for it.
        EXPECT_EQ(bar->maximum(), 0) << height;
        EXPECT_EQ(nav->pbClient()->width(), nav->width()) << height;
    }
}

TEST_F(LargePracticeNavigationTest, ThirtyDevicesScrollByWheelAndBarAndEveryButtonIsReached)
{
    const auto& buttons = nav->Buttons();
    ASSERT_EQ(buttons.size(), 31u);
    ASSERT_TRUE(Bar()->isVisible());
    QWidget* client = nav->pbClient();
    // Every button has its place below the one before; the last ends above the client's bottom.
    EXPECT_EQ(client->height(), buttons.back().Rect.bottom + 8);
    // The bar's range is what does not fit: a client 1500 high in a viewport of 600 would give
    // 900. At that value the client's lower edge meets the viewport's.
    EXPECT_EQ(Bar()->maximum(), client->height() - nav->ClientScroller()->viewport()->height());
    // The buttons keep clear of the bar: nothing is drawn under it.
    EXPECT_LE(client->width() + Bar()->width(), nav->width());
    // The right margin of 16 is taken from the client narrowed by the bar, not from the full
    // navigation width.
    EXPECT_EQ(buttons.back().Rect.right, client->width() - 16);
    EXPECT_EQ(Bar()->value(), 0);

    // The wheel over the buttons scrolls them, both ways.
    Wheel(client, Inside(buttons[1].Rect), -120);
    const int down = Bar()->value();
    EXPECT_GT(down, 0);
    // The position is in client coordinates, so ten pixels below the new scroll value is a point
    // just inside the top of the seen part.
    Wheel(client, QPoint(40, down + 10), 120);
    EXPECT_LT(Bar()->value(), down);

    // Dragged to its end, the bar shows the last device's button, which takes a click.
    Bar()->setValue(Bar()->maximum());
    EXPECT_TRUE(InView(buttons.back()));
    client->grab();
    Release(client, Inside(nav->Buttons().back().Rect));
    ASSERT_NE(window->CurrentDeviceFrame(), nullptr);
    EXPECT_EQ(window->CurrentDeviceFrame()->Device()->DeviceNumber, buttons.back().OwnerData);
}

TEST_F(LargePracticeNavigationTest, TheSelectedDeviceIsBroughtIntoViewAndKeptThere)
{
    // A copy, since the selection changes the navigation's own list. The numbers to send come from
    // this copy, the state to check is read from nav again each time.
    const std::vector<BRQClient::_BRQ_BUTTON> buttons = nav->Buttons();
    // Chosen elsewhere (overview table, keyboard, a command): the navigation follows.
    for (const size_t index : {buttons.size() - 1, size_t(3), size_t(20), buttons.size() - 1}) {
        PostMessage(window.get(), WM_CLIENT_COMMAND, CMD_SHOW_DEVICE, buttons[index].OwnerData);
        QCoreApplication::processEvents();
        ASSERT_NE(window->CurrentDeviceFrame(), nullptr);
        EXPECT_TRUE(nav->Buttons()[index].Active);
        EXPECT_TRUE(InView(nav->Buttons()[index])) << index;
    }
    // A lower window: still in view.
    window->resize(1366, 500);
    QCoreApplication::processEvents();
    EXPECT_TRUE(InView(nav->Buttons().back()));
    // "Home" from the overview shows the top again.
    PostMessage(window.get(), WM_CLIENT_COMMAND, CMD_SHOW_DEVICE, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(Bar()->value(), 0);
}

TEST_F(LargePracticeNavigationTest, TheScrollBarIsDarkInTheBarsOwnGrey)
{
    QScrollBar* bar = Bar();
    ASSERT_TRUE(bar->isVisible());
    // At value 0 the handle lies at the top, so the pixel at height 8 belongs to it and the one
    // near the bottom edge to the track.
    bar->setValue(0);
    const QImage shot = bar->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // The track in the navigation's grey, the handle a lighter grey at its top; nothing bright.
    const int x = shot.width() / 2;
    EXPECT_EQ(QColor(shot.pixel(x, shot.height() - 3)), QColor(0x40, 0x40, 0x40));
    const QColor handle(shot.pixel(x, 8));
    EXPECT_NE(handle, QColor(0x40, 0x40, 0x40));
    // Looks at each pixel, so light arrows, borders or corners of a default style are caught too.
    // The limit is a lightness of 160 out of 255, and ASSERT stops at the first pixel that reaches
    // it.
    for (int y = 0; y < shot.height(); ++y)
        for (int px = 0; px < shot.width(); ++px)
            ASSERT_LT(QColor(shot.pixel(px, y)).lightness(), 0xA0) << px << "," << y;
}

TEST_F(NavigationTest, ClickingADeviceShowsItAndTheSelectedButtonDoesNothing)
{
    // A copy, so its device number stays available for comparison while the selection changes the
    // navigation's list.
    const auto button = nav->Buttons()[2];
    Release(nav->pbClient(), Inside(button.Rect));
    ASSERT_NE(window->CurrentDeviceFrame(), nullptr);
    EXPECT_EQ(window->CurrentDeviceFrame()->Device()->DeviceNumber, button.OwnerData);
    EXPECT_TRUE(nav->Buttons()[2].Active);
    EXPECT_FALSE(nav->Buttons()[0].Active);

    nav->pbClient()->grab();
    // The selected button is inert; "Home" brings the overview back.
    Release(nav->pbClient(), Inside(nav->Buttons()[2].Rect));
    EXPECT_EQ(window->CurrentDeviceFrame()->Device()->DeviceNumber, button.OwnerData);
    Release(nav->pbClient(), Inside(nav->Buttons()[0].Rect));
    EXPECT_EQ(window->CurrentDeviceFrame(), nullptr);
    EXPECT_TRUE(nav->Buttons()[0].Active);
}

TEST_F(NavigationTest, TheReportItemIsOfferedOnlyForASubmittedDevice)
{
    const auto button = nav->Buttons()[1];
    TBRQTestDeviceClass* device = nav->FindEntryByDeviceNumber(button.OwnerData)->TestDevice.get();
    for (const auto& [status, shown] : std::vector<std::pair<int, bool>>{{dsUploadFailed, false}, {dsSubmitted, true}}) {
        // The status is written straight into the model before each opening, so the menu has to
        // decide about the item when it is opened, not when the buttons are built.
        device->Status = status;
        nav->ShowContextMenu(button);
        EXPECT_EQ(nav->ShowReportAction()->isVisible(), shown) << status;
        // ShowContextMenu() returns while the menu is still open, so the menu must be hidden
        // before it is opened again.
        nav->PopupMenu()->hide();
    }
    // An unknown number gives null, and so does the 0 that stands for "Home". The other tests use
    // the result unchecked because their numbers come from device buttons.
    EXPECT_EQ(nav->FindEntryByDeviceNumber(0), nullptr);
    EXPECT_EQ(nav->FindEntryByDeviceNumber(999), nullptr);
}

TEST_F(NavigationTest, TheDeviceChangeFormIsWrittenFilledAndOpenedUnderASafeName)
{
    auto* entry = nav->FindEntryByDeviceNumber(nav->Buttons()[1].OwnerData);
    entry->DeviceEntry.seriennr = QStringLiteral("../A/B");
    entry->DeviceEntry.DeviceTypEntry.keynr = 40;
    entry->DeviceEntry.sensor = false;
    entry->DeviceEntry.folie = false;
    entry->DeviceEntry.DeviceNameEntry.text01 = QStringLiteral("Röntgen Süd");
    // F1Click() takes no argument; opening the menu for this button is what tells the navigation
    // which device the form is about.
    nav->ShowContextMenu(nav->Buttons()[1]);
    nav->PopupMenu()->hide();

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString target = folder.filePath(QStringLiteral("form.pdf"));
    ui.saveAnswer = target;
    nav->F1Click();
    ASSERT_EQ(ui.proposedSaves.size(), 1u);
    EXPECT_FALSE(ui.proposedSaves[0].contains(QLatin1Char('/')));
    // Each slash becomes an underscore and the dots stay: "../A/B" turns into ".._A_B", with one
    // more underscore before it as separator. The field checked further down keeps the serial
    // number unchanged.
    EXPECT_TRUE(ui.proposedSaves[0].endsWith(QStringLiteral("_.._A_B.pdf")));
    ASSERT_EQ(ui.openedUrls.size(), 1u);
    EXPECT_EQ(ui.openedUrls[0].toLocalFile(), target);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto fields = PdfFormFiller::ReadFields(file.readAll());
    EXPECT_EQ(fields.value(QStringLiteral("Textfeld 1")), QStringLiteral("Röntgen Süd"));
    EXPECT_EQ(fields.value(QStringLiteral("Textfeld 1_3")), QStringLiteral("../A/B"));
    EXPECT_EQ(fields.value(QStringLiteral("Textfeld 1_20")), window->PraxisInfo()->name1);
    // With keynr 40 and both sensor and folie false, just one of these four boxes is ticked,
    // "Markierfeld 1_4".
    for (const auto& [name, checked] : std::vector<std::pair<QString, QString>>{
             {QStringLiteral("Markierfeld 1"), QStringLiteral("0")}, {QStringLiteral("Markierfeld 1_4"), QStringLiteral("1")},
             {QStringLiteral("Markierfeld 1_5"), QStringLiteral("0")}, {QStringLiteral("Markierfeld 1_7"), QStringLiteral("0")}})
        EXPECT_EQ(fields.value(name), checked) << name.toStdString();

    // An unwritable target: the reason is shown, nothing is opened.
    ui.saveAnswer = QStringLiteral("/proc/tervan-no-such/form.pdf");
    // Nobody can create files under /proc, not even with administrator rights, so the failure does
    // not depend on who runs the test. The one opened URL is that of the first call.
    nav->F1Click();
    EXPECT_EQ(ui.openedUrls.size(), 1u);
    EXPECT_FALSE(ui.notices.empty());
    // Cancelled: nothing at all.
    ui.saveAnswer.clear();
    nav->F1Click();
    EXPECT_EQ(ui.openedUrls.size(), 1u);
}

TEST_F(NavigationTest, TheReportPreviewRendersOnAWorkerBehindAWaitCursor)
{
    bool presented = false;
    QList<QImage> shown;
    // The presenter receives the finished pages instead of a preview window. It is set for the
    // whole class and refers to local variables here, so it has to be taken back at the end of the
    // test.
    TfmReport::SetPreviewPresenter([&](const QList<QImage>& pages) {
        presented = true;
        shown = pages;
    });
    const auto button = nav->Buttons()[1];
    nav->FindEntryByDeviceNumber(button.OwnerData)->TestDevice->Status = dsSubmitted;
    nav->ShowContextMenu(button);
    nav->PopupMenu()->hide();

    // Set to zero immediately before the trigger, so the count checked below covers this report
    // only.
    UiThreadWork::Reset();
    nav->ShowReportAction()->trigger();
    // The wait cursor is already there when trigger() returns, while the pages are still to come.
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Waits up to a minute, handling events meanwhile; the result of the worker has to be brought
    // back to this thread.
    ASSERT_TRUE(WaitUntil([&] { return presented; }, 60000));
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(UiThreadWork::Count(), 0) << "the rendering ran on the user interface thread";

    // The window closes while the preview renders: nothing is shown, the cursor comes back.
    presented = false;
    nav->ShowContextMenu(button);
    nav->PopupMenu()->hide();
    nav->ShowReportAction()->trigger();
    // The window goes while the work has only just been started. Neither nav nor its actions may
    // be used from here on.
    window.reset();
    // The worker is waited for first and the events it may have posted are handled next. Without
    // both steps, a preview arriving late would go unnoticed by the check below.
    BackgroundTask::WaitForWork();
    QCoreApplication::processEvents();
    EXPECT_FALSE(presented);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    TfmReport::SetPreviewPresenter({});
}

TEST_F(NavigationTest, HelpAreaShowsItsWholeTextAndTheEnvelopeAtEveryWidth)
{
    QFont titleFont(QStringLiteral("Segoe UI Semibold"));
    titleFont.setPointSize(12);
    QFont textFont(QStringLiteral("Segoe UI"));
    textFont.setPointSize(10);
    const QString text = QStringLiteral(
        "Klicken Sie hier, um eine Nachricht an Ihre persönliche Zahnärztliche Stelle zu schicken.");
    // 250 and 400 are the widths the navigation has beside a device and beside the overview; 300
    // lies between them.
    for (const int width : {250, 300, 400}) {
        SCOPED_TRACE(width);
        nav->resize(width, 700);
        QCoreApplication::processEvents();
        QWidget* bottom = nav->pbBottom();
        ASSERT_EQ(bottom->width(), width);
        const QFontMetrics titleMetrics(titleFont, bottom);
        const QFontMetrics textMetrics(textFont, bottom);
        // The hint wraps at the width less 56, so at 194 pixels for a width of 250. The height of
        // 100000 is there only so that it never limits the text.
        const int textHeight =
            textMetrics.boundingRect(QRect(0, 0, width - 56, 100000), Qt::TextWordWrap, text).height();
        // Room for every line of the hint (metrics of the two measurements differ by a pixel or two).
        EXPECT_GE(bottom->height(), titleMetrics.height() + 16 + textHeight + 28 - textMetrics.lineSpacing() / 2);
        EXPECT_GE(bottom->height(), Nav::MinimumHelpAreaHeight);

        // The envelope at the top right corner, as the tutorial names it.
        const QRect icon = nav->MailIconRect();
        ASSERT_FALSE(icon.isNull());
        // For a width of 250 and an icon 20 wide, the left edge is 250 - 20 - 6 = 224.
        EXPECT_EQ(icon.topLeft(), QPoint(width - icon.width() - 6, 0));
        const QImage shot = bottom->grab().toImage();
        int drawn = 0;
        // Counts the pixels that differ from the background; QRect's right and bottom are
        // inclusive, hence <=. More than a tenth of the area must be drawn, so an icon rectangle
        // left empty fails.
        for (int y = icon.top(); y <= icon.bottom(); ++y)
            for (int x = icon.left(); x <= icon.right(); ++x)
                drawn += QColor(shot.pixel(x, y)) != QColor(0x40, 0x40, 0x40);
        EXPECT_GT(drawn, icon.width() * icon.height() / 10);
    }
}
