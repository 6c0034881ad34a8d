/*
 * Tests the document items of a device: the state Check leaves for a stored file and its JSON side
 * file, when the type 6 dose document is due, and how symbolic links in the data folder are
 * treated. A case builds a device from an entry, fetches an item by type number, puts files in
 * place and then compares the result of Check with State. The dose item depends on the type 1
 * report of the same device, so a test that needs a report stores it before asking the dose item.
 * Loops that build a device per row number the entries, so files stored for one row cannot satisfy
 * the next.
 */
#include "tests/model/TestModelFixture.h"

#include "model/TBRQDokuTestClass.h"

using namespace testmodel;

namespace {

class DokuTest : public TestModelFixture {
protected:
    // dynamic_cast turns both a missing item and an item of another class into null, so one null
    // assertion covers both.
    TBRQDokuTestClass* Doc(TBRQTestDeviceClass* device, int type)
    {
        return dynamic_cast<TBRQDokuTestClass*>(device->FindTestByType(type));
    }
};

// Compared as a whole, so the text must match character for character. It holds umlauts and has to
// go through QString::fromUtf8.
const char* const kNotYetNeeded =
    "Jährliche Blendenüberprüfung und Dosismessung nach DIN 6868-15 wird noch nicht benötigt";

} // namespace

TEST_F(DokuTest, ConstancyReportResultCodes)
{
    TBRQTestDeviceClass* device = MakeDevice(kKey2D);
    TBRQDokuTestClass* doc = Doc(device, 4);
    ASSERT_NE(doc, nullptr);

    // Nothing is stored yet, which gives the starting state the rows below move away from.
    EXPECT_FALSE(doc->Check());
    EXPECT_EQ(doc->State, tsDocumentMissing);

    struct Row {
        QByteArray sidecar; // empty: none
        bool passes;
        int state;
    };
    // All rows share one document. A time part counts: 23:00 on the current day is already in the
    // future, while the bare date of that day passes.
    const Row rows[] = {
        {"{\"imagedate\":\"2025-07-08\"}", true, tsPassed},           // today
        {"{\"imagedate\":\"2025-07-09\"}", false, tsFutureDate},      // tomorrow
        {"{\"imagedate\":\"2025-07-08T23:00:00\"}", false, tsFutureDate}, // later today
        {"{\"typ\":4}", false, tsNoDate},                             // no "imagedate"
        {"{\"imagedate\":\"1899-12-30\"}", false, tsNoDate},          // day 0 means no date
        {"{\"imagedate\":null}", false, tsNoDate},
        {"{\"imagedate\":\"2025-7-8\"}", false, tsNoDate},            // not by positions
        {"", false, tsNoDate},                                        // no side file
    };
    // The document itself is stored once; only the side file changes per row, so a different state
    // can come from nothing else.
    StoreFileOnly(doc);
    for (const Row& row : rows) {
        // The last row writes no side file, so without this removal it would read the one left by
        // the row before.
        QFile::remove(SidecarJson::PathFor(doc->FilePath));
        if (!row.sidecar.isEmpty())
            ASSERT_TRUE(WriteBytes(SidecarJson::PathFor(doc->FilePath), row.sidecar));
        // Clears the date taken over from the previous row, so a row without a usable date cannot
        // lean on it.
        doc->Date = 0;
        EXPECT_EQ(doc->Check(), row.passes) << row.sidecar.toStdString();
        EXPECT_EQ(doc->State, row.state) << row.sidecar.toStdString();
    }
}

