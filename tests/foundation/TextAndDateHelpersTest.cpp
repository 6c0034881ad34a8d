/*
 * Pins the results of the text helpers and date parsers with tables of input and expected output,
 * so that a change in what they accept shows up as one failing row. The input text is streamed
 * into the failure message, because the line number is the same for a whole table. The date
 * parsers answer refused input with 0, the number parser with the fallback its caller passes in.
 * The locale test changes the process-wide default locale and sets it again at its end; the
 * file-date test works in its own temporary folder.
 */
#include "foundation/core/Clock.h"
#include "foundation/core/DateTimeUtils.h"
#include "foundation/core/TextHelpers.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Decodes the literal as UTF-8, so expected texts with umlauts compare correctly whatever the
// system's 8-bit encoding is.
QString Q(const char* s)
{
    return QString::fromUtf8(s);
}

} // namespace

TEST(TextHelpers, StrToFloatLocale)
{
    // An expected -1 means refused: it is the fallback given in the call, and no row holds a text
    // that really parses to -1. Dot and comma both work as decimal mark, but "1.234,5" has both
    // and is refused. With strip set, one trailing "%" goes: "12,5%" gives 12.5, while "12%%"
    // keeps a sign and fails. "1e999" overflows a double and is refused instead of coming back as
    // infinity.
    const struct { const char* text; bool strip; double expected; } cases[] = {
        {"12.5", false, 12.5},   {"12,5", false, 12.5},  {"1.234,5", false, -1}, {"12,5%", true, 12.5},
        {"12,5%", false, -1},    {"%", true, -1},        {"", false, -1},        {"abc", false, -1},
        {"-3", false, -3},       {"+3,25", false, 3.25}, {" 7 ", false, 7},      {",5", false, 0.5},
        {"5,", false, 5},        {"1e3", false, 1000},   {"1e", false, -1},      {"nan", false, -1},
        {"inf", false, -1},      {"1e999", false, -1},   {"12%%", true, -1},     {"100%", true, 100},
        {"1 000", false, -1},    {"0x10", false, -1},    {".", false, -1},       {"-", false, -1},
    };
    // The same table has to hold under a comma locale and a dot locale, so the result may not
    // depend on the user's settings.
    for (const QLocale& locale : {QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::English)}) {
        QLocale::setDefault(locale);
        for (const auto& c : cases)
            EXPECT_EQ(StrToFloatLocale(Q(c.text), c.strip, -1), c.expected) << c.text << " " << c.strip;
    }
    // setDefault acts on the whole process; without this, later tests would run under the loop's
    // last locale, English.
    QLocale::setDefault(QLocale::c());
}

