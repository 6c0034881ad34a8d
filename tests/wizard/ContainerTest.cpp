/*
 * Checks how the three rubric containers turn a device's items into tabs and pages. Build() gives
 * a rubric to its own container class and Rows() reads the result back as plain rows, which are
 * compared with tables for a full build and for a build from a defect list. Other tests ask for
 * the tab of a single type, for the guideline page that belongs to a volume, and for the patient
 * pages told about a missing-image change. For the last, pages that record the call replace the
 * real ones, first in a container alone and then through the whole frame.
 */
#include "tests/model/TestModelFixture.h"
#include "tests/wizard/WizardTestSupport.h"

#include "model/TBRQTestRubrikSubClass.h"
#include "model/TBRQTestPatientImagesClass.h"
#include "wizard/TfrmBRQAbnahmeTestCollection.h"
#include "wizard/TfrmBRQDeviceKonstanzTestCollection.h"
#include "wizard/TfrmBRQPatientImageTestCollection.h"
#include "wizard/TfrmDeviceTest.h"


#include <memory>

using namespace testmodel;
using namespace wizardtest;

namespace {

// What one tab of a built container shows.
struct TabRow {
    int type;
    QString caption;
    QString sheet;
    QString pageClass;
    // Compares the four members in turn, so whole tables can be compared with a single EXPECT_EQ.
    bool operator==(const TabRow&) const = default;
};

// Lets GoogleTest print readable rows when two tables differ. It must stay in the namespace of
// TabRow to be found.
std::ostream& operator<<(std::ostream& out, const TabRow& row)
{
    return out << row.type << " \"" << row.caption.toStdString() << "\" " << row.sheet.toStdString() << ' '
               << row.pageClass.toStdString();
}

const QString kDoc = QStringLiteral("TfrmBRQDokumentationTest");
const QString kImage = QStringLiteral("TfrmBRQDeviceKonstanzTest");
const QString kPat2D = QStringLiteral("TfrmPatientImageTest2D");
const QString kPat3D = QStringLiteral("TfrmPatientImageTest3D");

// Reads the tabs in display order. A tab without a page gives type -1 and an empty class name, and
// one without a sheet an empty sheet name, so a gap shows up as a differing row and not as a
// crash.
std::vector<TabRow> Rows(const TfrmBRQTestCollectionSub& container)
{
    std::vector<TabRow> rows;
    for (size_t i = 0; i < container.Tabs.size(); ++i) {
        const _TAB_BUTTON_STRUCT& tab = container.Tabs[i];
        TfrmBRQTestSub* page = container.PageOfSheet(tab.Sheet);
        // Page i sits on sheet i.
        EXPECT_EQ(page, container.Pages().value(int(i)));
        rows.push_back({page ? page->TestType() : -1, tab.Caption, tab.Sheet ? tab.Sheet->objectName() : QString(),
                        page ? QString::fromLatin1(page->metaObject()->className()) : QString()});
    }
    return rows;
}

enum class Rubric { Abnahme, Konstanz, Patient };

// Uses the container class that belongs to the rubric, as each knows only the tabs of its own
// types. The container has no parent and is owned by the caller; the device is passed as a plain
// pointer and has to outlive it.
std::unique_ptr<TfrmBRQRubricCollection> Build(Rubric rubric, TBRQTestDeviceClass* device)
{
    std::unique_ptr<TfrmBRQRubricCollection> c;
    switch (rubric) {
    case Rubric::Abnahme:
        c = std::make_unique<TfrmBRQAbnahmeTestCollection>(nullptr);
        c->SetRubric(device->AbnahmeRubrik);
        break;
    case Rubric::Konstanz:
        c = std::make_unique<TfrmBRQDeviceKonstanzTestCollection>(nullptr);
        c->SetRubric(device->KonstanzRubrik);
        break;
    case Rubric::Patient:
        c = std::make_unique<TfrmBRQPatientImageTestCollection>(nullptr);
        c->SetRubric(device->PatientRubrik);
        break;
    }
    return c;
}

// Builds one defect record: the test type sits on the outer record, the other values on its
// Mangel. In the tests below status 3 is an open defect and 5 one that is only confirmed. A
// corrected value of 4 means corrected here but not uploaded, so the item is still listed, while 2
// means uploaded and drops it.
BRQClient::_BRQ_MAENGEL_STRUCT_EX Defect(int type, int id, int status, int corrected)
{
    BRQClient::_BRQ_MAENGEL_STRUCT_EX record;
    record.testtyp = type;
    record.Mangel.id = id;
    record.Mangel.status = status;
    record.Mangel.corrected_by_praxis = corrected;
    record.Mangel.mangel_text = QStringLiteral("Mangel %1").arg(type);
    return record;
}

// A patient page that records which pages were told to follow the rubric's missing-image mode.
class SyncRecordingPage : public RecordingPage {
public:
    // The list belongs to the test and must outlive the page, which only keeps the pointer.
    SyncRecordingPage(QWidget* owner, std::vector<int>* synced) : RecordingPage(owner), m_synced(synced) {}
    // Replaces the page's own reaction, so the recorded order is purely that of the container's
    // calls.
    void SyncMissingImageState() override { m_synced->push_back(TestType()); }

private:
    std::vector<int>* m_synced;
};

class Containers : public TestModelFixture {};

} // namespace

