#include "imaging/io/DicomTagList.h"
#include "wizard/PatientTags.h"
#include "wizard/ToothCodes.h"

#include <gtest/gtest.h>

namespace {

struct ToothCase {
    const char* tooth;
    const char* code;
};

} // namespace

TEST(ToothCodes, ToothTextsGiveTheirCodes)
{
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
    struct Case {
        const char* code;
        const char* laterality;
        const char* tooth;
    };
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
    for (int quadrant = 1; quadrant <= 8; ++quadrant)
        for (int tooth = 1; tooth <= (quadrant <= 4 ? 8 : 5); ++tooth) {
            const QString text = QString::number(quadrant * 10 + tooth);
            const QString code = ToothCodes::ToothToSnomed(text);
            ASSERT_FALSE(code.isEmpty()) << text.toStdString();
            EXPECT_EQ(ToothCodes::SnomedToTooth(code.toLower(), QString()), text);
        }
}

TEST(PatientTags, CleansTypedTextForDicom)
{
    EXPECT_EQ(PatientTags::CleanDicomText(QStringLiteral("A\\B")), QStringLiteral("A/B"));
    EXPECT_EQ(PatientTags::CleanDicomText(QStringLiteral("a\tb\nc\rd")), QStringLiteral("a b c d"));
    EXPECT_EQ(PatientTags::CleanDicomText(QString(QChar(0x85)) + QStringLiteral("ü")), QStringLiteral(" ü"));
}

TEST(PatientTags, SplitsPersonNames)
{
    struct Case {
        const char* name;
        const char* family;
        const char* given;
    };
    const Case cases[] = {
        {"Groß^Jürgen", "Groß", "Jürgen"},
        {"Groß^Jürgen^Dr^", "Groß", "JürgenDr"},
        {"Groß", "Groß", "old"},
        {"^Jürgen", "", "Jürgen"},
        {"", "old", "old"},
    };
    for (const Case& c : cases) {
        QString family = QStringLiteral("old");
        QString given = QStringLiteral("old");
        PatientTags::SplitDicomName(QString::fromUtf8(c.name), family, given);
        EXPECT_EQ(family, QString::fromUtf8(c.family)) << c.name;
        EXPECT_EQ(given, QString::fromUtf8(c.given)) << c.name;
    }
}

TEST(PatientTags, AgeCountsFullYears)
{
    const TDateTime today = EncodeDate(2025, 1, 15);
    struct Case {
        TDateTime birthday;
        int age;
    };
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
    EXPECT_EQ(PatientTags::BirthdayCaption(0, false), QStringLiteral("Geburtstag"));
    EXPECT_EQ(PatientTags::BirthdayCaption(-1, true), QStringLiteral("Geburtstag (*)"));
    EXPECT_EQ(PatientTags::BirthdayCaption(17, false), QStringLiteral("Geburtstag (Alter: 17)"));
    EXPECT_EQ(PatientTags::BirthdayCaption(1, true), QStringLiteral("Geburtstag (*) (Alter: 1)"));
}

TEST(PatientTags, ReadsToothFromSequenceOrTopLevelCode)
{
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
    tags.SetTagString(0x0020, 0x0062, QStringLiteral("R"));
    EXPECT_EQ(PatientTags::ReadTooth(tags, 0x0008, 0x2228), QStringLiteral("11;;BWR"));

    ASSERT_TRUE(tags.SetSequence(0x0008, 0x2228, {}));
    EXPECT_EQ(PatientTags::ReadTooth(tags, 0x0008, 0x2228), QString());

    DicomTagList topLevel;
    topLevel.SetTagString(0x0008, 0x0100, QStringLiteral("t-11170"));
    topLevel.SetTagString(0x0020, 0x0062, QStringLiteral("L"));
    EXPECT_EQ(PatientTags::ReadTooth(topLevel, 0x0008, 0x2228), QStringLiteral("Maxilla L"));
    EXPECT_EQ(PatientTags::ReadTooth(DicomTagList(), 0x0008, 0x2228), QString());
}

TEST(PatientTags, WritesTypedPatientDataAnonymised)
{
    DicomTagList tags;
    tags.SetTagString(0x0008, 0x0005, QStringLiteral("ISO_IR 100"));
    tags.SetTagString(0x0010, 0x0010, QStringLiteral("Müller^Jörg"));
    tags.SetTagString(0x0010, 0x0020, QStringLiteral("SOURCE-ID"));
    tags.SetTagString(0x0010, 0x0030, QStringLiteral("19600101"));
    tags.SetTagString(0x0008, 0x1030, QStringLiteral("Aufnahme für Jörg"));
    tags.SetTagString(0x0020, 0x0062, QStringLiteral("L"));

    PatientTags::Values values;
    values.patientId = QStringLiteral("Ä\\17\t") + QString(70, QLatin1Char('x'));
    values.birthday = EncodeDate(1970, 5, 17);
    values.indication = QStringLiteral("Schmerz äußerst");
    values.toothShown = true;
    values.tooth = QStringLiteral("16");
    ASSERT_TRUE(PatientTags::Write(tags, values));

    EXPECT_EQ(tags.CharacterSet(), QStringLiteral("ISO_IR 192"));
    EXPECT_EQ(tags.GetTagBytes(0x0008, 0x1030).trimmed(), QStringLiteral("Aufnahme für Jörg").toUtf8());
    EXPECT_EQ(tags.GetTagText(0x0010, 0x0010), QStringLiteral("Anonymous^Anonymous"));
    const QString id = tags.GetTagText(0x0010, 0x0020);
    EXPECT_EQ(id.size(), 64);
    EXPECT_TRUE(id.startsWith(QStringLiteral("Ä/17 x")));
    EXPECT_EQ(tags.GetTagText(0x0010, 0x0030), QStringLiteral("19700517"));
    EXPECT_EQ(tags.GetTagText(0x0040, 0x1002), QStringLiteral("Schmerz äußerst"));
    EXPECT_EQ(tags.GetTagText(0x0020, 0x0062), QStringLiteral("L")); // a tooth keeps the image's laterality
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

    ASSERT_TRUE(PatientTags::Write(tags, PatientTags::Values()));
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
    const Case cases[] = {{"BWL", "L", 1}, {"bwr", "R", 1}, {"BF", "X", 1}, {"99", "X", 0}};
    for (const Case& c : cases) {
        DicomTagList tags;
        tags.SetTagString(0x0020, 0x0062, QStringLiteral("X"));
        PatientTags::Values values;
        values.toothShown = true;
        values.tooth = QString::fromLatin1(c.tooth);
        ASSERT_TRUE(PatientTags::Write(tags, values));
        EXPECT_EQ(tags.GetTagText(0x0020, 0x0062), QString::fromLatin1(c.laterality)) << c.tooth;
        EXPECT_TRUE(tags.IsSequence(0x0008, 0x2228)) << c.tooth;
        EXPECT_EQ(tags.SequenceItemCount(0x0008, 0x2228), c.items) << c.tooth;
        if (c.items) {
            EXPECT_EQ(tags.SequenceItem(0x0008, 0x2228, 0).GetTagText(0x0008, 0x0100), QStringLiteral("T-D1217"));
        }
    }
}