TEST(DateParsers, CompactStamps)
{
    // The digits are year, month, day, hour, minute, second and optional milliseconds. Values
    // outside the calendar or clock give 0: month 13, hour 24, or 29 February in 2025, while the
    // same day in the leap year 2024 passes. With 13 digits the seconds part is just "0" and reads
    // as second 0.
    const struct { const char* text; TDateTime expected; } cases[] = {
        {"20251209143005", EncodeDateTime(2025, 12, 9, 14, 30, 5)},
        {"20251209143005123", EncodeDateTime(2025, 12, 9, 14, 30, 5, 123)},
        {"20251309143005", 0},
        {"20250229000000", 0},
        {"20240229235959", EncodeDateTime(2024, 2, 29, 23, 59, 59)},
        {"20251209240000", 0},
        {"20251209", EncodeDate(2025, 12, 9)}, // missing time parts count as 0
        {"2025120914300", EncodeDateTime(2025, 12, 9, 14, 30, 0)},
        {"2025x209143005", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompactToDateTime(Q(c.text)), c.expected) << c.text;

    // A bare year gives 0 here, since no month and day can be had from it; a whole date without a
    // time is midnight of that day.
    const struct { const char* text; TDateTime expected; } padded[] = {
        {"20251209", EncodeDate(2025, 12, 9)},
        {"20251209143005", EncodeDateTime(2025, 12, 9, 14, 30, 5)},
        {"20251209143005123", EncodeDateTime(2025, 12, 9, 14, 30, 5, 123)},
        {"2025", 0},
        {"", 0},
        {"20251232", 0},
    };
    for (const auto& c : padded)
        EXPECT_EQ(CompactToDateTimePadded(Q(c.text)), c.expected) << c.text;
}

TEST(DateParsers, IsoDateTimes)
{
    // The zone suffix is not applied: "Z", "+01:00" and "-05:00" all give 10:20:30 as written. The
    // fraction .123456 is dropped too.
    const TDateTime expected = EncodeDateTime(2025, 12, 9, 10, 20, 30);
    // A time out of range, such as 25:00:00 or 10:60:00, makes the whole text fail with 0; it does
    // not fall back to the bare date.
    const struct { const char* text; TDateTime expected; } cases[] = {
        {"2025-12-09T10:20:30.123456Z", expected},
        {"2025-12-09T10:20:30.123456", expected},
        {"2025-12-09T10:20:30.123456+01:00", expected},
        {"2025-12-09T10:20:30-05:00", expected},
        {"2025-12-09t10:20:30z", expected},
        {"2025-12-09", EncodeDate(2025, 12, 9)},
        {"2025-12-09T", EncodeDate(2025, 12, 9)},
        {"2025-12-09T10", EncodeDateTime(2025, 12, 9, 10, 0, 0)},
        {"2025-12-09 10:20:30", EncodeDate(2025, 12, 9)}, // no "t": no time part
        {"2025-02-29", 0},
        {"2024-02-29", EncodeDate(2024, 2, 29)},
        {"2025-12-32", 0},
        {"2025-00-01", 0},
        {"0000-12-09", 0},
        {"2025-12-09T25:00:00", 0},
        {"2025-12-09T10:60:00", 0},
        {"2025-1-09", 0},                          // month read from characters 6-7: "1-"
        {"2025-12-9", EncodeDate(2025, 12, 9)},    // day from characters 9-10: "9"
        {"null", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsoToDateTime(Q(c.text)), c.expected) << c.text;
}

TEST(TextHelpers, EmailAddressRule)
{
    // This is a loose plausibility rule, not the full mail syntax. A dot is needed, but it may
    // stand before the "@", as in ".a@b", or at the very end; right beside the "@" it is refused.
    // An empty part before the "@" passes.
    const struct { const char* text; bool valid; } cases[] = {
        {"a@b.c", true},        {"a@bc", false},         {"a.@b.c", false},       {"a@@b.c", false},
        {"a@b@c.d", false},     {"a @b.c", false},       {".a@b", true},          {"a@b.", true},
        {"@b.c", true},         {"@.c", false},          {"a@.", false},          {"ab.c", false},
        {"a(b@c.d", false},     {"a)b@c.d", false},      {"a[b@c.d", false},      {"a]b@c.d", false},
        {"a;b@c.d", false},     {"a:b@c.d", false},      {"a,b@c.d", false},      {"a<b@c.d", false},
        {"a>b@c.d", false},     {"praxis@zahnarzt-muster.de", true},              {"", false},
        {"a\t@b.c", true},      // only the blank is refused
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidEmailAddress(Q(c.text)), c.valid) << c.text;
}

TEST(TextHelpers, ModalityDescription)
{
    // The lookup ignores case but not blanks around the code, and an unknown code gives an empty
    // string, not the code itself.
    EXPECT_EQ(ModalityDescription(Q("CT")), Q("Computertomographie"));
    EXPECT_EQ(ModalityDescription(Q("ct")), Q("Computertomographie"));
    EXPECT_EQ(ModalityDescription(Q("Px")), Q("Panorama-Röntgen"));
    EXPECT_EQ(ModalityDescription(Q("IVOCT")), Q("Intravaskuläre Optische Kohärenztomographie"));
    EXPECT_EQ(ModalityDescription(Q("DX")), Q("Digitales Radiographie"));
    EXPECT_EQ(ModalityDescription(Q("XYZ")), QString());
    EXPECT_EQ(ModalityDescription(Q(" ct")), QString());
    EXPECT_EQ(ModalityDescription(QString()), QString());
}

TEST(TextHelpers, JoinGuidCount)
{
    // Whatever follows the last slash is replaced, so a path ending in a slash counts as the
    // folder itself. In "a//b" the doubled slash shrinks to one.
    const struct { const char* path; const char* expected; } joins[] = {
        {"/opt/tervan/tervan", "/opt/tervan/BootLoader.new"},
        {"/opt/tervan/", "/opt/tervan/BootLoader.new"},
        {"/tervan", "/BootLoader.new"},
        {"tervan", "BootLoader.new"}, // no folder: never the file-system root
        {"", "BootLoader.new"},
        {"a//b", "a/BootLoader.new"},
    };
    for (const auto& c : joins)
        EXPECT_EQ(JoinToFolderOf(Q(c.path), Q("BootLoader.new")), Q(c.expected)) << c.path;

    const QString a = NewGuidText();
    const QString b = NewGuidText();
    // Upper-case hex digits without braces, unlike the default text of QUuid, which has braces and
    // lower case.
    const QRegularExpression form(Q("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, b);

    // Counting is case-sensitive: "aAa" holds "a" twice. An empty search text counts as 0.
    EXPECT_EQ(CountChar(Q("a.b.c"), Q(".")), 2);
    EXPECT_EQ(CountChar(Q("aAa"), Q("a")), 2);
    EXPECT_EQ(CountChar(Q("a.b.c"), Q("..")), 0);
    EXPECT_EQ(CountChar(Q("a.b.c"), QString()), 0);
    EXPECT_EQ(CountChar(QString(), Q(".")), 0);
}

TEST(DateParsers, FileDateIsLocalBirthTime)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The arbitrary start value shows that a failed call leaves the output alone.
    TDateTime t = 123;
    EXPECT_FALSE(GetFileDateTime(dir.filePath(Q("missing.txt")), t));
    EXPECT_FALSE(GetFileDateTime(QString(), t));
    EXPECT_EQ(t, 123);

    const QString path = dir.filePath(Q("f.txt"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The file's birth time is real time: compare with the system's local wall clock.
    const TDateTime wallClock = FromQDateTime(QDateTime::currentDateTime());
    // Some file systems or kernels report no birth time. There is then nothing to compare, so the
    // test is skipped instead of failing.
    if (!GetFileDateTime(path, t))
        GTEST_SKIP() << "this file system records no birth time";
    // TDateTime counts days, so 60.0 / 86400.0 is one minute. A UTC value would miss by the zone's
    // offset, 1/24 for one hour, and fail wherever that offset is not 0.
    EXPECT_LT(std::abs(t - wallClock), 60.0 / 86400.0);
}
