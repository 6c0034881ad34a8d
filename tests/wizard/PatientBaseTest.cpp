/*
 * Checks the tooth code tables, the patient tags of a DICOM list and the 2D patient pages that use
 * them. The first half feeds literal tables to the ToothCodes and PatientTags functions and needs
 * no fixture. The second half binds pages to a device made by the fixture; a click or a keystroke
 * changes the page and the shared patient rubric and posts a command. Nothing here delivers that
 * command to the other pages, so Mirror plays the container's part and has to run after a change
 * before the following pages are looked at. What was stored is read back from the sidecar files on
 * disk.
 */
#include "imaging/io/DicomTagList.h"
#include "wizard/PatientTags.h"
#include "wizard/ToothCodes.h"

#include <gtest/gtest.h>

namespace {

struct ToothCase {
    const char* tooth;
    // Expected code; empty where the text names no single known tooth.
    const char* code;
};

} // namespace

TEST(ToothCodes, ToothTextsGiveTheirCodes)
{
    // Two digits are looked up as quadrant and tooth. The bitewing texts ignore case and share one
    // code with or without a side letter, so the code alone cannot give the side back. Three
    // characters give a region code chosen by the first one: 101 and 202 end at T-540ED, 301 and
    // 402 at T-540EE. A list such as 11;12, one digit or four digits give an empty code.
    const ToothCase cases[] = {
        {"18", "T-54210"}, {"11", "T-54280"}, {"21", "T-54290"}, {"38", "T-54370"}, {"41", "T-54450"},
        {"48", "T-54520"}, {"16", "T-54230"}, {"45", "T-54490"}, {"51", "T-54610"}, {"65", "T-54700"},
        {"71", "T-54760"}, {"85", "T-54750"}, {"BWR", "T-D1217"}, {"bf", "T-D1217"}, {"Bw", "T-D1217"},
        {"bwl", "T-D1217"}, {"101", "T-540ED"}, {"202", "T-540ED"}, {"301", "T-540EE"}, {"402", "T-540EE"},
        {"103", "T-54160"}, {"2ab", "T-54160"}, {"355", "T-54170"}, {"x12", "T-54170"}, {"11;12", ""},
        {"99", ""}, {"", ""}, {"1", ""}, {"1234", ""},
    };
    for (const ToothCase& c : cases)
        EXPECT_EQ(ToothCodes::ToothToSnomed(QString::fromUtf8(c.tooth)), QString::fromUtf8(c.code)) << c.tooth;
}

