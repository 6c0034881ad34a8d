// The wizard on low and narrow screens: the three demo devices' pages in
// frames of the sizes a maximised window on 1366 x 768 (and smaller) gives.
// The band shows its whole text, the required date field is in view without
// scrolling, and the named painted parts never overlap.
#include "tests/model/TestModelFixture.h"

#include "foundation/core/JsonReader.h"
#include "foundation/platform/ApplicationMainForm.h"
#include "foundation/ui/CanvasText.h"
#include "foundation/ui/FontSubstitutions.h"
#include "imaging/view/ImageView.h"
#include "imaging/view/PdfDocumentView.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TestEnums.h"
#include "wizard/PaintBox.h"
#include "wizard/TfrmBRQDokumentationTest.h"
#include "wizard/TfrmBRQTestCollectionSub.h"
#include "wizard/TfrmBRQTestSub.h"
#include "wizard/TfrmDeviceTest.h"
#include "wizard/TfrmPatientImageTest.h"
#include "wizard/TfrmPatientImageTest2D.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>

using namespace testmodel;

namespace {

// Right and bottom lie just outside a half-open rectangle, so parts that only touch do not
// overlap: for (0,0)-(10,10) and (10,0)-(20,10) the test 10 < 10 fails and the result is false.
bool Overlap(const HalfOpenRect& a, const HalfOpenRect& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

std::string Text(const HalfOpenRect& r)
{
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + ","
        + std::to_string(r.bottom) + ")";
}

// Loads the demo practice and shows its devices in frames of a chosen size. The frames hold plain
// pointers to devices owned by m_praxis, so a test must let go of its frames before the fixture
// ends; the tests do so by keeping them in local variables.
class LowScreenLayout : public TestModelFixture {
protected:
    void SetUp() override
    {
        TestModelFixture::SetUp();
        // Must come before the first frame is built, because the heights checked here follow from
        // the measured text and so from the fonts in use.
        InstallFontSubstitutions();
        QFile file(QStringLiteral(TERVAN_TEST_DATA_DIR "/practice-index-demo.json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QString error;
        const std::optional<JsonValue> index = ParseJson(file.readAll(), &error);
        ASSERT_TRUE(index.has_value()) << error.toStdString();
        m_praxis.ParsePraxisJson(&*index);
        for (const auto& entry : m_praxis.ZyklusEntry.ZyklusgeraetEntry)
            entry->BuildTestDevice();
        // Events sent to the application's main form end in the sink, as there is no real main
        // window in these tests.
        SetApplicationMainForm(&m_sink);
    }
    void TearDown() override
    {
        // Cleared while m_sink still exists; the fixture's members are destroyed only after
        // TearDown().
        SetApplicationMainForm(nullptr);
        TestModelFixture::TearDown();
    }

    std::unique_ptr<TfrmDeviceTest> Frame(int index, QSize size)
    {
        auto frame = std::make_unique<TfrmDeviceTest>(nullptr);
        frame->resize(size);
        const auto& entries = m_praxis.ZyklusEntry.ZyklusgeraetEntry;
        // An index beyond the entries, or an entry without a device, gives an empty frame instead
        // of a crash, so a test has to check the device count itself.
        if (size_t(index) < entries.size() && entries[size_t(index)]->TestDevice)
            frame->SetDevice(entries[size_t(index)]->TestDevice.get());
        frame->show();
        Settle();
        return frame;
    }

    // Layout passes queue further passes (topic height, band height).
    static void Settle()
    {
        for (int i = 0; i < 4; ++i)
            QApplication::processEvents();
    }

    // Opens the page in its frame and lets every painted part lay itself out.
    static void Open(TfrmDeviceTest& frame, TfrmBRQTestSub* page)
    {
        // Painting is part of the layout here: it sets rectangles the tests read and can change
        // heights. So the frame is painted, the queued events are handled, and it is painted again
        // with the final sizes. grab() paints without needing a visible screen.
        frame.GotoTest(page->TestType());
        Settle();
        (void)frame.grab();
        Settle();
        (void)frame.grab();
    }

    static std::vector<TfrmBRQTestSub*> Pages(TfrmDeviceTest& frame)
    {
        // Collects the pages in the order acceptance, constancy, patient, without the skipped
        // ones, so the tests open only pages that are in use for the device.
        std::vector<TfrmBRQTestSub*> pages;
        for (TfrmBRQTestCollectionSub* c : {frame.Abnahme, frame.Konstanz, frame.Patient})
            for (TfrmBRQTestSub* page : c->Pages())
                if (!page->IsSkipped())
                    pages.push_back(page);
        return pages;
    }

    size_t Devices() const { return m_praxis.ZyklusEntry.ZyklusgeraetEntry.size(); }

    class Sink : public QObject {
    public:
        // Returning true marks every event as handled, so nothing is passed on.
        bool event(QEvent*) override { return true; }
    };

    TBRQPraxisInfoClass m_praxis;
    Sink m_sink;
};

// Frame sizes: the design size, the frame of a 1280 x 680 client area beside
// the navigation, that whole area, and the frames on 1366 x 768 and 1920 x 1080.
const QSize kDesign(922, 561);
const QSize kLowFrame(1030, 680);
const QSize kLowWindow(1280, 680);
const QSize kLaptop(1116, 705);
const QSize kDesktop(1670, 1010);

} // namespace

TEST_F(LowScreenLayout, TopBandIsAsHighAsItsText)
{
    // The loops here and in the other tests count to 3. With fewer devices Frame() would return
    // empty frames and the checks would run over no pages at all.
    ASSERT_EQ(Devices(), 3u);
    for (int device = 0; device < 3; ++device) {
        for (const QSize size : {kDesign, kLowFrame}) {
            auto frame = Frame(device, size);
            for (TfrmBRQTestSub* page : Pages(*frame)) {
                Open(*frame, page);
                QString title, text;
                // Read after Open(), since the band's text belongs to the page that is now shown.
                frame->InfoText(title, text);
                QFont titleFont(QStringLiteral("Segoe UI"));
                CanvasText::SetCanvasFontSize(titleFont, 12);
                titleFont.setBold(true);
                QFont textFont(QStringLiteral("Segoe UI"));
                CanvasText::SetCanvasFontSize(textFont, 10);
                const int width = frame->pbInfoText->width() - 56;
                // The metrics are made for the band itself, so that they use its resolution and
                // match what is painted there.
                const QFontMetrics titleMetrics(titleFont, frame->pbInfoText);
                const QFontMetrics textMetrics(textFont, frame->pbInfoText);
                // The least height for the wrapped text: 10 pixels of margin, the title, and 6
                // pixels of gap before the text. With a title 20 high and a text 34 high this
                // gives 10 + 20 + 6 + 34 = 70. A missing title or text adds nothing, and its gap
                // goes with it.
                int needed = 10;
                if (!title.isEmpty())
                    needed += titleMetrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, title).height();
                if (!text.isEmpty())
                    needed += 6 + textMetrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height();
                SCOPED_TRACE(testing::Message() << "device " << device << " " << size.width() << "x" << size.height()
                                                << " type " << page->TestType());
                EXPECT_GE(frame->pbInfoText->height(), needed) << text.toStdString();
                // The menu strip and the pages start below the band.
                EXPECT_EQ(frame->pbMenuBtns->geometry().top(), frame->pbInfoText->geometry().bottom() + 1);
                // The pages may reach up to 6 pixels under the menu strip. QRect::bottom() is the
                // last row inside, hence the + 1: with bottom() at 99 the strip ends at 100 and
                // the pages may start at 94 or lower.
                EXPECT_GE(frame->pcRubriken->geometry().top(), frame->pbMenuBtns->geometry().bottom() + 1 - 6);
            }
        }
    }
}

TEST_F(LowScreenLayout, RequiredDateFieldIsInViewWithoutScrolling)
{
    for (int device = 0; device < 3; ++device) {
        for (const QSize size : {kLowFrame, kLowWindow, kLaptop, kDesktop}) {
            auto frame = Frame(device, size);
            for (TfrmBRQTestSub* page : Pages(*frame)) {
                if (page->TestType() >= 19)
                    continue; // patient pages place their fields themselves
                Open(*frame, page);
                SCOPED_TRACE(testing::Message() << "device " << device << " " << size.width() << "x" << size.height()
                                                << " type " << page->TestType());
                ASSERT_TRUE(page->edDateTime->isVisible());
                // Needed for the next check to mean anything: a page that had scrolled to its date
                // field would also show it inside the viewport.
                EXPECT_EQ(page->sbClient->verticalScrollBar()->value(), 0);
                QWidget* viewport = page->sbClient->viewport();
                // The field's place is taken in viewport coordinates, whatever widgets lie between
                // the two.
                const QRect field(page->edDateTime->mapTo(viewport, QPoint(0, 0)), page->edDateTime->size());
                EXPECT_TRUE(viewport->rect().contains(field))
                    << "field " << field.y() << ".." << field.bottom() << " viewport " << viewport->height();
                // The image keeps a usable size, and its buttons stay whole beside it.
                EXPECT_GE(page->pnImageHolder->height(), TfrmBRQTestSub::MinimumImageHeight);
                const QRect image = page->imgPreview->geometry();
                // A document page shows its PDF in the image view's place.
                if (auto* document = qobject_cast<TfrmBRQDokumentationTest*>(page))
                    EXPECT_EQ(document->pdfPreview->geometry(), image);
                for (const auto& button : page->ButtonBar.Buttons) {
                    // A hidden button takes no part in the layout check, so its rectangle may hold
                    // anything.
                    if (!button.Visible)
                        continue;
                    // Rect is half-open, so a bottom equal to the height still fits whole.
                    // QRect::right() is inclusive: an image with right() at 299 lets a button
                    // start at 300.
                    EXPECT_LE(button.Rect.bottom, page->pbImage->height()) << button.Name.toStdString();
                    EXPECT_GE(button.Rect.left, image.right() + 1) << button.Name.toStdString();
                }
            }
        }
    }
}

TEST_F(LowScreenLayout, PatientDateFieldStaysInViewUnderALongStateMessage)
{
    for (int device = 0; device < 3; ++device) {
        for (const QSize size : {kLowFrame, kLowWindow, kLaptop}) {
            auto frame = Frame(device, size);
            for (TfrmBRQTestSub* page : Pages(*frame)) {
                auto* patient = qobject_cast<TfrmPatientImageTest*>(page);
                // The date field matters only where a picture is expected, so pages set to have no
                // image are left out along with the non-patient ones.
                if (!patient || patient->IsMissingImageMode())
                    continue;
                Open(*frame, page);
                // An imported picture with a date and a patient id: the page asks for
                // the indication (or another field) in a message of several lines.
                PixelBitmap picture;
                ASSERT_TRUE(picture.Allocate(64, 48, 1, 8));
                patient->imgPreview->SetBitmap(picture);
                patient->edDateTime->setText(QStringLiteral("07.07.2025"));
                patient->edPatID->setText(QStringLiteral("4711"));
                // Only the 2D page has a tooth number. Filling it gets the page past that field,
                // so that its message asks for a later one.
                if (auto* twoD = qobject_cast<TfrmPatientImageTest2D*>(page))
                    twoD->edZahnNr->setText(QStringLiteral("16"));
                patient->NotifyChanged();
                // The new message changes the height of the topic above the fields, which takes a
                // layout pass and another painting to settle.
                for (int i = 0; i < 2; ++i) {
                    Settle();
                    (void)frame->grab();
                }
                // Leaving the page must not ask to store it.
                patient->SetModified(false);
                bool blocks = false;
                // The message is fetched only for the failure trace; the checks below do not
                // depend on its wording.
                const QString message = page->Test()->TestStateMessage(page->Validate(), blocks);
                SCOPED_TRACE(testing::Message() << "device " << device << " " << size.width() << "x" << size.height()
                                                << " type " << page->TestType() << " " << message.toStdString());
                ASSERT_TRUE(page->edDateTime->isVisible());
                EXPECT_EQ(page->sbClient->verticalScrollBar()->value(), 0);
                QWidget* viewport = page->sbClient->viewport();
                const QRect field(page->edDateTime->mapTo(viewport, QPoint(0, 0)), page->edDateTime->size());
                // The topic's height is printed as well, because a topic that grows is what pushes
                // the field out of view.
                EXPECT_TRUE(viewport->rect().contains(field))
                    << "field " << field.y() << ".." << field.bottom() << " viewport " << viewport->height()
                    << " topic " << page->pbTopic->height();
                EXPECT_GE(page->pnImageHolder->height(), TfrmBRQTestSub::MinimumImageHeight);
            }
        }
    }
}

TEST_F(LowScreenLayout, DetectedDateLineKeepsClearOfTheMonitorCheckBox)
{
    // The last size is narrower than the design size, which leaves the line and the check box the
    // least room side by side.
    for (const QSize size : {kLowWindow, kLowFrame, kDesign, QSize(760, 561)}) {
        auto frame = Frame(0, size);
        TfrmBRQDokumentationTest* monitor = nullptr;
        for (TfrmBRQTestSub* page : Pages(*frame))
            if (page->TestType() == ttAbnahmeMonitor)
                monitor = qobject_cast<TfrmBRQDokumentationTest*>(page);
        ASSERT_NE(monitor, nullptr);
        Open(*frame, monitor);
        // Set by hand, so the line appears without a document being imported. Its rectangle is
        // read only after the info area has been painted again.
        monitor->DetectedDate = 45000;
        Settle();
        (void)monitor->pbImageInfo->grab();
        SCOPED_TRACE(size.width());
        ASSERT_TRUE(monitor->pbImageInfo->isVisible());
        ASSERT_TRUE(monitor->cbMonitorKonstanz.Visible);
        const HalfOpenRect box = monitor->cbMonitorKonstanz.Rect;
        const HalfOpenRect line = monitor->DetectedDateRect;
        // A rectangle left at zero would pass the overlap check without the line having been
        // painted.
        ASSERT_GT(line.Width(), 0);
        EXPECT_FALSE(Overlap(box, line)) << Text(box) << " " << Text(line);
        // QRect counts its last column and row as inside, HalfOpenRect does not, so 1 is added to
        // right and bottom for the comparison.
        const QRect field = monitor->edDateTime->geometry();
        EXPECT_FALSE(Overlap(box, HalfOpenRect(field.left(), field.top(), field.right() + 1, field.bottom() + 1)));
        // Both inside the info area, which shows them whole.
        EXPECT_LE(line.bottom, monitor->pbImageInfo->height());
        EXPECT_LE(box.bottom, monitor->pbImageInfo->height());
    }
}

TEST_F(LowScreenLayout, PatientTopicTextKeepsClearOfTheNoImagesButton)
{
    for (int device = 0; device < 3; ++device) {
        for (const QSize size : {kLowWindow, kDesign}) {
            auto frame = Frame(device, size);
            for (TfrmBRQTestSub* page : Pages(*frame)) {
                auto* patient = qobject_cast<TfrmPatientImageTest*>(page);
                // Unlike the date field test, this one keeps pages without images, since the
                // button and the topic text are there too.
                if (!patient)
                    continue;
                Open(*frame, patient);
                SCOPED_TRACE(testing::Message() << "device " << device << " " << size.width() << " type "
                                                << page->TestType());
                const HalfOpenRect button = patient->btNoPatientImage.Rect;
                const HalfOpenRect text = patient->TopicTextRect;
                // Both must have a width, or a part that was never laid out would count as clear
                // of the other.
                ASSERT_GT(button.Width(), 0);
                ASSERT_GT(text.Width(), 0);
                EXPECT_FALSE(Overlap(button, text)) << Text(button) << " " << Text(text);
            }
        }
    }
}