TEST_F(Containers, FullBuildFollowsTheTabTablesPerDeviceKind)
{
    // The blank at the end is part of the expected caption in a full build. The tab of a single
    // type, and so a defect build, has the same caption without it.
    const QString blank2 = QStringLiteral("Prüfbericht Konstanzaufnahmen 2 ");
    const std::vector<TabRow> abnahme2D{
        {2, "Abnahmeprüfbericht Befundmonitor", "tsAbnahmeMonitor", kDoc},
        {1, "Abnahme/ Teilabnahmeprüfbericht", "tsAbnahmeBericht", kDoc},
        {7, "Abnahme/ Referenzaufnahme", "tsAbnahme", kImage},
    };
    const std::vector<TabRow> abnahmeDVT{
        {2, "Abnahmeprüfbericht Befundmonitor", "tsAbnahmeMonitor", kDoc},
        {1, "Abnahme/ Teilabnahmeprüfbericht", "tsAbnahmeBericht", kDoc},
        {11, "Abnahme Kontrast/ Mtf", "tsAbnahmeKontrast", kImage},
        {12, "Abnahme Homogen", "tsAbnahmeHomogen", kImage},
    };
    const std::vector<TabRow> konstanz2D{
        {3, "Prüfbericht Konstanzaufnahmen 1", "tsKonstanzBericht1", kDoc},
        {8, "Konstanzaufnahme 1", "tsKonstanz1", kImage},
        {4, blank2, "tsKonstanzBericht2", kDoc},
        {9, "Konstanzaufnahme 2", "tsKonstanz2", kImage},
        {5, "Prüfbericht Konstanzaufnahmen 3", "tsKonstanzBericht3", kDoc},
        {10, "Konstanzaufnahme 3", "tsKonstanz3", kImage},
    };
    const std::vector<TabRow> konstanzDVT{
        {3, "Prüfbericht Konstanzaufnahmen 1", "tsKonstanzBericht1", kDoc},
        {13, "1. Konstanz Kontrast/ Mtf", "tsKonstanzKontrast1", kImage},
        {14, "1. Konstanz Homogen", "tsKonstanzHomogen1", kImage},
        {4, blank2, "tsKonstanzBericht2", kDoc},
        {15, "2. Konstanz Kontrast/ Mtf", "tsKonstanzKontrast2", kImage},
        {16, "2. Konstanz Homogen", "tsKonstanzHomogen2", kImage},
        {5, "Prüfbericht Konstanzaufnahmen 3", "tsKonstanzBericht3", kDoc},
        {17, "3. Konstanz Kontrast/ Mtf", "tsKonstanzKontrast3", kImage},
        {18, "3. Konstanz Homogen", "tsKonstanzHomogen3", kImage},
        {6, "Blendenüberprüfung und Dosismessung", "tsBlendDosis", kDoc},
    };
    const std::vector<TabRow> patient2D{
        {19, "1. Patientenaufnahme", "tsPat1", kPat2D},
        {20, "2. Patientenaufnahme", "tsPat2", kPat2D},
        {21, "3. Patientenaufnahme", "tsPat3", kPat2D},
        {22, "4. Patientenaufnahme", "tsPat4", kPat2D},
    };
    // In a DVT rubric the 2D page of a pair stands before its volume, and its type is the volume's
    // plus 4: 23 before 19, 24 before 20. The volumes sit on tsPatDVT sheets here but on tsPat
    // sheets in a defect build.
    const std::vector<TabRow> patientDVT{
        {23, "1. Primärdiagnostik", "tsS2K1", kPat2D}, {19, "1. Patientenaufnahme", "tsPatDVT1", kPat3D},
        {24, "2. Primärdiagnostik", "tsS2K2", kPat2D}, {20, "2. Patientenaufnahme", "tsPatDVT2", kPat3D},
        {25, "3. Primärdiagnostik", "tsS2K3", kPat2D}, {21, "3. Patientenaufnahme", "tsPatDVT3", kPat3D},
        {26, "4. Primärdiagnostik", "tsS2K4", kPat2D}, {22, "4. Patientenaufnahme", "tsPatDVT4", kPat3D},
    };
    // Points to one of the tables above, as the intraoral device expects the same rows as the 2D
    // device.
    struct Case {
        int key;
        Rubric rubric;
        const std::vector<TabRow>* expected;
    };
    const Case cases[] = {
        {kKey2D, Rubric::Abnahme, &abnahme2D},        {kKeyIntraoral, Rubric::Abnahme, &abnahme2D},
        {kKeyDVT, Rubric::Abnahme, &abnahmeDVT},      {kKey2D, Rubric::Konstanz, &konstanz2D},
        {kKeyIntraoral, Rubric::Konstanz, &konstanz2D}, {kKeyDVT, Rubric::Konstanz, &konstanzDVT},
        {kKey2D, Rubric::Patient, &patient2D},        {kKeyIntraoral, Rubric::Patient, &patient2D},
        {kKeyDVT, Rubric::Patient, &patientDVT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "device key " << c.key << ", rubric " << int(c.rubric));
        auto container = Build(c.rubric, MakeDevice(c.key));
        EXPECT_EQ(Rows(*container), *c.expected);
        // Setting the rubric already opens the first tab; no separate call is needed.
        EXPECT_EQ(container->ActiveSheetIndex(), 0);
        ASSERT_NE(container->ActivePage(), nullptr);
        EXPECT_EQ(container->ActivePage()->TestType(), c.expected->front().type);
        for (TfrmBRQTestSub* page : container->Pages())
            EXPECT_EQ(page->Container, container.get());
    }
}