TEST(ToothCodes, CodesGiveTheirToothTexts)
{
    // One lookup from code to text. The laterality only matters for codes that have no side of
    // their own, so tooth 21 stays 21 although R is passed.
    struct Case {
        const char* code;
        const char* laterality;
        const char* tooth;
    };
    // Codes match in either case, and so do the letters L and R. The bitewing takes the letter
    // directly (BWL), the jaws take it after a space (Maxilla L), and another letter such as X is
    // dropped. T-540ED comes from several texts in the test above and gives an empty text here.
    const Case cases[] = {
        {"T-54280", "", "11"},          {"t-54290", "R", "21"},     {"T-54750", "", "85"},
        {"T-D1217", "R", "BWR"},        {"t-d1217", "l", "BWL"},    {"T-D1217", "", "BW"},
        {"t-11170", "", "Maxilla"},     {"T-11170", "L", "Maxilla L"}, {"t-11180", "r", "Mandible R"},
        {"T-11180", "X", "Mandible"},   {"T-540ED", "", ""},        {"T-99999", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToothCodes::SnomedToTooth(QString::fromUtf8(c.code), QString::fromUtf8(c.laterality)),
                  QString::fromUtf8(c.tooth))
            << c.code << " " << c.laterality;
}

TEST(ToothCodes, EveryToothSurvivesTheRoundTrip)
{
    // Quadrants 1 to 4 hold eight teeth and quadrants 5 to 8 hold five, which makes 4 * 8 + 4 * 5
    // = 52 texts. Quadrant 5 with tooth 3 becomes 5 * 10 + 3 = 53.
    for (int quadrant = 1; quadrant <= 8; ++quadrant)
        for (int tooth = 1; tooth <= (quadrant <= 4 ? 8 : 5); ++tooth) {
            const QString text = QString::number(quadrant * 10 + tooth);
            const QString code = ToothCodes::ToothToSnomed(text);
            // Stops at the first tooth without a code, because the way back has nothing to start
            // from.
            ASSERT_FALSE(code.isEmpty()) << text.toStdString();
            // The code goes back in lower case, so each tooth also proves that the lookup ignores
            // case.
            EXPECT_EQ(ToothCodes::SnomedToTooth(code.toLower(), QString()), text);
        }
}

TEST(PatientTags, CleansTypedTextForDicom)
{
    // A backslash separates values in DICOM text; left as typed it would turn one value into two.
    EXPECT_EQ(PatientTags::CleanDicomText(QStringLiteral("A\\B")), QStringLiteral("A/B"));
    // Each control character becomes one space, so the length of the text does not change.
    EXPECT_EQ(PatientTags::CleanDicomText(QStringLiteral("a\tb\nc\rd")), QStringLiteral("a b c d"));
    // 0x85 lies in the second range of control characters, above plain ASCII. The ü behind it has
    // to survive, so a simple cut at 127 would be wrong.
    EXPECT_EQ(PatientTags::CleanDicomText(QString(QChar(0x85)) + QStringLiteral("ü")), QStringLiteral(" ü"));
}

TEST(PatientTags, SplitsPersonNames)
{
    struct Case {
        const char* name;
        const char* family;
        const char* given;
    };
    // The first caret parts family and given name, and later carets are removed without a space,
    // which gives JürgenDr. Without a caret only the family name is set. A leading caret sets the
    // family name to empty, while an empty name sets neither part.
    const Case cases[] = {
        {"Groß^Jürgen", "Groß", "Jürgen"},
        {"Groß^Jürgen^Dr^", "Groß", "JürgenDr"},
        {"Groß", "Groß", "old"},
        {"^Jürgen", "", "Jürgen"},
        {"", "old", "old"},
    };
    for (const Case& c : cases) {
        // Both outputs start afresh for each row with a text that no name contains, so an
        // untouched output can be told from one set to empty.
        QString family = QStringLiteral("old");
        QString given = QStringLiteral("old");
        PatientTags::SplitDicomName(QString::fromUtf8(c.name), family, given);
        EXPECT_EQ(family, QString::fromUtf8(c.family)) << c.name;
        EXPECT_EQ(given, QString::fromUtf8(c.given)) << c.name;
    }
}

TEST(PatientTags, AgeCountsFullYears)
{
    // A fixed day keeps the expected ages independent of the date of the test run.
    const TDateTime today = EncodeDate(2025, 1, 15);
    struct Case {
        TDateTime birthday;
        int age;
    };
    // The age is the difference of the years, less one while the birthday is still to come: 16
    // January 2007 gives 18 - 1 = 17, one day earlier gives 18. Birthdays after today are not
    // lowered again, so March 2025 gives 0 and February 2026 gives -1. The value 0 stands for no
    // birthday and gives 0, but the last day of 1899, whose value is just 1, counts as a real
    // date.
    const Case cases[] = {
        {0, 0},
        {EncodeDate(2007, 1, 16), 17},
        {EncodeDate(2007, 1, 15), 18},
        {EncodeDate(2025, 1, 15), 0},
        {EncodeDate(2024, 1, 16), 0},
        {EncodeDate(2025, 3, 1), 0},
        {EncodeDate(2026, 2, 1), -1},
        {EncodeDate(1899, 12, 31), 125},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PatientTags::PatientAge(c.birthday, today), c.age) << c.birthday;
}

TEST(PatientTags, BirthdayCaptionShowsOnlyPositiveAges)
{
    // An age of 0 is left out like a negative one, so a missing birthday and a child in its first
    // year give the same caption. The flag adds its star on its own, before the age if there is
    // one.
    EXPECT_EQ(PatientTags::BirthdayCaption(0, false), QStringLiteral("Geburtstag"));
    EXPECT_EQ(PatientTags::BirthdayCaption(-1, true), QStringLiteral("Geburtstag (*)"));
    EXPECT_EQ(PatientTags::BirthdayCaption(17, false), QStringLiteral("Geburtstag (Alter: 17)"));
    EXPECT_EQ(PatientTags::BirthdayCaption(1, true), QStringLiteral("Geburtstag (*) (Alter: 1)"));
}

TEST(PatientTags, ReadsToothFromSequenceOrTopLevelCode)
{
    // Builds a sequence item that holds nothing but the code value, the one tag ReadTooth needs
    // from it.
    const auto item = [](const char* code) {
        DicomTagList tags;
        tags.SetTagString(0x0008, 0x0100, QString::fromLatin1(code));
        return tags;
    };
    DicomTagList tags;
    ASSERT_TRUE(tags.SetSequence(0x0008, 0x2228, {item("T-54280"), item("T-54290")}));
    EXPECT_EQ(PatientTags::ReadTooth(tags, 0x0008, 0x2228), QStringLiteral("11;21"));

    // Unknown codes keep their place in the list.
    ASSERT_TRUE(tags.SetSequence(0x0008, 0x2228, {item("T-54280"), item("X"), item("T-D1217")}));
    // The laterality belongs to the image, not to an item. It turns BW into BWR but leaves tooth
    // 11 as it is.
    tags.SetTagString(0x0020, 0x0062, QStringLiteral("R"));
    EXPECT_EQ(PatientTags::ReadTooth(tags, 0x0008, 0x2228), QStringLiteral("11;;BWR"));

    // The laterality R is still set here; without an item it must not produce a text by itself.
    ASSERT_TRUE(tags.SetSequence(0x0008, 0x2228, {}));
    EXPECT_EQ(PatientTags::ReadTooth(tags, 0x0008, 0x2228), QString());

    // Without the sequence the code value at the top level is used, together with the laterality
    // beside it. If that is missing too, the text is empty.
    DicomTagList topLevel;
    topLevel.SetTagString(0x0008, 0x0100, QStringLiteral("t-11170"));
    topLevel.SetTagString(0x0020, 0x0062, QStringLiteral("L"));
    EXPECT_EQ(PatientTags::ReadTooth(topLevel, 0x0008, 0x2228), QStringLiteral("Maxilla L"));
    EXPECT_EQ(PatientTags::ReadTooth(DicomTagList(), 0x0008, 0x2228), QString());
}

TEST(PatientTags, WritesTypedPatientDataAnonymised)
{
    DicomTagList tags;
    // The source is declared as Latin-1 and holds umlauts, so Write has to convert the texts it
    // keeps as well as add its own.
    tags.SetTagString(0x0008, 0x0005, QStringLiteral("ISO_IR 100"));
    tags.SetTagString(0x0010, 0x0010, QStringLiteral("Müller^Jörg"));
    tags.SetTagString(0x0010, 0x0020, QStringLiteral("SOURCE-ID"));
    tags.SetTagString(0x0010, 0x0030, QStringLiteral("19600101"));
    tags.SetTagString(0x0008, 0x1030, QStringLiteral("Aufnahme für Jörg"));
    tags.SetTagString(0x0020, 0x0062, QStringLiteral("L"));

    PatientTags::Values values;
    // The id has 5 + 70 = 75 characters and contains a backslash and a tab, so cleaning and
    // shortening are both exercised.
    values.patientId = QStringLiteral("Ä\\17\t") + QString(70, QLatin1Char('x'));
    values.birthday = EncodeDate(1970, 5, 17);
    values.indication = QStringLiteral("Schmerz äußerst");
    // Only with this flag does Write touch the tooth sequence.
    values.toothShown = true;
    values.tooth = QStringLiteral("16");
    ASSERT_TRUE(PatientTags::Write(tags, values));

    EXPECT_EQ(tags.CharacterSet(), QStringLiteral("ISO_IR 192"));
    // The raw bytes are compared, since the decoded text would look right in either encoding. The
    // UTF-8 form has 19 bytes and DICOM pads values to an even length, hence the trim.
    EXPECT_EQ(tags.GetTagBytes(0x0008, 0x1030).trimmed(), QStringLiteral("Aufnahme für Jörg").toUtf8());
    // The typed values carry no name; the source name is replaced by a fixed one and must not pass
    // through.
    EXPECT_EQ(tags.GetTagText(0x0010, 0x0010), QStringLiteral("Anonymous^Anonymous"));
    const QString id = tags.GetTagText(0x0010, 0x0020);
    // The limit counts characters and not bytes: the Ä takes two bytes in UTF-8 but still counts
    // as one of the 64.
    EXPECT_EQ(id.size(), 64);
    EXPECT_TRUE(id.startsWith(QStringLiteral("Ä/17 x")));
    EXPECT_EQ(tags.GetTagText(0x0010, 0x0030), QStringLiteral("19700517"));
    EXPECT_EQ(tags.GetTagText(0x0040, 0x1002), QStringLiteral("Schmerz äußerst"));
    EXPECT_EQ(tags.GetTagText(0x0020, 0x0062), QStringLiteral("L")); // a tooth keeps the image's laterality
    // Replacing, not appending: one item for one tooth. The assert also guards the access to item
    // 0 in the next line.
    ASSERT_EQ(tags.SequenceItemCount(0x0008, 0x2228), 1);
    EXPECT_EQ(tags.SequenceItem(0x0008, 0x2228, 0).GetTagText(0x0008, 0x0100), QStringLiteral("T-54230"));
}

TEST(PatientTags, EmptyValuesReplaceTheSourceValues)
{
    DicomTagList tags;
    tags.SetTagString(0x0010, 0x0020, QStringLiteral("SOURCE-ID"));
    tags.SetTagString(0x0010, 0x0030, QStringLiteral("19600101"));
    tags.SetTagString(0x0040, 0x1002, QStringLiteral("source reason"));
    DicomTagList item;
    item.SetTagString(0x0008, 0x0100, QStringLiteral("T-54280"));
    tags.SetSequence(0x0008, 0x2228, {item});

    // Default values mean that the user left everything empty. The tags must then be emptied, or
    // the source patient's data would end up under the new entry.
    ASSERT_TRUE(PatientTags::Write(tags, PatientTags::Values()));
    // The first pair fixes the element type for the braced ones behind it. Contains is asked as
    // well as the text, because the tags have to stay present with an empty value.
    for (auto [group, element] : {std::pair{0x0010, 0x0020}, {0x0010, 0x0030}, {0x0040, 0x1002}}) {
        EXPECT_TRUE(tags.Contains(group, element));
        EXPECT_EQ(tags.GetTagText(group, element), QString());
    }
    // Without the tooth field the sequence stays as the image had it.
    EXPECT_EQ(tags.SequenceItemCount(0x0008, 0x2228), 1);
}

TEST(PatientTags, BitewingsSetLateralityAndUnknownTeethAnEmptySequence)
{
    struct Case {
        const char* tooth;
        const char* laterality;
        int items;
    };
    // BWL and bwr bring their own side and overwrite the X, while BF has none and keeps it. The
    // text 99 has no code: the sequence is then written without items, so no tooth of the source
    // remains.
    const Case cases[] = {{"BWL", "L", 1}, {"bwr", "R", 1}, {"BF", "X", 1}, {"99", "X", 0}};
    for (const Case& c : cases) {
        // A fresh list for each row, so that a side or an item written by one row cannot help the
        // next.
        DicomTagList tags;
        tags.SetTagString(0x0020, 0x0062, QStringLiteral("X"));
        PatientTags::Values values;
        values.toothShown = true;
        values.tooth = QString::fromLatin1(c.tooth);
        ASSERT_TRUE(PatientTags::Write(tags, values));
        EXPECT_EQ(tags.GetTagText(0x0020, 0x0062), QString::fromLatin1(c.laterality)) << c.tooth;
        EXPECT_TRUE(tags.IsSequence(0x0008, 0x2228)) << c.tooth;
        EXPECT_EQ(tags.SequenceItemCount(0x0008, 0x2228), c.items) << c.tooth;
        // Item 0 exists only where a code was found, so the row with 99 skips the access.
        if (c.items) {
            EXPECT_EQ(tags.SequenceItem(0x0008, 0x2228, 0).GetTagText(0x0008, 0x0100), QStringLiteral("T-D1217"));
        }
    }
}

// ---------------------------------------------------------------- the page base

#include "tests/wizard/Patient2DSupport.h"

#include "foundation/ui/Colors.h"
#include "model/SidecarJson.h"
#include "wizard/PaintBox.h"

#include <QCheckBox>
#include <QLabel>
#include <QScrollArea>

#include <functional>

using namespace patienttest;

namespace {

// Adds to the page fixture a numbered device, a recorder for posted commands and the helpers that
// stand in for the container.
class PatientBase : public PatientPageFixture {
protected:
    void SetUp() override
    {
        PatientPageFixture::SetUp();
        m_device = MakeDevice(kKeyIntraoral);
        // The number travels in the upper part of the command argument. A value other than 0 shows
        // that it really gets there.
        m_device->DeviceNumber = 3;
    }

    // Pages 19-22 bound in the container's order.
    std::vector<TfrmPatientImageTest2D*> BindAll(TBRQTestDeviceClass* device)
    {
        std::vector<TfrmPatientImageTest2D*> pages;
        // Index 0 is the first patient page, and the tests count on that order. The vector only
        // points at the pages and does not own them.
        for (int type = ttPatient1; type <= ttPatient4; ++type)
            pages.push_back(MakePage(device, type));
        return pages;
    }

    // What the patient container does for a command from the page of `type`.
    static void Mirror(const std::vector<TfrmPatientImageTest2D*>& pages, int type)
    {
        // The sending page has already changed itself and the earlier pages keep their state, so
        // only strictly later types are synchronised.
        for (TfrmPatientImageTest2D* page : pages)
            if (page->TestType() > type)
                page->SyncMissingImageState();
    }

    void StoreImage(TfrmPatientImageTest2D* page)
    {
        // The asserts leave only this helper and not the calling test. The file name contains the
        // page type, p19.dcm for type 19, so each page imports a source of its own.
        ASSERT_TRUE(Import(page, Source(QStringLiteral("p%1.dcm").arg(page->TestType()))));
        FillPatient(page);
        ASSERT_EQ(CommitAndWait(*page), crSaved);
        ASSERT_TRUE(QFileInfo::exists(StoredPath(page)));
    }

    static std::optional<SidecarJson::Content> Side(TfrmPatientImageTest* page)
    {
        // Read from disk at each call, so the tests see what was stored and not what the page
        // holds in memory.
        return SidecarJson::Read(SidecarJson::PathFor(StoredPath(page)));
    }

    TBRQTestDeviceClass* m_device = nullptr;
    // Commands arrive through the event queue. Flush has to run before the list is counted or
    // cleared.
    CommandRecorder m_commands;
};

} // namespace

TEST_F(PatientBase, ToggleOnTheFirstPageMakesTheFollowingPagesMirrorAndDelete)
{
    std::vector<TfrmPatientImageTest2D*> pages = BindAll(m_device);
    // Two of the four pages get an image, so mirroring meets one page with a file to delete and
    // two without.
    StoreImage(pages[0]);
    StoreImage(pages[2]);

    // Declining the question must leave both the mode and the stored file alone.
    m_ui.answer = QMessageBox::No;
    pages[0]->NoPatientImageClick();
    EXPECT_FALSE(pages[0]->IsMissingImageMode());
    EXPECT_TRUE(QFileInfo::exists(StoredPath(pages[0])));

    m_ui.answer = QMessageBox::Yes;
    pages[0]->NoPatientImageClick();
    EXPECT_EQ(m_ui.questions.last(), QStringLiteral("Das Formular wird zurückgesetzt.\nWollen Sie fortfahren?"));
    EXPECT_TRUE(pages[0]->IsMissingImageMode());
    EXPECT_FALSE(pages[0]->edMissingImage->isHidden());
    EXPECT_TRUE(pages[0]->pnPatInfo->isHidden());
    EXPECT_FALSE(pages[0]->IsToothShown());
    // The image goes but the sidecar stays, because it now carries the declaration that the image
    // is missing.
    EXPECT_FALSE(QFileInfo::exists(StoredPath(pages[0])));
    ASSERT_TRUE(Side(pages[0]).has_value());
    EXPECT_TRUE(Side(pages[0])->missing);
    EXPECT_TRUE(m_device->PatientRubrik->MissingImagesMode);
    m_commands.Flush();
    ASSERT_EQ(m_commands.commands.size(), 1u);
    EXPECT_EQ(m_commands.commands[0].code, CMD_SYNC_MISSING_IMAGE);
    // The device number sits above the low 16 bits and the page type within them: 3 * 65536 + 19 =
    // 196627.
    EXPECT_EQ(m_commands.commands[0].argument, 3 * 65536 + ttPatient1);

    Mirror(pages, ttPatient1);
    for (TfrmPatientImageTest2D* page : {pages[1], pages[2], pages[3]}) {
        SCOPED_TRACE(page->TestType());
        EXPECT_TRUE(page->IsMissingImageMode());
        ASSERT_TRUE(Side(page).has_value());
        EXPECT_TRUE(Side(page)->missing);
        // A mirrored page stores its state at once and so has nothing left to save. It still does
        // not pass, because no reason has been given yet.
        EXPECT_FALSE(page->IsModified());
        EXPECT_EQ(page->Validate(), tsMissingReason);
    }
    EXPECT_FALSE(QFileInfo::exists(StoredPath(pages[2])));
    // If the following pages posted as well, one click would set off a chain of commands, so the
    // count has to stay at one.
    m_commands.Flush();
    EXPECT_EQ(m_commands.commands.size(), 1u); // mirroring posts nothing

    // Switching back on the second page leaves the first as it is.
    pages[1]->NoPatientImageClick();
    Mirror(pages, ttPatient2);
    EXPECT_TRUE(pages[0]->IsMissingImageMode());
    for (TfrmPatientImageTest2D* page : {pages[1], pages[2], pages[3]}) {
        EXPECT_FALSE(page->IsMissingImageMode());
        EXPECT_TRUE(page->IsToothShown());
        EXPECT_FALSE(Side(page)->missing);
    }
}

TEST_F(PatientBase, EveryKeystrokeGivesTheFollowingPagesTheCurrentReason)
{
    std::vector<TfrmPatientImageTest2D*> pages = BindAll(m_device);
    m_ui.answer = QMessageBox::Yes;
    pages[0]->NoPatientImageClick();
    Mirror(pages, ttPatient1);
    m_commands.Flush();
    // Drops the command of the toggle, so that only keystrokes are counted below.
    m_commands.commands.clear();

    QString typed;
    for (const QChar c : QStringLiteral("Kein Gerät")) {
        // The expected text grows with the typed one, so each prefix (K, Ke, Kei and so on) is
        // compared and not just the final reason.
        typed += c;
        Type(pages[0]->edMissingImage, QString(c));
        EXPECT_EQ(m_device->PatientRubrik->MissingImagesReason, typed);
        Mirror(pages, ttPatient1);
        for (TfrmPatientImageTest2D* page : {pages[1], pages[2], pages[3]}) {
            EXPECT_EQ(page->edMissingImage->text(), typed);
            // The following pages write their sidecar at each step and do not wait for a commit.
            EXPECT_EQ(Side(page)->reason, typed);
        }
    }
    m_commands.Flush();
    // One command for each character, ten for this text.
    EXPECT_EQ(m_commands.commands.size(), size_t(typed.size()));
    EXPECT_EQ(pages[3]->Validate(), tsPassed);
    // The page being typed on is different: its own sidecar is checked after its commit.
    EXPECT_EQ(CommitAndWait(*pages[0]), crSaved);
    EXPECT_EQ(Side(pages[0])->reason, typed);
}

TEST_F(PatientBase, RebindingFromDiskRestoresTheRubricAndTypingKeepsTheOtherPages)
{
    {
        // The inner block keeps the page pointers of the first run out of reach of the second.
        std::vector<TfrmPatientImageTest2D*> pages = BindAll(m_device);
        m_ui.answer = QMessageBox::Yes;
        pages[0]->NoPatientImageClick();
        Mirror(pages, ttPatient1);
        Type(pages[0]->edMissingImage, QStringLiteral("ab"));
        Mirror(pages, ttPatient1);
        // The following pages were stored while mirroring; the commit brings the first page's
        // reason to disk too.
        ASSERT_EQ(CommitAndWait(*pages[0]), crSaved);
        m_pages.clear();
        // Flushed before clearing, or late commands of the first run would be counted against the
        // second.
        m_commands.Flush();
        m_commands.commands.clear();
    }
    // The program starts again: a new checklist on the same folder.
    TBRQTestDeviceClass* again = MakeDevice(kKeyIntraoral);
    for (TBRQTestClass* item : again->PatientRubrik->Items)
        item->Check();
    // Taken before the pages are bound, to prove that binding reads the sidecar and does not write
    // it again.
    const QByteArray before = ReadBytes(SidecarJson::PathFor(Item(again, ttPatient3)->FilePath));
    std::vector<TfrmPatientImageTest2D*> pages = BindAll(again);
    // The new rubric starts without the old object's state, so mode and reason can only have come
    // from the files.
    EXPECT_TRUE(again->PatientRubrik->MissingImagesMode);
    EXPECT_EQ(again->PatientRubrik->MissingImagesReason, QStringLiteral("ab"));
    EXPECT_EQ(ReadBytes(SidecarJson::PathFor(Item(again, ttPatient3)->FilePath)), before);
    for (TfrmPatientImageTest2D* page : pages) {
        EXPECT_TRUE(page->IsMissingImageMode());
        EXPECT_EQ(page->edMissingImage->text(), QStringLiteral("ab"));
        EXPECT_FALSE(page->IsModified());
    }
    m_commands.Flush();
    EXPECT_TRUE(m_commands.commands.empty());

    // Typing continues behind the restored text, ab plus c. A rubric that was not restored would
    // make the mirror switch the other pages back or shorten their reason.
    Type(pages[0]->edMissingImage, QStringLiteral("c"));
    Mirror(pages, ttPatient1);
    for (TfrmPatientImageTest2D* page : {pages[1], pages[2], pages[3]}) {
        EXPECT_TRUE(page->IsMissingImageMode());
        EXPECT_TRUE(Side(page)->missing);
        EXPECT_EQ(Side(page)->reason, QStringLiteral("abc"));
    }
}

TEST_F(PatientBase, BindingAStoredMissingDeclarationDeletesNothing)
{
    // Only the second page has a declaration, and it is written without a page, as if left by an
    // earlier run.
    TBRQTestPatientImageClass* item = Item(m_device, ttPatient2);
    SidecarJson::Content content = Common(item, 0);
    content.page = SidecarJson::Page::Patient2D;
    content.missing = true;
    content.reason = QStringLiteral("Gerät defekt");
    Store(item, content, false);
    item->Check();
    const QByteArray before = ReadBytes(SidecarJson::PathFor(item->FilePath));

    TfrmPatientImageTest2D* page = MakePage(m_device, ttPatient2);
    EXPECT_TRUE(page->IsMissingImageMode());
    EXPECT_EQ(page->edMissingImage->text(), QStringLiteral("Gerät defekt"));
    EXPECT_FALSE(page->IsModified());
    EXPECT_EQ(page->Validate(), tsPassed);
    // The bytes are compared, so even a rewrite with equal content, which could differ in form,
    // would be noticed.
    EXPECT_EQ(ReadBytes(SidecarJson::PathFor(item->FilePath)), before);
    m_commands.Flush();
    EXPECT_TRUE(m_commands.commands.empty());
    EXPECT_TRUE(m_ui.questions.isEmpty());
}

TEST_F(PatientBase, ReasonOnAGuidelinePageStaysThere)
{
    TBRQTestDeviceClass* dvt = MakeDevice(kKeyDVT);
    // Preset to a text of its own, so that the page writing its reason into the rubric would show.
    dvt->PatientRubrik->MissingImagesReason = QStringLiteral("rubric");
    TfrmPatientImageTest2D* page = MakePage(dvt, ttS2K2D1);
    m_ui.answer = QMessageBox::Yes;
    page->NoPatientImageClick();
    EXPECT_TRUE(page->IsMissingImageMode());
    // This page's mode is its own; the rubric's mode concerns the patient pages and has to stay
    // off.
    EXPECT_FALSE(dvt->PatientRubrik->MissingImagesMode);
    Type(page->edMissingImage, QStringLiteral("S2K"));
    EXPECT_EQ(dvt->PatientRubrik->MissingImagesReason, QStringLiteral("rubric"));
    m_commands.Flush();
    ASSERT_EQ(m_commands.commands.size(), 3u);
    // This device was given no number, so the upper part is 0 and the argument is the bare page
    // type.
    EXPECT_EQ(m_commands.commands.back().argument, ttS2K2D1);
}

TEST_F(PatientBase, CancelInTheReasonQuestionStoresTheModeWithoutReason)
{
    TfrmPatientImageTest2D* page = MakePage(m_device, ttPatient1);
    m_ui.answer = QMessageBox::Yes;
    page->NoPatientImageClick();
    // Cancel gives up the reason but not the mode, which is stored without one. The commit reports
    // crNothing and the page counts as unmodified.
    m_ui.answer = QMessageBox::Cancel;
    EXPECT_EQ(CommitAndWait(*page), crNothing);
    EXPECT_EQ(m_ui.questions.last(), QStringLiteral("Bitte geben Sie eine Begründung für das Fehlen der Patientenbilder ein."));
    EXPECT_TRUE(Side(page)->missing);
    EXPECT_FALSE(page->IsModified());

    // Typing and clearing again touches the page while the reason stays empty, so the next commit
    // has to ask once more.
    Type(page->edMissingImage, QStringLiteral("x"));
    page->edMissingImage->clear();
    // Ok means that the user wants to fill in the reason: the page stays open and the hint appears
    // at the field.
    m_ui.answer = QMessageBox::Ok;
    EXPECT_EQ(CommitAndWait(*page), crStay);
    EXPECT_EQ(page->HelpTitle, QStringLiteral("Begründung fehlt"));
}

TEST_F(PatientBase, ClearPageChangesNothingTheUserDid)
{
    TfrmPatientImageTest2D* page = MakePage(m_device, ttPatient1);
    Type(page->edPatID, QStringLiteral("A"));
    page->SetModified(false);
    page->IndicationBoxClicked(*page->FindCheckBox(QStringLiteral("cbKons")));
    // Reset after the click on the box, so that a set flag further down could only come from
    // ClearPage.
    page->SetModified(false);
    page->ClearPage();
    EXPECT_EQ(page->edPatID->text(), QString());
    EXPECT_EQ(page->GetFirstCheckedCaption(), QString());
    EXPECT_FALSE(page->IsModified());
    // Clearing must not leave the page in its binding state. The next keystroke has to count as a
    // change by the user again.
    EXPECT_FALSE(page->IsPatientBinding());
    Type(page->edPatID, QStringLiteral("B"));
    EXPECT_TRUE(page->IsModified());
}

TEST_F(PatientBase, PatientHintsPointAtTheirFields)
{
    TfrmPatientImageTest2D* page = MakePage(m_device, ttPatient1);
    struct Case {
        int state;
        // Null where the hint has no field on this page to point at.
        QWidget* anchor;
        const char* title;
    };
    const Case cases[] = {
        {tsMissingReason, page->edMissingImage, "Begründung fehlt"},
        {tsInvalidBirthday, page->edGebTag, "Geburtstag"},
        {tsPatientIdMissing, page->edPatID, "Patient ID/ Nummer"},
        {tsIndicationMissing, page->edIndikation, "Indikation"},
        {tsToothMissing, page->edZahnNr, "Zahnangabe fehlt"},
        {tsDoseAbove500, page->edNotiz, "Dosisflächenprodukt zu hoch"},
        {tsDoseMissing, nullptr, "Dosisflächenprodukt fehlt"}, // no dose field on this page
        {tsPatientNameMissing, nullptr, ""},
        {tsGuidelineImageMissing, nullptr, ""},
    };
    // The rows share one page, so each hint has to replace the one before. The last two states are
    // not answered here and must leave neither anchor nor title.
    for (const Case& c : cases) {
        page->ShowPatientHint(c.state, false);
        EXPECT_EQ(page->HelpAnchor.data(), c.anchor) << c.state;
        EXPECT_EQ(page->HelpTitle, QString::fromUtf8(c.title)) << c.state;
    }
    page->ShowResultHint(tsIndicationMissing, false);
    EXPECT_EQ(page->HelpTitle, QStringLiteral("Indikation"));
}

TEST_F(PatientBase, IndicationBoxesStackUpTo879Pixels)
{
    // A page kind whose first box carries an edit, as the volume page's do.
    class AttachedPage : public TfrmPatientImageTest2D {
    public:
        explicit AttachedPage(QWidget* owner) : TfrmPatientImageTest2D(owner)
        {
            // The edit is attached in the constructor, before BindTest, so that the layout already
            // finds it.
            regio = MakeEdit(pnIndikation, QStringLiteral("edRegio"), QStringLiteral("Regio"));
            CheckBoxes[1].AttachedControl = regio;
        }
        QLineEdit* regio = nullptr;
    };
    struct Case {
        int width;
        bool stacked;
    };
    // The last stacked width and the first one with the edit beside its box.
    for (const Case& c : {Case{879, true}, Case{880, false}}) {
        SCOPED_TRACE(c.width);
        auto page = std::make_unique<AttachedPage>(nullptr);
        // A scroll bar would take its width from the panel and move the limit.
        page->sbClient->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The page is 216 pixels wider than the panel: 879 needs a page of 1095. The assert below
        // checks this before positions are compared.
        page->resize(c.width + 216, 900);
        page->BindTest(Item(m_device, ttPatient1));
        page->show();
        ASSERT_EQ(page->pnIndikation->width(), c.width);
        const _BRQ_CHECKBOX_STRUCT& box = page->CheckBoxes[1];
        if (c.stacked) {
            // Stacked, the edit stands below the box and 4 pixels in from its left edge.
            EXPECT_EQ(page->regio->x(), box.Rect.left + 4);
            EXPECT_GE(page->regio->y(), box.Rect.bottom);
        } else {
            // Side by side, it begins right of the box and starts above the box's bottom edge.
            EXPECT_GT(page->regio->x(), box.Rect.right);
            EXPECT_LT(page->regio->y(), box.Rect.bottom);
        }
        // The free indication and the note follow below everything.
        EXPECT_GT(page->edIndikation->y(), page->regio->y() + page->regio->height());
        // The panel ends 28 pixels below the note, its last field.
        EXPECT_EQ(page->pnIndikation->height(), page->edNotiz->y() + page->edNotiz->height() + 28);
        EXPECT_GE(page->pnIndikation->y(), page->pnPatInfo->y() + page->pnPatInfo->height() + 16);
    }
}

TEST_F(PatientBase, PatientPanelWrapsTheBirthdayOnNarrowPages)
{
    TfrmPatientImageTest2D* page = MakePage(m_device, ttPatient1);
    page->sbClient->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page->show();
    page->resize(1200, 900);
    EXPECT_EQ(page->edGebTag->y(), page->edPatID->y());
    // With the same 216 pixels taken off, about 300 remain for the panel, too few for both fields
    // on one line.
    page->resize(216 + 300, 900);
    EXPECT_EQ(page->edGebTag->x(), page->edPatID->x());
    // The birthday moves under the ID with a gap of 56 pixels, and the panel grows with it to keep
    // its lower margin of 28.
    EXPECT_EQ(page->edGebTag->y(), page->edPatID->y() + page->edPatID->height() + 56);
    EXPECT_EQ(page->pnPatInfo->height(), page->edGebTag->y() + page->edGebTag->height() + 28);
    // A narrow information panel puts the tooth below the date.
    EXPECT_EQ(page->edZahnNr->x(), page->edDateTime->x());
    EXPECT_GE(page->pnImageInfo->height(), page->edZahnNr->y() + page->edZahnNr->height() + 28);
}

TEST_F(PatientBase, InformationPanelFramesOnlyControls)
{
    TfrmPatientImageTest2D* page = MakePage(m_device, ttPatient1);
    page->show();
    page->resize(1400, 900);
    QCoreApplication::processEvents();
    const QColor fill = ColorFromArgb(0xFF4D4D4D);
    // One factory for each widget kind; the flags in framed follow the same order.
    const std::function<QWidget*(QWidget*)> kinds[] = {
        [](QWidget* parent) -> QWidget* { return new QLabel(QStringLiteral("x"), parent); },
        [](QWidget* parent) -> QWidget* { return new PaintBox(parent); },
        [](QWidget* parent) -> QWidget* { return new QCheckBox(parent); },
    };
    const bool framed[] = { false, false, true };
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        SCOPED_TRACE(i);
        // Deleted at the end of each round, which also takes it off the panel, so an earlier child
        // cannot leave a frame for the next kind.
        std::unique_ptr<QWidget> child(kinds[i](page->pnImageInfo));
        // 160 from the right with a width of 100 leaves 60 pixels free beside the child, room for
        // the frame's margin.
        const int left = page->pnImageInfo->width() - 160;
        child->setGeometry(left, 40, 100, 30);
        child->show();
        // The child belongs to the panel and not to the paint box, so the picture shows the frame
        // without the child. The probe at height 55 is the child's middle, 40 + 30 / 2.
        const QImage shot = page->pbImageInfo->grab().toImage();
        // Inside the frame's margin, left of the child.
        EXPECT_EQ(shot.pixelColor(left - 2, 55) == fill, framed[i]);
    }
}
