// The three devices of the test server's demo practice, read from its index and
// shown in their wizard frames: every rubric gets its tabs and pages, the
// defect device only its correction page, and the summary opens pages.
#include "tests/model/TestModelFixture.h"
#include "tests/support/DemoDeviceSeeder.h"

#include "foundation/core/JsonReader.h"
#include "foundation/platform/ApplicationMainForm.h"
#include "foundation/platform/WindowMessages.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestRubrikSubClass.h"
#include "wizard/PaintBox.h"
#include "wizard/TfrmBRQDeviceKonstanzTest.h"
#include "wizard/TfrmBRQTestCollectionSub.h"
#include "wizard/TfrmBRQTestSub.h"
#include "wizard/TfrmDeviceOverview.h"
#include "wizard/TfrmDeviceTest.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QThread>

using namespace testmodel;

namespace {

// Takes the place of the application's main form and records the window messages it gets as pairs
// of WParam and LParam. It carries nothing out, so a test can look at a command first and then
// pass it on to the frame itself. Other events go to QObject as usual.
class CommandSink : public QObject {
public:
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

QStringList Menu(const TfrmDeviceTest& frame)
{
    QStringList captions;
    for (const auto& button : frame.MenuList)
        captions << button.Caption;
    return captions;
}

// metaObject() is virtual, so this gives the class a page was really created as, although the list
// holds pointers to the base. The names are compared with the k constants below.
QStringList Classes(const TfrmBRQTestCollectionSub* c)
{
    QStringList names;
    for (const TfrmBRQTestSub* page : c->Pages())
        names << QString::fromLatin1(page->metaObject()->className());
    return names;
}

QStringList Captions(const TfrmBRQTestCollectionSub* c)
{
    QStringList captions;
    for (const auto& tab : c->Tabs)
        captions << tab.Caption;
    return captions;
}

// Holds the parsed demo practice and the sink. The frames get plain pointers to devices owned by
// the entries of m_praxis, so a frame must be gone before its entry's device is rebuilt or the
// fixture ends.
class DemoPractice : public TestModelFixture {
protected:
    // The base fixture comes first. Then the index is parsed, the test devices are built from its
    // entries and the sink is registered as main form. A failed ASSERT here keeps the test body
    // from running, so the tests may rely on a parsed index.
    void SetUp() override
    {
        TestModelFixture::SetUp();
        QFile file(QStringLiteral(TERVAN_TEST_DATA_DIR "/practice-index-demo.json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QString error;
        const std::optional<JsonValue> index = ParseJson(file.readAll(), &error);
        ASSERT_TRUE(index.has_value()) << error.toStdString();
        m_praxis.ParsePraxisJson(&*index);
        for (const auto& entry : m_praxis.ZyklusEntry.ZyklusgeraetEntry)
            entry->BuildTestDevice();
        SetApplicationMainForm(&m_sink);
    }
    void TearDown() override
    {
        // Unregistered while m_sink still exists, so nothing is left pointing at it once the
        // fixture is destroyed.
        SetApplicationMainForm(nullptr);
        TestModelFixture::TearDown();
    }

    // Builds and shows the frame for the entry at this index: 0 is the panorama device, 1 the
    // intraoral one with a defect, 2 the DVT. The function returns a value, so it cannot use
    // ASSERT; for a bad index or an entry without a device it returns a frame with no device set.
    // The size is fixed and the events are processed so that layout and painting have taken place
    // before a test looks.
    std::unique_ptr<TfrmDeviceTest> Frame(int index)
    {
        auto frame = std::make_unique<TfrmDeviceTest>(nullptr);
        frame->resize(1200, 800);
        const auto& entries = m_praxis.ZyklusEntry.ZyklusgeraetEntry;
        EXPECT_LT(size_t(index), entries.size());
        if (size_t(index) >= entries.size() || !entries[size_t(index)]->TestDevice)
            return frame;
        frame->SetDevice(entries[size_t(index)]->TestDevice.get());
        frame->show();
        QApplication::processEvents();
        return frame;
    }

    // Every page not hidden can be opened by its test type.
    static void ReachEveryPage(TfrmDeviceTest& frame)
    {
        for (TfrmBRQTestCollectionSub* c : {frame.Abnahme, frame.Konstanz, frame.Patient})
            for (TfrmBRQTestSub* page : c->Pages()) {
                // Skipped pages are hidden and cannot become the active page, so asking for them
                // would fail the checks below.
                if (page->IsSkipped())
                    continue;
                frame.GotoTest(page->TestType());
                // The type alone must lead to the right rubric as well as to the page, since the
                // previous round may have left another collection in front.
                EXPECT_EQ(frame.ActiveCollection(), c) << page->TestType();
                EXPECT_EQ(c->ActivePage(), page) << page->TestType();
            }
    }

    // Lets the pages load their stored files; false when one never ends.
    static bool WaitForPages(TfrmDeviceTest& frame)
    {
        // Only image pages load or import in the background; the cast passes over the other kinds.
        const auto busy = [&frame] {
            for (TfrmBRQTestCollectionSub* c : {frame.Abnahme, frame.Konstanz, frame.Patient})
                for (TfrmBRQTestSub* page : c->Pages())
                    if (auto* image = qobject_cast<TfrmBRQDeviceKonstanzTest*>(page))
                        if (image->IsLoading() || image->IsImportPending())
                            return true;
            return false;
        };
        QElapsedTimer timer;
        timer.start();
        while (busy()) {
            // A page that never finishes fails the test after 60 seconds instead of hanging the
            // run.
            if (timer.elapsed() > 60000)
                return false;
            // Events must be processed here, as the pages could not take in their finished loads
            // otherwise. The short sleep keeps the loop from using a full core while it waits.
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(1);
        }
        QApplication::processEvents();
        return true;
    }

    // Every page's own verdict, by test type; 1 is passed.
    static std::map<int, int> PageStates(TfrmDeviceTest& frame)
    {
        // The test type is the key, which works because no type appears twice within one frame.
        std::map<int, int> states;
        for (TfrmBRQTestCollectionSub* c : {frame.Abnahme, frame.Konstanz, frame.Patient})
            for (TfrmBRQTestSub* page : c->Pages())
                states[page->TestType()] = page->Validate();
        return states;
    }

    // Goes to the summary, sheet 3, and lays out the bottom bar again, so the button reflects the
    // present device state. Both the visibility and the caption count, as the same button carries
    // other captions elsewhere. The summary stays in front afterwards.
    static bool OffersSending(TfrmDeviceTest& frame)
    {
        frame.ActivateSheet(3);
        frame.LayoutBottom();
        const auto& next = frame.BottomButtons.Buttons[1];
        return next.Visible && next.Caption == QStringLiteral("Senden");
    }

    TBRQPraxisInfoClass m_praxis;
    CommandSink m_sink;
};

const QString kDoc = QStringLiteral("TfrmBRQDokumentationTest");
const QString kImage = QStringLiteral("TfrmBRQDeviceKonstanzTest");
const QString kPat2D = QStringLiteral("TfrmPatientImageTest2D");
const QString kPat3D = QStringLiteral("TfrmPatientImageTest3D");

} // namespace

TEST_F(DemoPractice, PanoramaOffersEveryRubricWithItsPageKinds)
{
    ASSERT_EQ(m_praxis.ZyklusEntry.ZyklusgeraetEntry.size(), 3u);
    auto frame = Frame(0);
    EXPECT_EQ(Menu(*frame), QStringList({"Geräteabnahme", "Gerätekonstanz", "Patientenaufnahmen", "Zusammenfassung"}));
    EXPECT_EQ(Classes(frame->Abnahme), QStringList({kDoc, kDoc, kImage}));
    EXPECT_EQ(Classes(frame->Konstanz), QStringList({kDoc, kImage, kDoc, kImage, kDoc, kImage}));
    EXPECT_EQ(Classes(frame->Patient), QStringList({kPat2D, kPat2D, kPat2D, kPat2D}));
    EXPECT_EQ(Captions(frame->Abnahme).last(), QStringLiteral("Abnahme/ Referenzaufnahme"));
    ReachEveryPage(*frame);

    auto* summary = qobject_cast<TfrmDeviceOverview*>(frame->Overview);
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->TestDevice(), frame->Device());
}

TEST_F(DemoPractice, IntraoralDefectShowsItsCorrectionPageAndTheSummaryOpensIt)
{
    auto frame = Frame(1);
    EXPECT_EQ(Menu(*frame), QStringList({"Gerätekonstanz", "Zusammenfassung"}));
    EXPECT_TRUE(frame->Abnahme->Pages().isEmpty());
    EXPECT_TRUE(frame->Patient->Pages().isEmpty());
    EXPECT_EQ(Classes(frame->Konstanz), QStringList({kImage}));
    EXPECT_EQ(Captions(frame->Konstanz), QStringList({"Konstanzaufnahme 2"}));
    EXPECT_EQ(frame->Konstanz->Tabs.front().Sheet->objectName(), QStringLiteral("tsKonstanz2"));

    frame->ActivateSheet(3);
    QApplication::processEvents();
    auto* summary = qobject_cast<TfrmDeviceOverview*>(frame->Overview);
    ASSERT_NE(summary, nullptr);
    // Shown in the frame, the sheet paints itself and lists the defect row.
    ASSERT_EQ(summary->HitList().size(), 1u);
    // The hit rows come from painting, which is why the sheet is activated and the events are
    // processed first. The click goes to the middle of the row, so it does not depend on exact
    // borders.
    const TEST_CLICK_STRUCT hit = summary->HitList().front();
    EXPECT_EQ(hit.test->GetCaption(), QStringLiteral("Konstanzprüfung 2: Prüfkörper nicht vollständig abgebildet."));
    summary->pbDokuMouseUp(QPoint((hit.Row.left + hit.Row.right) / 2, (hit.Row.top + hit.Row.bottom) / 2));
    // The command is posted, not called directly, so it reaches the sink only when its queue is
    // delivered. Its LParam is the test type, here 9 for the second constancy image.
    QApplication::sendPostedEvents(&m_sink);
    ASSERT_EQ(m_sink.commands.size(), 1u);
    EXPECT_EQ(m_sink.commands.front(), (std::pair<int, qint64>{CMD_GOTO_TEST, 9}));
    frame->GotoTest(int(m_sink.commands.front().second));
    // Sheet numbers do not follow the menu: this frame has two menu entries, yet the constancy
    // rubric keeps index 1 and the summary index 3.
    EXPECT_EQ(frame->ActiveSheetIndex(), 1);
    EXPECT_EQ(frame->Konstanz->ActivePage()->TestType(), 9);
}

TEST_F(DemoPractice, DVTShowsContrastHomogeneityAndVolumeTabs)
{
    auto frame = Frame(2);
    EXPECT_EQ(Menu(*frame), QStringList({"Geräteabnahme", "Gerätekonstanz", "Patientenaufnahmen", "Zusammenfassung"}));
    EXPECT_EQ(Classes(frame->Abnahme), QStringList({kDoc, kDoc, kImage, kImage}));
    EXPECT_EQ(Classes(frame->Konstanz),
              QStringList({kDoc, kImage, kImage, kDoc, kImage, kImage, kDoc, kImage, kImage, kDoc}));
    EXPECT_EQ(Classes(frame->Patient), QStringList({kPat2D, kPat3D, kPat2D, kPat3D, kPat2D, kPat3D, kPat2D, kPat3D}));
    // The first two tabs are the document pages; the two image tabs after them are what sets a DVT
    // apart from the panorama device.
    EXPECT_EQ(Captions(frame->Abnahme).mid(2), QStringList({"Abnahme Kontrast/ Mtf", "Abnahme Homogen"}));
    ReachEveryPage(*frame);
}

// The device the README seeds for the hand check: every page agrees with the
// model, none is red, and the summary offers to send it.
TEST_F(DemoPractice, SeededPanoramaShowsNoRedPageAndCanBeSent)
{
    QFile index(QStringLiteral(TERVAN_TEST_DATA_DIR "/practice-index-demo.json"));
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    QString error;
    ASSERT_TRUE(DemoDeviceSeeder::SeedFromIndex(index.readAll(), QStringLiteral("PX300-41877"), Today() - 1, &error))
        << error.toStdString();
    // As the overview does before a device is opened.
    m_praxis.ZyklusEntry.ZyklusgeraetEntry.front()->TestDevice->RecheckAll();
    auto frame = Frame(0);
    ASSERT_TRUE(WaitForPages(*frame));
    TBRQTestDeviceClass* device = frame->Device();
    ASSERT_NE(device, nullptr);
    // Page and model judge the same files by separate paths, so both are asked. ttDosisBlenden is
    // left out of the model check only; a page of that type would still have to pass.
    for (const auto& [type, state] : PageStates(*frame)) {
        EXPECT_EQ(state, tsPassed) << "page " << type;
        if (type != ttDosisBlenden)
            EXPECT_TRUE(device->FindTestByType(type)->Check()) << "item " << type;
    }
    EXPECT_EQ(device->GetDeviceStatus(), dsReadyForUpload);
    EXPECT_TRUE(OffersSending(*frame));
}

// An entry exempting the acceptance rubric: no acceptance tab, and the
// constancy images pass without the reference image only that rubric holds.
TEST_F(DemoPractice, ExemptAcceptanceDeviceCanBeSentWithoutAReferenceImage)
{
    TBRQZyklusDeviceEntryClass& entry = *m_praxis.ZyklusEntry.ZyklusgeraetEntry.front();
    entry.ohnepruefunginfou = QStringLiteral("G");
    // SetUp() has already built the device from the unchanged entry, so the exemption takes effect
    // only with a second build. That replaces TestDevice, and pointers taken before it must not be
    // used.
    entry.BuildTestDevice();
    ASSERT_TRUE(entry.TestDevice);
    QString error;
    ASSERT_TRUE(DemoDeviceSeeder::Seed(*entry.TestDevice, Today() - 1, &error)) << error.toStdString();
    // Removes whatever the seeding stored for the acceptance items, image and side file alike, so
    // that no reference image is there to help the constancy pages pass. The results are not
    // checked, as an item need not have both files.
    for (const TBRQTestClass* item : entry.TestDevice->AbnahmeRubrik->Items) {
        QFile::remove(item->FilePath);
        QFile::remove(TBRQTestClass::SidecarPath(item->FilePath));
    }
    // The states still describe the files from before the removal; the frame must open on a fresh
    // check.
    entry.TestDevice->RecheckAll();

    auto frame = Frame(0);
    ASSERT_TRUE(WaitForPages(*frame));
    EXPECT_EQ(Menu(*frame), QStringList({"Gerätekonstanz", "Patientenaufnahmen", "Zusammenfassung"}));
    for (TfrmBRQTestSub* page : frame->Konstanz->Pages())
        EXPECT_EQ(page->Validate(), tsPassed) << "page " << page->TestType();
    TBRQTestDeviceClass* device = frame->Device();
    EXPECT_EQ(device->GetDeviceStatus(), dsReadyForUpload);
    EXPECT_EQ(device->DeviceUploadStatusText(), QStringLiteral("Bereit zum Hochladen"));
    // Starting from -1, a value GetProgress() did not write would show up as a failure.
    int done = -1;
    int total = -1;
    device->GetProgress(done, total);
    // The panorama device has 3 acceptance, 6 constancy and 4 patient items. 6 + 4 = 10 are done,
    // while the total still counts the 3 exempt ones: 13. The device is ready although the two
    // numbers differ.
    EXPECT_EQ(done, 10);
    EXPECT_EQ(total, 13);
    EXPECT_TRUE(OffersSending(*frame));
}

// A constancy image moved onto a sibling's day: the page is red, and so are
// the device state and the summary's offer to send.
TEST_F(DemoPractice, ConstancyImageOnASiblingsDayIsRedEverywhere)
{
    TBRQZyklusDeviceEntryClass& entry = *m_praxis.ZyklusEntry.ZyklusgeraetEntry.front();
    QString error;
    ASSERT_TRUE(DemoDeviceSeeder::Seed(*entry.TestDevice, Today() - 1, &error)) << error.toStdString();
    const TBRQTestClass* first = entry.TestDevice->FindTestByType(ttKonstanzImage1);
    const TBRQTestClass* second = entry.TestDevice->FindTestByType(ttKonstanzImage2);
    // Must use the same base day as the seeding above, Today() - 1, to get the day the first image
    // really carries.
    const TDateTime day = DemoDeviceSeeder::ItemDay(*first, Today() - 1);
    // The image and its report are moved together, so they still agree with each other and the
    // clash is with the first constancy image alone. Only the date changes: the side file is read,
    // altered and written back with its other values.
    for (const QString& path : {second->FilePath, second->GetTestFilePath(ttKonstanzReport2, false)}) {
        auto side = SidecarJson::Read(SidecarJson::PathFor(path));
        ASSERT_TRUE(side.has_value());
        side->imagedate = day;
        ASSERT_TRUE(SidecarJson::Write(SidecarJson::PathFor(path), *side));
    }
    entry.TestDevice->RecheckAll();

    auto frame = Frame(0);
    ASSERT_TRUE(WaitForPages(*frame));
    const std::map<int, int> pages = PageStates(*frame);
    TBRQTestDeviceClass* device = frame->Device();
    // A clash is reported on both sides, each naming the other: image 2 gets tsDateInKonstanz1 and
    // image 1 gets tsDateInKonstanz2. The page text is added to the message to show the date it
    // was judged by.
    EXPECT_EQ(pages.at(ttKonstanzImage2), tsDateInKonstanz1)
        << frame->Konstanz->FindPageByType(ttKonstanzImage2)->edDateTime->text().toStdString();
    EXPECT_FALSE(device->FindTestByType(ttKonstanzImage2)->Check());
    EXPECT_FALSE(device->FindTestByType(ttKonstanzImage1)->Check());
    EXPECT_EQ(device->FindTestByType(ttKonstanzImage2)->State, tsDateInKonstanz1);
    EXPECT_EQ(pages.at(ttKonstanzImage1), tsDateInKonstanz2);
    EXPECT_EQ(device->FindTestByType(ttKonstanzImage1)->State, tsDateInKonstanz2);
    // One red pair is enough to take the device back to dsInProgress, and with that the summary no
    // longer offers "Senden".
    EXPECT_EQ(device->GetDeviceStatus(), dsInProgress);
    EXPECT_FALSE(OffersSending(*frame));
}
