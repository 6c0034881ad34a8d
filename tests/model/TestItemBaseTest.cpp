/*
 * Checks the checklist items of a test device: which name, file, folder, message and modalities
 * belong to a test type, and how stored files and dates move an item's state. Lookups and parsers
 * are static and are called without a device. The other tests build a device through the fixture,
 * fetch an item by its type number, write files and side files below the temporary data folder and
 * then read State, Date and FilePath. A side file has to be stored before CheckTestDate or SetDate
 * runs, because both take the date from it. The state is set to a known value first, so that a
 * change by the check shows.
 */
#include "tests/model/TestModelFixture.h"

#include "model/TBRQTestRubrikSubClass.h"

using namespace testmodel;

namespace {

// Gives the tests that need a device and a data folder their own suite name. The table and parser
// tests use plain TEST, as they call static functions only.
class TestItemBase : public TestModelFixture {};

} // namespace

TEST(TestItemTables, TypeNamesAndFileNames)
{
    // The rows are samples, not the full table: 0 has the name "undef", while 27 and -1 lie
    // outside the known types and must give empty texts instead of failing.
    struct Row {
        int type;
        const char* name;
        const char* file;
    };
    const Row rows[] = {
        {0, "undef", "undef"},
        {1, "Abnahme/ Teiabnahmeprüfbericht", "AbnahmeXRAY.pdf"},
        {6, "Blendenüberprüfung und Dosismessung", "DosisBlenden.pdf"},
        {7, "Abnahme/ Referenzaufnahme", "Uraufnahme.dcm"},
        {13, "1. Konstanz Kontrast/ Mtf", "KonstanzKontrast1.dcm"},
        {18, "3. Konstanz Homogen", "KonstanzHomogen3.dcm"},
        {22, "4. Patientenaufnahme", "Patient4.dcm"},
        {23, "1. Primärdiagnostik", "S2K2D1.dcm"},
        {27, "", ""},
        {-1, "", ""},
    };
    for (const Row& row : rows) {
        // The literals hold umlauts as UTF-8, so they need fromUtf8; a Latin-1 conversion would
        // break "prüfbericht" into wrong characters. The type is streamed so that a failure inside
        // the loop names its row.
        EXPECT_EQ(TBRQTestClass::TestTypeName(row.type), QString::fromUtf8(row.name)) << row.type;
        EXPECT_EQ(TBRQTestClass::GetTypeName(row.type), QString::fromUtf8(row.name)) << row.type;
        EXPECT_EQ(TBRQTestClass::TestTypeFileName(row.type), QString::fromUtf8(row.file)) << row.type;
    }
}