TEST_F(Containers, TabOfOneTypeStaysInsideItsRubric)
{
    // None of the containers gets a rubric: the tab of a type comes from the class alone, not from
    // a device.
    TfrmBRQAbnahmeTestCollection abnahme(nullptr);
    TfrmBRQDeviceKonstanzTestCollection konstanz(nullptr);
    TfrmBRQPatientImageTestCollection patient(nullptr);
    const std::vector<std::pair<int, RubricTab>> expected{
        {1, {"Abnahme/ Teilabnahmeprüfbericht", "tsAbnahmeBericht"}},
        {2, {"Abnahmeprüfbericht Befundmonitor", "tsAbnahmeMonitor"}},
        {3, {"Prüfbericht Konstanzaufnahmen 1", "tsKonstanzBericht1"}},
        {4, {"Prüfbericht Konstanzaufnahmen 2", "tsKonstanzBericht2"}}, // no trailing blank here
        {5, {"Prüfbericht Konstanzaufnahmen 3", "tsKonstanzBericht3"}},
        {6, {"Blendenüberprüfung und Dosismessung", "tsBlendDosis"}},
        {7, {"Abnahme/ Referenzaufnahme", "tsAbnahme"}},
        {8, {"Konstanzaufnahme 1", "tsKonstanz1"}},
        {9, {"Konstanzaufnahme 2", "tsKonstanz2"}},
        {10, {"Konstanzaufnahme 3", "tsKonstanz3"}},
        {11, {"Abnahme Kontrast/ Mtf", "tsAbnahmeKontrast"}},
        {12, {"Abnahme Homogen", "tsAbnahmeHomogen"}},
        {13, {"1. Konstanz Kontrast/ Mtf", "tsKonstanzKontrast1"}},
        {14, {"1. Konstanz Homogen", "tsKonstanzHomogen1"}},
        {15, {"2. Konstanz Kontrast/ Mtf", "tsKonstanzKontrast2"}},
        {16, {"2. Konstanz Homogen", "tsKonstanzHomogen2"}},
        {17, {"3. Konstanz Kontrast/ Mtf", "tsKonstanzKontrast3"}},
        {18, {"3. Konstanz Homogen", "tsKonstanzHomogen3"}},
        {19, {"1. Patientenaufnahme", "tsPat1"}},
        {20, {"2. Patientenaufnahme", "tsPat2"}},
        {21, {"3. Patientenaufnahme", "tsPat3"}},
        {22, {"4. Patientenaufnahme", "tsPat4"}},
        {23, {"1. Primärdiagnostik", "tsS2K1"}},
        {24, {"2. Primärdiagnostik", "tsS2K2"}},
        {25, {"3. Primärdiagnostik", "tsS2K3"}},
        {26, {"4. Primärdiagnostik", "tsS2K4"}},
    };
    const std::vector<const TfrmBRQRubricCollection*> all{&abnahme, &konstanz, &patient};
    for (const auto& [type, tab] : expected) {
        // Finds the one container that may know this type: acceptance, constancy, or patient for
        // the rest. For type 12 that is abnahme, and konstanz and patient must answer with an
        // empty RubricTab. This way a type can never get a tab in two rubrics.
        const TfrmBRQRubricCollection* owner = TBRQTestClass::IsAbnahmeRubrikType(type)   ? all[0]
                                               : TBRQTestClass::IsKonstanzRubrikType(type) ? all[1]
                                                                                           : all[2];
        for (const TfrmBRQRubricCollection* c : all)
            EXPECT_EQ(c->TabForType(type), c == owner ? tab : RubricTab()) << type << ' ' << c->metaObject()->className();
    }
    // The values next to the valid range 1 to 26, and a negative one, belong to no rubric.
    for (int type : {0, 27, -1})
        for (const TfrmBRQRubricCollection* c : all)
            EXPECT_EQ(c->TabForType(type), RubricTab()) << type;
}