// An exempt item passes although no document is stored. The state set by hand shows whether Check
// returned early or went on and wrote its own result.
TEST_F(DokuTest, ExemptRubricsPassWithoutTouchingTheState)
{
    struct Row {
        const char* u;
        const char* d;
        int type;
        bool exempt;
    };
    // The u field covers types 1 and 2, the d field types 3 and 5; the last two rows cross them
    // and are not exempt. The text is compared whole and untrimmed: "1" counts, " 1" and "12" do
    // not.
    const Row rows[] = {
        {"g", "", 1, true}, {"G", "", 2, true}, {"1", "", 1, true}, {"2", "", 2, true},
        {" 1", "", 1, false}, {"", "", 1, false}, {"12", "", 1, false}, {"ja", "", 1, false},
        {"", "g", 3, true}, {"", "1", 5, true}, {"g", "", 3, false}, {"", "g", 1, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        auto entry = MakeEntry(kKey2D, QStringLiteral("E%1").arg(n++));
        entry->ohnepruefunginfou = QString::fromUtf8(row.u);
        entry->ohnepruefunginfod = QString::fromUtf8(row.d);
        TBRQTestDeviceClass* device = MakeDevice(*entry);
        TBRQDokuTestClass* doc = Doc(device, row.type);
        doc->SetState(7);
        EXPECT_EQ(doc->Check(), row.exempt) << row.u << "|" << row.d << " " << row.type;
        EXPECT_EQ(doc->State, row.exempt ? 7 : tsDocumentMissing) << row.u << "|" << row.d << " " << row.type;
    }
}

// No dose document is stored here, so the age of the acceptance report alone decides whether Check
// passes.
TEST_F(DokuTest, YearlyDoseDocumentIsDueFrom13Months)
{
    struct Row {
        int reportAgeDays; // -1: no acceptance report, -2: report without side file
        bool due;
    };
    // Counted back from 2025-07-08, 395 days is 2024-06-08, exactly 13 months and not yet due; 396
    // days is 2024-06-07 and due. A report that is absent or has no date also makes the dose
    // document due.
    const Row rows[] = {{-1, true}, {-2, true}, {0, false}, {395, false}, {396, true}, {800, true}};
    int n = 0;
    for (const Row& row : rows) {
        auto entry = MakeEntry(kKeyDVT, QStringLiteral("D%1").arg(n++));
        TBRQTestDeviceClass* device = MakeDevice(*entry);
        TBRQDokuTestClass* report = Doc(device, 1);
        TBRQDokuTestClass* dose = Doc(device, 6);
        if (row.reportAgeDays == -2)
            StoreFileOnly(report);
        else if (row.reportAgeDays >= 0)
            Store(report, Today() - row.reportAgeDays);
        EXPECT_EQ(dose->IsDosisBlendenDue(), row.due) << row.reportAgeDays;

        const QString sidecar = SidecarJson::PathFor(dose->FilePath);
        // Kept from before Check, because Check replaces the description when the document is not
        // yet needed.
        const QString description = dose->Description;
        // Passing here means "not needed yet", not "document found".
        EXPECT_EQ(dose->Check(), !row.due) << row.reportAgeDays;
        if (row.due) {
            EXPECT_EQ(dose->State, tsDocumentMissing);
            EXPECT_EQ(dose->Description, description);
            EXPECT_FALSE(QFileInfo::exists(sidecar));
        } else {
            EXPECT_EQ(dose->State, tsPassed);
            EXPECT_EQ(dose->Description, QString::fromUtf8(kNotYetNeeded));
            // The empty side file lets the device folder count as complete.
            EXPECT_TRUE(QFileInfo::exists(sidecar));
            EXPECT_EQ(QFileInfo(sidecar).size(), 0);
        }
    }
}

TEST_F(DokuTest, StoredDoseDocument)
{
    struct Row {
        bool due;
        bool dated;
        int state;
    };
    // Only a due document without a date fails. When it is not due, the undated file passes
    // through the exemption, just as no file at all would.
    const Row rows[] = {{true, true, tsPassed}, {false, true, tsPassed}, {true, false, tsNoDate}, {false, false, tsPassed}};
    int n = 0;
    for (const Row& row : rows) {
        auto entry = MakeEntry(kKeyDVT, QStringLiteral("S%1").arg(n++));
        TBRQTestDeviceClass* device = MakeDevice(*entry);
        // 400 days lies past the 395-day limit of the test above, 30 days well inside it.
        Store(Doc(device, 1), Today() - (row.due ? 400 : 30));
        TBRQDokuTestClass* dose = Doc(device, 6);
        if (row.dated)
            Store(dose, Today() - 2);
        else
            StoreFileOnly(dose);
        EXPECT_EQ(dose->Check(), row.state == tsPassed);
        EXPECT_EQ(dose->State, row.state);
        // A dated document is judged on its own and keeps its description, even when it is not
        // due; only the fourth row gets the replacement text.
        EXPECT_EQ(dose->Description == QString::fromUtf8(kNotYetNeeded), !row.due && !row.dated);
        if (!row.dated)
            EXPECT_FALSE(QFileInfo::exists(SidecarJson::PathFor(dose->FilePath))); // nothing written here
    }
}

// The report is stored before the defect is applied, so it lies at the path the item had without a
// defect. Were it not found there, the answer would be "due", as for an absent report.
TEST_F(DokuTest, DueTestReadsTheFirstSubmissionInACorrectionCase)
{
    TBRQTestDeviceClass* device = MakeDevice(kKeyDVT);
    TBRQDokuTestClass* report = Doc(device, 1);
    Store(report, Today() - 30); // regular folder, recent: not due
    BRQClient::_BRQ_MAENGEL_STRUCT defect;
    defect.id = 9;
    defect.status = 3;
    report->ApplyDefect(defect);
    Doc(device, 6)->ApplyDefect(defect);
    EXPECT_FALSE(Doc(device, 6)->IsDosisBlendenDue());
}

TEST_F(DokuTest, LinkedFoldersInsideTheDataFolderAreNeverFollowed)
{
    // The group folder or the device folder itself points elsewhere on the disk.
    const struct {
        const char* geraetid;
        const char* link; // below the data folder
    } rows[] = {{"L1", "Z1/K3/L1/Doku"}, {"L2", "Z1/K3/L2"}};
    for (const auto& row : rows) {
        QTemporaryDir outside;
        ASSERT_TRUE(outside.isValid());
        const QString link = m_dataDir + QLatin1Char('/') + QLatin1String(row.link);
        // QFile::link creates no parent folders. For L1 this makes a real device folder whose Doku
        // entry is the link; for L2 the device folder itself is the link.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(link).absolutePath()));
        ASSERT_TRUE(QFile::link(outside.path(), link));

        auto entry = MakeEntry(kKeyDVT, QLatin1String(row.geraetid));
        TBRQTestDeviceClass* device = MakeDevice(*entry);
        TBRQDokuTestClass* dose = Doc(device, 6);
        ASSERT_NE(dose, nullptr);
        // An empty path leaves the item without a place to read from or write to.
        EXPECT_TRUE(dose->FilePath.isEmpty()) << row.link;
        EXPECT_FALSE(Doc(device, 1)->Check()) << row.link;
        EXPECT_EQ(Doc(device, 1)->State, tsDocumentMissing) << row.link;
        // Hidden entries count too, so even a marker file written through the link would be
        // noticed.
        EXPECT_TRUE(QDir(outside.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) << row.link;
        // The link must also survive, not be replaced by a real folder.
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << row.link;
    }
}