TEST(TestItemTables, StateTexts)
{
    // State 37 still has a text and 38 has none, so the rows pin the upper end of the table as
    // well as a negative state.
    struct Row {
        int state;
        const char* text;
    };
    const Row rows[] = {
        {0, "Noch nicht durchgeführt"},
        {1, "Erfolgreich"},
        {4, "Dokument fehlt"},
        {7, "Es liegen mehr als 7 Tage zwischen Uraufnahme und Abnahmedokument"},
        {9, "Das Konstanzdokument wurde vor der Konstanzaufnahme erstellt"},
        {21, "Hinweis: Die Aufnahme ist älter als 3 Monate, kann aber verwendet werden."},
        {37, "Dosisflächenprodukt höher als 1000 mGycm²."},
        {38, ""},
        {-1, ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(TBRQTestClass::TestStateText(row.state), QString::fromUtf8(row.text)) << row.state;
}

// The message depends on state and item type, and the error flag is an output that is written on
// both outcomes. One variable is reused on purpose: state 1 must clear the true left by state 7,
// and state 20 must set it again.
TEST_F(TestItemBase, StateMessagesAndErrorFlags)
{
    TBRQTestDeviceClass* device = MakeDevice(kKeyDVT);
    const TBRQTestClass* type6 = device->FindTestByType(6);
    const TBRQTestClass* type12 = device->FindTestByType(12);
    const TBRQTestClass* type19 = device->FindTestByType(19);
    bool error = false;
    // State 19 asks for a missing date, and the wording follows the type: the check for type 6,
    // the first image for type 12, the patient image for type 19.
    EXPECT_EQ(type6->TestStateMessage(19, error), QStringLiteral("Bitte geben Sie das Datum der Prüfung ein."));
    EXPECT_TRUE(error);
    EXPECT_EQ(type12->TestStateMessage(19, error), QStringLiteral("Bitte geben Sie das Aufnahmedatum der Uraufnahme ein."));
    EXPECT_EQ(type19->TestStateMessage(19, error),
              QStringLiteral("Bitte geben Sie das Aufnahmedatum der Patientenaufnahme ein."));
    // For the same state 9 TestStateText speaks of the "Konstanzaufnahme", but type 6 gets
    // "Konstanzprüfung" here plus a second line, so the two texts cannot be swapped for one
    // another.
    EXPECT_EQ(type6->TestStateMessage(9, error),
              QStringLiteral("Das Konstanzdokument wurde vor der Konstanzprüfung erstellt.\nBitte prüfen Sie die Datumsangaben."));
    EXPECT_TRUE(error);
    EXPECT_EQ(type6->TestStateMessage(7, error),
              QStringLiteral("Es liegen mehr als 7 Tage zwischen Uraufnahme und Abnahmedokument.\nBitte prüfen Sie die Datumsangaben."));
    EXPECT_EQ(type6->TestStateMessage(1, error), QStringLiteral("Erfolgreich.\nSie können auf Weiter klicken."));
    EXPECT_FALSE(error);
    EXPECT_EQ(type6->TestStateMessage(20, error),
              QStringLiteral("Bitte geben Sie ein Dateidatum ein, dass nicht in der Zukunft liegt."));
    EXPECT_TRUE(error);
    // Only the start is compared. QString counts "ä" as one character, which makes the expected
    // text exactly 21 long. This request is no error, unlike the missing date of state 19.
    EXPECT_EQ(type6->TestStateMessage(27, error).left(21), QStringLiteral("Bitte wählen Sie eine"));
    EXPECT_FALSE(error);
    // Set to true beforehand, so the check below proves that an unknown state also writes the flag
    // and doesn't just leave it alone.
    error = true;
    EXPECT_EQ(type6->TestStateMessage(40, error), QString());
    EXPECT_FALSE(error);
}

TEST(TestItemTables, TypeGroups)
{
    // Runs one step past both ends of the types 0 to 26, so -1 and 27 must belong to no group.
    // Groups may overlap: 12 is both an "Abnahme" and a 3D type, and 13 is in the "Konstanz",
    // image and 3D groups at once. Type 6 is in the "Konstanz" group but is not an image.
    for (int t = -1; t <= 27; ++t) {
        EXPECT_EQ(TBRQTestClass::IsAbnahmeRubrikType(t), t == 1 || t == 2 || t == 7 || t == 11 || t == 12) << t;
        EXPECT_EQ(TBRQTestClass::IsKonstanzRubrikType(t), (t >= 3 && t <= 6) || (t >= 8 && t <= 10) || (t >= 13 && t <= 18)) << t;
        EXPECT_EQ(TBRQTestClass::IsKonstanzImageType(t), (t >= 8 && t <= 10) || (t >= 13 && t <= 18)) << t;
        EXPECT_EQ(TBRQTestClass::Is3DImageType(t), t >= 11 && t <= 18) << t;
        EXPECT_EQ(TBRQTestClass::IsS2KImageType(t), t >= 23 && t <= 26) << t;
        EXPECT_EQ(TBRQTestClass::IsMonitorOrKonstanzReportType(t), t >= 2 && t <= 5) << t;
    }
    // Columns are the asked type, its contrast type and its homogeneity type. Types 11 to 18 form
    // pairs of an odd contrast type and the even type after it, and both halves give the same
    // pair: 15 and 16 both lead to 15 and 16. Types outside the pairs give 0.
    const int kontrast[][3] = {{11, 11, 12}, {12, 11, 12}, {13, 13, 14}, {14, 13, 14}, {15, 15, 16},
                               {16, 15, 16}, {17, 17, 18}, {18, 17, 18}, {10, 0, 0}, {19, 0, 0}};
    for (const auto& row : kontrast) {
        EXPECT_EQ(TBRQTestClass::GetKontrastType(row[0]), row[1]);
        EXPECT_EQ(TBRQTestClass::GetHomogenType(row[0]), row[2]);
    }
    // The state can't be computed from the type by a fixed offset: the contrast types 13, 15, 17
    // take states 13 to 15, and the homogeneity types 14, 16, 18 follow with 16 to 18.
    const int used[][2] = {{8, 10}, {9, 11}, {10, 12}, {13, 13}, {15, 14}, {17, 15}, {14, 16}, {16, 17}, {18, 18}};
    for (const auto& row : used)
        EXPECT_EQ(TBRQTestClass::DateUsedState(row[0]), row[1]);
}

TEST_F(TestItemBase, PathsFollowTheDeviceFolderAndTheDefectFolder)
{
    // The expected paths are built from the default entry: cycle "Z1", "K" with number 3, device
    // "G1". A change in MakeEntry must be carried over to DeviceFolder().
    TBRQTestDeviceClass* device = MakeDevice(kKey2D);
    TBRQTestClass* item = device->FindTestByType(8);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->FilePath, DeviceFolder() + QStringLiteral("/Konstanz/Konstanz1.dcm"));
    // Constructing the items created their folders.
    for (const char* group : {"Doku", "Konstanz", "Patient"})
        EXPECT_TRUE(QFileInfo(DeviceFolder() + QLatin1Char('/') + QLatin1String(group)).isDir()) << group;

    // Status 3 and 5 move the item into "mangel/<id>" below its group folder; 0, 1, 2 and 4 bring
    // it back to the regular path. ApplyDefect recomputes FilePath each time and, as checked
    // below, the defect folder exists afterwards.
    BRQClient::_BRQ_MAENGEL_STRUCT defect;
    defect.id = 42;
    defect.status = 3;
    item->ApplyDefect(defect);
    EXPECT_EQ(item->FilePath, DeviceFolder() + QStringLiteral("/Konstanz/mangel/42/Konstanz1.dcm"));
    EXPECT_TRUE(QFileInfo(DeviceFolder() + QStringLiteral("/Konstanz/mangel/42")).isDir());
    // The second argument true asks for the regular path and leaves the defect out, even while
    // FilePath itself points into the defect folder.
    EXPECT_EQ(item->GetTestFilePath(8, true), DeviceFolder() + QStringLiteral("/Konstanz/Konstanz1.dcm"));
    // The defect part comes from the item's own record, whichever type is asked.
    EXPECT_EQ(item->GetTestFilePath(1, false), DeviceFolder() + QStringLiteral("/Doku/mangel/42/AbnahmeXRAY.pdf"));

    defect.status = 5;
    item->ApplyDefect(defect);
    EXPECT_EQ(item->FilePath, DeviceFolder() + QStringLiteral("/Konstanz/mangel/42/Konstanz1.dcm"));
    // No reset is needed between the statuses. The first one, 0, already has to undo the defect
    // path left by status 5.
    for (int status : {0, 1, 2, 4}) {
        defect.status = status;
        item->ApplyDefect(defect);
        EXPECT_EQ(item->FilePath, DeviceFolder() + QStringLiteral("/Konstanz/Konstanz1.dcm")) << status;
    }
    // A type without folder and file name leaves just the device folder and a slash, not an empty
    // string. Empty is kept for a device folder that can't be used, as the next test shows.
    EXPECT_EQ(item->GetTestFilePath(27, false), DeviceFolder() + QStringLiteral("/"));
    // The thumbnail lies in a folder named like the file without its extension: "Konstanz1.dcm"
    // becomes "Konstanz1/thumb.tmb".
    EXPECT_EQ(item->GetVolumeThumbnailPath(), DeviceFolder() + QStringLiteral("/Konstanz/Konstanz1/thumb.tmb"));
}

TEST_F(TestItemBase, UnusableDeviceFolderGivesEmptyPaths)
{
    // With ".." as device id the folder would be "Z1/K3/..", which is "Z1" itself and outside the
    // device's own level. Such an id must give empty paths.
    auto entry = MakeEntry(kKey2D, QStringLiteral(".."));
    TBRQTestDeviceClass* device = MakeDevice(*entry);
    TBRQTestClass* item = device->FindTestByType(8);
    EXPECT_TRUE(item->FilePath.isEmpty());
    EXPECT_TRUE(item->GetTestFilePath(1, true).isEmpty());
    EXPECT_FALSE(item->Check());
    EXPECT_EQ(item->State, tsReferenceImageMissing);
    // Neither building the device nor Check() may have created a folder, so the data folder has to
    // be empty still.
    EXPECT_EQ(QDir(m_dataDir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

TEST_F(TestItemBase, CaptionShowsTheDefectTextOnlyWhileTheDefectIsFound)
{
    // The status decides on its own for caption and path: at 5 the caption is back to the
    // description, although the previous path test shows that files still go to the defect folder.
    TBRQTestClass* item = MakeDevice(kKey2D)->FindTestByType(7);
    BRQClient::_BRQ_MAENGEL_STRUCT defect;
    defect.id = 1;
    defect.mangel_text = QStringLiteral("Blende fehlt");
    defect.status = 3;
    item->ApplyDefect(defect);
    EXPECT_EQ(item->GetCaption(), QStringLiteral("Blende fehlt"));
    defect.status = 5;
    item->ApplyDefect(defect);
    EXPECT_EQ(item->GetCaption(), item->Description);
}

// The date rule on patient images: whole day numbers between the image date
// and today, also across the change to and from summer time.
TEST_F(TestItemBase, DateRuleAgesPatientImagesByWholeDays)
{
    // The limits lie between 100 and 101 days for the hint and between 180 and 181 days for the
    // full state. A state of 0 is the value set before the check, so the image passed.
    struct Row {
        TDateTime now;
        TDateTime date;
        int state;
    };
    // The times of day 00:05 and 23:59 show that only whole dates count: on 3 February 2026 the 26
    // October is 100 days back at five past midnight, and the 25 October is 101 days back a minute
    // before the next day.
    const Row rows[] = {
        {EncodeDateTime(2025, 7, 8, 10, 30), Day(2025, 3, 30), 0},           // 100 days, across the spring change
        {EncodeDateTime(2025, 7, 8, 10, 30), Day(2025, 3, 29), tsOlderThan3MonthsHint}, // 101
        {EncodeDateTime(2025, 7, 8, 10, 30), Day(2025, 1, 9), tsOlderThan3MonthsHint},  // 180
        {EncodeDateTime(2025, 7, 8, 10, 30), Day(2025, 1, 8), tsOlderThan3Months},      // 181
        {EncodeDateTime(2026, 2, 3, 0, 5), Day(2025, 10, 26), 0},            // 100 days, across the autumn change
        {EncodeDateTime(2026, 2, 3, 23, 59), Day(2025, 10, 25), tsOlderThan3MonthsHint}, // 101
        {EncodeDateTime(2025, 7, 8, 10, 30), Day(2025, 7, 8), 0},            // today
        {EncodeDateTime(2025, 7, 8, 10, 30), Day(2025, 7, 9), tsFutureDate}, // tomorrow
    };
    TBRQTestDeviceClass* device = MakeDevice(kKey2D);
    TBRQTestClass* item = device->FindTestByType(19);
    for (const Row& row : rows) {
        // The clock is set before the check because the age is measured from it. Store replaces
        // the side file of the previous row, and SetState removes that row's result.
        m_clock.Set(row.now);
        Store(item, row.date);
        item->SetState(0);
        item->CheckTestDate();
        EXPECT_EQ(item->State, row.state) << FormatDateTime(QStringLiteral("yyyy-MM-dd"), row.date).toStdString();
        // Date was never assigned here; it must have been read from the side file by the check.
        EXPECT_EQ(item->Date, row.date);
    }
    // A constancy image a year old is not aged by this rule.
    TBRQTestClass* konstanz = device->FindTestByType(8);
    // The clock still stands at the last row, 8 July 2025, so this image is exactly one year old.
    // A patient image of that age would get tsOlderThan3Months.
    Store(konstanz, Day(2024, 7, 8));
    konstanz->SetState(1);
    konstanz->CheckTestDate();
    EXPECT_EQ(konstanz->State, 1);
}

TEST_F(TestItemBase, DateRuleChecksPresenceDateAndFuture)
{
    TBRQTestDeviceClass* device = MakeDevice(kKey2D);
    TBRQTestClass* item = device->FindTestByType(3);
    // Starts from a state other than the expected one, so that the change to tsNotDone is the work
    // of the check.
    item->SetState(5);
    item->CheckTestDate();
    EXPECT_EQ(item->State, tsNotDone); // nothing stored

    StoreFileOnly(item);
    // TDateTime counts in days, so 1.0 / 24 is one hour: 11:30 against a clock at 10:30. The limit
    // is the present moment and not the end of the day. SetDate runs the check itself, as State
    // changes without another call.
    item->SetDate(Now() + 1.0 / 24);
    EXPECT_EQ(item->State, tsFutureDate); // later today than now
    // Removes the future state first; otherwise the next check couldn't tell a passed date from a
    // leftover.
    item->SetState(1);
    item->SetDate(Today());
    EXPECT_EQ(item->State, 1); // today at midnight is not in the future

    // A side file without "imagedate" sets the date to 0.
    ASSERT_TRUE(WriteBytes(SidecarJson::PathFor(item->FilePath), "{\"typ\":3,\"importsourcefilename\":\"x.pdf\"}"));
    // Presence is judged before the date: the file stored above exists, so the result is tsNoDate
    // and not tsNotDone. The source file name is still taken over from the same side file.
    item->CheckTestDate();
    EXPECT_EQ(item->Date, 0);
    EXPECT_EQ(item->State, tsNoDate);
    EXPECT_EQ(item->SourceFileName, QStringLiteral("x.pdf"));

    // SetDate ends with the side file's date.
    SidecarJson::Content content = Common(item, Day(2025, 6, 1));
    content.importsourcefilename = QStringLiteral("y.pdf");
    Store(item, content);
    // The 5 June given here loses against the 1 June in the side file. To change a stored date for
    // good, the side file has to be written.
    item->SetDate(Day(2025, 6, 5));
    EXPECT_EQ(item->Date, Day(2025, 6, 1));

    // An unreadable side file leaves date and source file name as they were.
    ASSERT_TRUE(WriteBytes(SidecarJson::PathFor(item->FilePath), "not json"));
    // Now the 5 June stays, since there is no readable date to replace it, and "y.pdf" is still
    // the name read in the step before.
    item->SetDate(Day(2025, 6, 5));
    EXPECT_EQ(item->Date, Day(2025, 6, 5));
    EXPECT_EQ(item->SourceFileName, QStringLiteral("y.pdf"));
}

// Only type 19 on the DVT device counts as present by its folder. Type 23 on the same device, and
// type 19 on a 2D device, need the file itself; a folder of the same name doesn't help them.
TEST_F(TestItemBase, VolumePresenceIsItsFolder)
{
    TBRQTestDeviceClass* dvt = MakeDevice(kKeyDVT);
    TBRQTestClass* volume = dvt->FindTestByType(19);
    Store(volume, Day(2025, 7, 1)); // creates the folder "Patient1", no "Patient1.dcm"
    EXPECT_FALSE(QFileInfo::exists(volume->FilePath));
    volume->SetState(1);
    volume->CheckTestDate();
    EXPECT_EQ(volume->State, 1);

    TBRQTestClass* guideline = dvt->FindTestByType(23);
    ASSERT_TRUE(QDir().mkpath(TBRQTestClass::WithoutExtension(guideline->FilePath)));
    // The last argument leaves the file out, so just the folder made above and a side file exist.
    Store(guideline, Common(guideline, Day(2025, 7, 1)), false);
    guideline->CheckTestDate();
    EXPECT_EQ(guideline->State, tsNotDone); // needs "S2K2D1.dcm"

    auto entry = MakeEntry(kKey2D, QStringLiteral("G2"));
    TBRQTestClass* image2d = MakeDevice(*entry)->FindTestByType(19);
    ASSERT_TRUE(QDir().mkpath(TBRQTestClass::WithoutExtension(image2d->FilePath)));
    Store(image2d, Common(image2d, Day(2025, 7, 1)), false);
    image2d->CheckTestDate();
    EXPECT_EQ(image2d->State, tsNotDone);
}

TEST_F(TestItemBase, SiblingStampsNameTheOtherTwoTestsOfTheGroup)
{
    // Tests come in groups of three, and an item reports the other two in ascending type order.
    // For 15 that is 13 and then 17.
    TBRQTestDeviceClass* dvt = MakeDevice(kKeyDVT);
    TBRQTestClass* item = dvt->FindTestByType(15);
    Store(dvt->FindTestByType(13), Day(2025, 6, 2));
    _BRQ_FILE_TIME_STAMP first;
    _BRQ_FILE_TIME_STAMP second;
    item->GetSiblingStamps(first, second, true);
    EXPECT_EQ(first.testtyp, 13);
    EXPECT_EQ(first.path, DeviceFolder() + QStringLiteral("/Konstanz/KonstanzKontrast1.dcm"));
    EXPECT_EQ(first.date, Day(2025, 6, 2));
    EXPECT_EQ(second.testtyp, 17);
    EXPECT_EQ(second.path, DeviceFolder() + QStringLiteral("/Konstanz/KonstanzKontrast3.dcm"));
    // A sibling without stored data still gets its type and path; only its date is 0.
    EXPECT_EQ(second.date, 0);
    EXPECT_EQ(TBRQTestClass::TestTypeName(first.testtyp), QStringLiteral("1. Konstanz Kontrast/ Mtf"));
    EXPECT_EQ(TBRQTestClass::TestTypeName(second.testtyp), QStringLiteral("3. Konstanz Kontrast/ Mtf"));
    EXPECT_EQ(item->Date, 0); // the item itself is untouched

    const int pairs[][3] = {{3, 4, 5}, {4, 3, 5}, {5, 3, 4}, {8, 9, 10}, {9, 8, 10}, {10, 8, 9},
                            {14, 16, 18}, {16, 14, 18}, {18, 14, 16}, {13, 15, 17}, {17, 13, 15}};
    auto entry = MakeEntry(kKey2D, QStringLiteral("G2"));
    TBRQTestDeviceClass* device2d = MakeDevice(*entry);
    for (const auto& row : pairs) {
        // The types are spread over two kinds of device, so the DVT checklist is asked first and
        // the 2D one if it has no such item. A type added to the table must exist in one of them,
        // or owner is null.
        TBRQTestClass* owner = dvt->FindTestByType(row[0]) ? dvt->FindTestByType(row[0]) : device2d->FindTestByType(row[0]);
        _BRQ_FILE_TIME_STAMP a;
        _BRQ_FILE_TIME_STAMP b;
        owner->GetSiblingStamps(a, b, false);
        EXPECT_EQ(a.testtyp, row[1]) << row[0];
        EXPECT_EQ(b.testtyp, row[2]) << row[0];
    }
    // Type 11 has no group of three. Its call must leave both stamps as they came in, so callers
    // see their own earlier values and not cleared ones.
    _BRQ_FILE_TIME_STAMP untouched;
    untouched.path = QStringLiteral("keep");
    _BRQ_FILE_TIME_STAMP other;
    dvt->FindTestByType(11)->GetSiblingStamps(untouched, other, false);
    EXPECT_EQ(untouched.path, QStringLiteral("keep"));
    EXPECT_EQ(other.testtyp, 0);
}

TEST(TestItemParsing, CompactDateTime)
{
    // Two lengths are read here: 17 digits down to the milliseconds and 8 digits for a plain date
    // at midnight. Month 13, a bare year and an empty text give 0, the same value that stands for
    // "no date" in an item.
    EXPECT_EQ(TBRQTestClass::ParseCompactDateTime(QStringLiteral("20240131235959123")),
              EncodeDateTime(2024, 1, 31, 23, 59, 59, 123));
    EXPECT_EQ(TBRQTestClass::ParseCompactDateTime(QStringLiteral("20240131")), EncodeDate(2024, 1, 31));
    EXPECT_EQ(TBRQTestClass::ParseCompactDateTime(QStringLiteral("20241331")), 0);
    EXPECT_EQ(TBRQTestClass::ParseCompactDateTime(QStringLiteral("2024")), 0);
    EXPECT_EQ(TBRQTestClass::ParseCompactDateTime(QString()), 0);
}

TEST(TestItemParsing, DecimalTextIsAPlainDecimalWithPointOrComma)
{
    struct Row {
        const char* text;
        double value; // -1: the default
    };
    // One separator is allowed, point or comma, and outer blanks are ignored. "1.234,5" has both
    // and falls back to the default, so thousands separators are not guessed. Words such as "nan"
    // and the forms "0x10" and "1e3" are refused too, although common number parsers take some of
    // them.
    const Row rows[] = {
        {"12.5", 12.5}, {"12,5", 12.5}, {"0,0", 0}, {"500", 500}, {" 7 ", 7}, {"-3,5", -3.5},
        {"1.234,5", -1}, {"abc", -1}, {"", -1}, {"nan", -1}, {"inf", -1}, {"0x10", -1},
        {"1e3", -1}, {"12,5%", -1}, {",", -1},
    };
    for (const Row& row : rows)
        EXPECT_DOUBLE_EQ(TBRQTestClass::ParseDecimalText(QString::fromUtf8(row.text), -1), row.value) << row.text;
}

TEST_F(TestItemBase, CheckModalityAsksTheDevice)
{
    struct Row {
        int key;
        int type;
        const char* modality;
        bool expected;
        const char* list;
    };
    // The same type accepts different values by device: type 19 takes "CT" on DVT but only "IO" or
    // "CR" on the intraoral device. Where the list stays empty, as for type 13, "XX" passes. The
    // comparison is case sensitive, so "px" fails.
    const Row rows[] = {
        {kKeyDVT, 13, "XX", true, ""},
        {kKeyDVT, 19, "CT", true, "CT,PT,MR"},
        {kKeyDVT, 19, "PX", false, "CT,PT,MR"},
        {kKeyDVT, 23, "IO", true, "PX,CR,DX,IO"},
        {kKeyIntraoral, 8, "IO", true, "IO,CR"},
        {kKeyIntraoral, 19, "PX", false, "IO,CR"},
        {kKey2D, 7, "DX", true, "PX,CR,DX"},
        {kKey2D, 7, "px", false, "PX,CR,DX"},
    };
    for (const Row& row : rows) {
        auto entry = MakeEntry(row.key, QStringLiteral("M%1").arg(row.key));
        TBRQTestDeviceClass* device = MakeDevice(*entry);
        // Has to be new for every row: the call adds to the list, and entries already in it count
        // as allowed, as the last check of this test shows.
        QStringList list;
        EXPECT_EQ(device->FindTestByType(row.type)->CheckModality(QString::fromUtf8(row.modality), list), row.expected)
            << row.key << " " << row.type << " " << row.modality;
        EXPECT_EQ(list.join(QLatin1Char(',')), QString::fromUtf8(row.list));
    }
    // Entries that were in the list before count too.
    QStringList list {QStringLiteral("XA")};
    // "XA" is not among the values for type 7 on a 2D device. It passes only because the caller
    // put it into the list.
    EXPECT_TRUE(MakeDevice(kKey2D)->IsModalityExpected(7, QStringLiteral("XA"), list));
}

TEST_F(TestItemBase, CommonSideFileMembersComeFromTheItemAndItsEntryCopy)
{
    TBRQTestClass* item = MakeDevice(kKey2D)->FindTestByType(3);
    // Written straight to the member. SetDate would run the check and change the state, as no file
    // is stored for this item.
    item->Date = Day(2025, 6, 30);
    item->SourceFileName = QStringLiteral("Bericht.pdf");
    const SidecarJson::Content c = SidecarJson::CommonFor(*item);
    // The text is compared byte by byte, which fixes the member order and the closing line break.
    // Both ids come from the device's own copy, because the entry made inside MakeDevice is gone
    // by now.
    EXPECT_EQ(SidecarJson::Serialize(c),
              QByteArray("{\"typ\":3,\"praxisguid\":\"P-1\",\"geraetezyklusguid\":\"ZG-G1\",\"imagedate\":\"2025-06-30\","
                         "\"importsourcefilename\":\"Bericht.pdf\"}\r\n"));
}

TEST_F(TestItemBase, ItemKeepsTheFirstUploadDate)
{
    TBRQTestClass* item = MakeDevice(kKey2D)->FindTestByType(2);
    StoreFileOnly(item);
    // Written as raw text to get the same key in twice. The first value, 1 July 09:15, must win; a
    // parser that keeps the last one would report 2 July.
    ASSERT_TRUE(WriteBytes(SidecarJson::PathFor(item->FilePath),
                           "{\"typ\":2,\"imagedate\":\"2025-06-30\",\"upload_date\":\"2025-07-01T09:15:00.000\","
                           "\"upload_date\":\"2025-07-02T10:00:00.000\"}\r\n"));
    item->CheckTestDate();
    EXPECT_EQ(item->Date, Day(2025, 6, 30));
    EXPECT_EQ(item->UploadDate, EncodeDateTime(2025, 7, 1, 9, 15, 0));
}