TEST_F(Containers, DefectBuildListsOnlyOpenUncorrectedItemsInRubricOrder)
{
    struct Case {
        int key;
        std::vector<BRQClient::_BRQ_MAENGEL_STRUCT_EX> defects;
        std::vector<TabRow> abnahme, konstanz, patient;
    };
    // The defects are listed out of order on purpose. In the first case 7 comes before 1, but the
    // tabs show 1 and then 7. In the DVT case 19, 23, 12, 6, 13 become 12 for acceptance, 13 and 6
    // for constancy, 23 and 19 for the patient rubric.
    const std::vector<Case> cases{
        // 2D: 1 and 7 open (7 corrected here but not uploaded), 8 uploaded, 9 only confirmed.
        {kKey2D,
         {Defect(7, 1, 3, 4), Defect(1, 2, 3, 0), Defect(8, 3, 3, 2), Defect(9, 4, 5, 0), Defect(4, 5, 3, 0),
          Defect(20, 6, 3, 0)},
         {{1, "Abnahme/ Teilabnahmeprüfbericht", "tsAbnahmeBericht", kDoc},
          {7, "Abnahme/ Referenzaufnahme", "tsAbnahme", kImage}},
         {{4, "Prüfbericht Konstanzaufnahmen 2", "tsKonstanzBericht2", kDoc}},
         {{20, "2. Patientenaufnahme", "tsPat2", kPat2D}}},
        // DVT: the volume keeps the patient tab name, its 2D image the guideline tab.
        {kKeyDVT,
         {Defect(19, 1, 3, 0), Defect(23, 2, 3, 0), Defect(12, 3, 3, 0), Defect(6, 4, 3, 0), Defect(13, 5, 3, 0)},
         {{12, "Abnahme Homogen", "tsAbnahmeHomogen", kImage}},
         {{13, "1. Konstanz Kontrast/ Mtf", "tsKonstanzKontrast1", kImage},
          {6, "Blendenüberprüfung und Dosismessung", "tsBlendDosis", kDoc}},
         {{23, "1. Primärdiagnostik", "tsS2K1", kPat2D}, {19, "1. Patientenaufnahme", "tsPat1", kPat3D}}},
        // Only the intraoral device's constancy image: the other rubrics stay without tabs.
        {kKeyIntraoral, {Defect(9, 1, 3, 0)}, {}, {{9, "Konstanzaufnahme 2", "tsKonstanz2", kImage}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "device key " << c.key);
        // The entry owns the device and so has to outlive the containers of this pass. The defect
        // list must be set before BuildTestDevice(), which decides from it what the device
        // contains.
        auto entry = MakeEntry(c.key);
        entry->mangelliste = c.defects;
        entry->BuildTestDevice();
        ASSERT_TRUE(entry->TestDevice);
        TBRQTestDeviceClass* device = entry->TestDevice.get();
        const std::pair<Rubric, const std::vector<TabRow>*> rubrics[] = {
            {Rubric::Abnahme, &c.abnahme}, {Rubric::Konstanz, &c.konstanz}, {Rubric::Patient, &c.patient}};
        for (const auto& [rubric, expected] : rubrics) {
            auto container = Build(rubric, device);
            EXPECT_EQ(Rows(*container), *expected) << int(rubric);
            // A rubric without defects gives a container without tabs. It has no active page, so
            // callers must be ready for a null pointer.
            if (expected->empty()) {
                EXPECT_EQ(container->ActivePage(), nullptr);
            } else {
                EXPECT_EQ(container->ActiveSheetIndex(), 0);
                ASSERT_NE(container->ActivePage(), nullptr);
                EXPECT_EQ(container->ActivePage()->TestType(), expected->front().type);
            }
        }
    }
}

TEST_F(Containers, MissingImageChangeReachesTheFollowingPatientPages)
{
    struct Case {
        int key;
        int changed;
        std::vector<int> synced; // in the order the pages were told
    };
    // A change on a volume reaches its own guideline page and then the pairs after it, in turn.
    // For 20 on a DVT that is 24, then 21 and 25, then 22 and 26; for the last volume, 22, only 26
    // is left. A 2D device has no guideline pages, so 20 reaches just 21 and 22. Types that are no
    // volume, such as 23 or 8, reach nothing.
    const Case cases[] = {
        {kKeyDVT, 19, {23, 20, 24, 21, 25, 22, 26}},
        {kKeyDVT, 20, {24, 21, 25, 22, 26}},
        {kKeyDVT, 21, {25, 22, 26}},
        {kKeyDVT, 22, {26}},
        {kKeyDVT, 23, {}},
        {kKeyDVT, 8, {}},
        {kKey2D, 19, {20, 21, 22}},
        {kKey2D, 20, {21, 22}},
        {kKey2D, 22, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "device key " << c.key << ", type " << c.changed);
        std::vector<int> synced;
        TfrmBRQPatientImageTestCollection container(nullptr);
        // Must be set before SetRubric(), which creates the pages. The pages write into synced,
        // declared before the container and therefore destroyed after it.
        container.Factory = [&synced](TBRQTestClass*, QWidget* sheet) { return new SyncRecordingPage(sheet, &synced); };
        container.SetRubric(MakeDevice(c.key)->PatientRubrik);
        container.SyncMissingImageState(c.changed);
        EXPECT_EQ(synced, c.synced);
    }
}

TEST_F(Containers, PairedGuidelinePageOnlyForVolumesOfADVTDevice)
{
    TfrmBRQPatientImageTestCollection dvt(nullptr);
    dvt.SetRubric(MakeDevice(kKeyDVT)->PatientRubrik);
    // The partner of a volume is four types higher: 19 finds 23 and 22 finds 26.
    for (int type = 19; type <= 22; ++type) {
        TfrmBRQTestSub* paired = dvt.FindPairedS2KPage(type);
        ASSERT_NE(paired, nullptr) << type;
        EXPECT_EQ(paired->TestType(), type + 4);
    }
    // Just outside the range there is no partner, and a guideline page such as 23 has none of its
    // own: the lookup goes from volume to guideline page only.
    for (int type : {0, 18, 23, 26, 27})
        EXPECT_EQ(dvt.FindPairedS2KPage(type), nullptr) << type;

    TfrmBRQPatientImageTestCollection flat(nullptr);
    flat.SetRubric(MakeDevice(kKey2D)->PatientRubrik);
    // The same types exist on a 2D device, but as plain images without a guideline page, so the
    // lookup must give null and not some other page.
    for (int type = 19; type <= 22; ++type)
        EXPECT_EQ(flat.FindPairedS2KPage(type), nullptr) << type;
}

TEST_F(Containers, FrameForwardsTheMissingImageCommandToItsPatientContainer)
{
    std::vector<int> synced;
    // The lambda refers to the local list synced, so the shared factory is cleared right after
    // SetDevice() has built the pages. Left in place, it would be used by later tests when the
    // list is gone.
    TfrmBRQTestCollectionSub::DefaultPageFactory() = [&synced](TBRQTestClass*, QWidget* sheet) {
        return new SyncRecordingPage(sheet, &synced);
    };
    TfrmDeviceTest frame(nullptr);
    frame.SetDevice(MakeDevice(kKeyDVT));
    TfrmBRQTestCollectionSub::DefaultPageFactory() = nullptr;

    // The frame must hold the rubric's own classes behind its base pointers, because the
    // forwarding relies on the patient container's version of the call.
    ASSERT_NE(dynamic_cast<TfrmBRQAbnahmeTestCollection*>(frame.Abnahme), nullptr);
    ASSERT_NE(dynamic_cast<TfrmBRQDeviceKonstanzTestCollection*>(frame.Konstanz), nullptr);
    ASSERT_NE(dynamic_cast<TfrmBRQPatientImageTestCollection*>(frame.Patient), nullptr);
    // The registered kind wins over the rubric's own.
    EXPECT_NE(dynamic_cast<SyncRecordingPage*>(frame.Patient->Pages().front()), nullptr);

    // The same result as for type 21 in the table of the container test, so the frame passes the
    // type on unchanged.
    frame.SyncMissingImageState(21);
    EXPECT_EQ(synced, (std::vector<int>{25, 22, 26}));
}
