/*
 * Pins down the basic value types the rest of the program builds on: half-open rectangles, the two
 * colour layouts, day-count dates, the replaceable clock and the Windows-1252 conversions. Most
 * tests compare against fixed values and then convert back, so an error in one direction is not
 * hidden by the same error in the other. The edge cases fix what callers get for empty, invalid or
 * unrepresentable input.
 */
#include "foundation/core/Clock.h"
#include "foundation/core/DateTimeUtils.h"
#include "foundation/core/HalfOpenRect.h"
#include "foundation/core/Windows1252.h"
#include "foundation/ui/Colors.h"
#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(HalfOpenRect, EdgesAndHidden)
{
    const HalfOpenRect r(10, 20, 30, 25);
    EXPECT_TRUE(r.Contains(10, 20));
    EXPECT_TRUE(r.Contains(29, 24));
    EXPECT_FALSE(r.Contains(30, 24)); // right edge is outside
    EXPECT_FALSE(r.Contains(29, 25)); // bottom edge is outside
    EXPECT_FALSE(r.Contains(9, 20));
    EXPECT_EQ(r.Width(), 20);
    EXPECT_EQ(r.Height(), 5);

    const HalfOpenRect hidden = HalfOpenRect::Hidden();
    EXPECT_TRUE(hidden.IsHidden());
    EXPECT_FALSE(hidden.Contains(-1, -1));
    EXPECT_TRUE(HalfOpenRect().IsHidden());
}

TEST(HalfOpenRect, QRectRoundTrip)
{
    // Right and bottom differ by one between the two types: QRect reports 29 where HalfOpenRect
    // holds 30, so converting back has to add 1. The 1 x 1 case guards this, since its inclusive
    // corners are all 0 and it must not be taken for empty.
    const HalfOpenRect r(10, 20, 30, 25);
    const QRect q = r.ToQRect();
    EXPECT_EQ(q, QRect(10, 20, 20, 5));
    EXPECT_EQ(q.right(), 29); // QRect's edges are inclusive
    EXPECT_EQ(HalfOpenRect::FromQRect(q), r);
    EXPECT_TRUE(HalfOpenRect::Hidden().ToQRect().isNull());
    EXPECT_TRUE(HalfOpenRect::FromQRect(QRect()).IsHidden());
    EXPECT_EQ(HalfOpenRect::FromQRect(QRect(0, 0, 1, 1)), HalfOpenRect(0, 0, 1, 1));
}

TEST(Colors, BothLayouts)
{
    // Canvas colours keep red in the lowest byte, so 0x00C0B0A0 gives red A0, green B0, blue C0,
    // and they are opaque although the top byte is 0. In the ARGB layout the top byte is the alpha
    // and red comes next, so a top byte of 0 means fully transparent.
    EXPECT_EQ(ColorFromCanvas(0x00C0B0A0), QColor(0xA0, 0xB0, 0xC0));
    EXPECT_EQ(ColorFromCanvas(0x000000FF), QColor(Qt::red));
    EXPECT_EQ(ColorFromCanvas(0x000000FF).alpha(), 255);
    EXPECT_EQ(ColorFromArgb(0xFF666666), QColor(0x66, 0x66, 0x66));
    EXPECT_EQ(ColorFromArgb(0x80FF0000), QColor(0xFF, 0, 0, 0x80));
    EXPECT_EQ(ColorFromArgb(0x00FFFFFF).alpha(), 0);
}

TEST(DateTimeUtils, EncodeKnownDays)
{
    // Day 0 is 30 December 1899 and earlier days are negative. The time is the fraction of the
    // day: 12 hours add 0.5, 6 hours 0.25.
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
    EXPECT_EQ(EncodeDate(2025, 12, 9), 46000.0);
    EXPECT_EQ(EncodeDate(1899, 12, 29), -1.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime(2000, 1, 1, 12), 36526.5);
    EXPECT_DOUBLE_EQ(EncodeDateTime(2000, 1, 1, 6), 36526.25);
}

TEST(DateTimeUtils, InvalidPartsGiveZero)
{
    // Each row breaks one part. 1900 is no leap year, being divisible by 100 but not by 400, while
    // 2000 below is one.
    const struct { int y, m, d, h, n, s, ms; } cases[] = {
        {2024, 13, 1, 0, 0, 0, 0}, {2024, 2, 30, 0, 0, 0, 0}, {2023, 2, 29, 0, 0, 0, 0},
        {1900, 2, 29, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 0},     {10000, 1, 1, 0, 0, 0, 0},
        {2024, 1, 1, 24, 0, 0, 0}, {2024, 1, 1, 0, 60, 0, 0}, {2024, 1, 1, 0, 0, 60, 0},
        {2024, 1, 1, 0, 0, 0, 1000}, {2024, 0, 1, 0, 0, 0, 0}, {2024, 1, 0, 0, 0, 0, 0},
        {2024, 1, 1, -1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // A failed call must leave the output alone, hence the marker 123. EncodeDateTime reports
        // failure as 0.0, which is also the value of 30 December 1899; only TryEncodeDateTime
        // tells the two apart.
        TDateTime t = 123;
        EXPECT_FALSE(TryEncodeDateTime(c.y, c.m, c.d, c.h, c.n, c.s, c.ms, t)) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(t, 123);
        EXPECT_EQ(EncodeDateTime(c.y, c.m, c.d, c.h, c.n, c.s, c.ms), 0.0);
    }
    EXPECT_NE(EncodeDate(2024, 2, 29), 0.0);
    EXPECT_NE(EncodeDate(2000, 2, 29), 0.0);
    EXPECT_NE(EncodeDateTime(9999, 12, 31, 23, 59, 59, 999), 0.0);
}

TEST(DateTimeUtils, DecodeRoundTrips)
{
    // The rows cover both ends of the year range, a leap day, single milliseconds and a day before
    // the zero day. That one, 28 December 1899 at 06:00, is -2 + 0.25 = -1.75: floor gives day -2,
    // while cutting off the fraction would give -1.
    const struct { int y, m, d, h, n, s, ms; } cases[] = {
        {2025, 12, 9, 14, 30, 5, 123}, {1, 1, 1, 0, 0, 0, 0},       {9999, 12, 31, 23, 59, 59, 999},
        {1899, 12, 28, 6, 0, 0, 0},    {2024, 2, 29, 23, 59, 59, 999}, {1970, 1, 1, 0, 0, 0, 1},
    };
    for (const auto& c : cases) {
        const TDateTime t = EncodeDateTime(c.y, c.m, c.d, c.h, c.n, c.s, c.ms);
        int y, m, d, h, n, s, ms;
        DecodeDateTime(t, y, m, d, h, n, s, ms);
        EXPECT_EQ(std::tie(y, m, d, h, n, s, ms), std::tie(c.y, c.m, c.d, c.h, c.n, c.s, c.ms)) << c.y;
        EXPECT_EQ(DayNumber(t), int(EncodeDate(c.y, c.m, c.d)));
    }
    // A time just before midnight stays on its day; floor also before 1899.
    EXPECT_EQ(DayNumber(EncodeDateTime(1899, 12, 29, 23, 59, 59, 999)), -1);
    EXPECT_EQ(DateOf(EncodeDateTime(2024, 3, 5, 18)), EncodeDate(2024, 3, 5));
    // Garbage values decode as day 0 instead of overflowing.
    EXPECT_EQ(DayNumber(1e300), 0);
    // NaN compares false with everything, so a plain range check can miss it; it must end as day 0
    // too.
    EXPECT_EQ(DayNumber(std::nan("")), 0);
}

TEST(DateTimeUtils, DayArithmetic)
{
    // The values carry no time zone, so the two are 25 hours apart on the count whatever the local
    // clock did. That is one whole day, and the order of the arguments does not matter.
    const TDateTime a = EncodeDateTime(2024, 3, 30, 22, 0, 0);
    const TDateTime b = EncodeDateTime(2024, 3, 31, 23, 0, 0); // across the spring DST switch
    EXPECT_EQ(DaysBetween(a, b), 1);
    EXPECT_EQ(DaysBetween(b, a), 1);
    EXPECT_EQ(DayNumber(b) - DayNumber(a), 1);
    EXPECT_EQ(DaysBetween(EncodeDate(2024, 1, 1), EncodeDate(2025, 1, 1)), 366);
    // A day the target month lacks becomes its last day: 31 January plus one month is 29 February
    // in 2024. Going back 13 months crosses two year ends, and the time of day is kept.
    EXPECT_EQ(IncMonth(EncodeDate(2024, 1, 31), 1), EncodeDate(2024, 2, 29));
    EXPECT_EQ(IncMonth(EncodeDate(2024, 1, 15), -13), EncodeDate(2022, 12, 15));
    EXPECT_EQ(IncYear(EncodeDate(2024, 2, 29), 1), EncodeDate(2025, 2, 28));
    EXPECT_DOUBLE_EQ(IncMonth(EncodeDateTime(2024, 5, 31, 12), 1), EncodeDateTime(2024, 6, 30, 12));
    EXPECT_EQ(YearOf(EncodeDate(2024, 5, 6)), 2024);
    EXPECT_EQ(MonthOf(EncodeDate(2024, 5, 6)), 5);
    EXPECT_EQ(DayOf(EncodeDate(2024, 5, 6)), 6);
}

TEST(DateTimeUtils, QtConversions)
{
    const QDateTime local(QDate(2024, 7, 1), QTime(13, 14, 15, 16), Qt::LocalTime);
    const TDateTime t = FromQDateTime(local);
    EXPECT_EQ(t, EncodeDateTime(2024, 7, 1, 13, 14, 15, 16));
    EXPECT_EQ(ToQDateTime(t), local);
    // An invalid QDateTime becomes 0 and 0 becomes invalid again, so 0 stands for "no date" and
    // midnight of 30 December 1899 cannot be passed through Qt types.
    EXPECT_EQ(FromQDateTime(QDateTime()), 0.0);
    EXPECT_FALSE(ToQDateTime(0).isValid());
    EXPECT_EQ(ToQDate(EncodeDateTime(2024, 7, 1, 23)), QDate(2024, 7, 1));
    EXPECT_EQ(FromQDate(QDate(2024, 7, 1)), EncodeDate(2024, 7, 1));
    EXPECT_FALSE(ToQDate(0).isValid());
    // The patterns are case-sensitive: MM is the month, mm the minute.
    EXPECT_EQ(FormatDateTime(QStringLiteral("dd.MM.yyyy hh:mm:ss"), EncodeDateTime(2024, 3, 5, 4, 6, 7)),
              QStringLiteral("05.03.2024 04:06:07"));
    EXPECT_EQ(FormatDateTime(QStringLiteral("yyyy-MM-dd"), EncodeDate(2024, 3, 5)), QStringLiteral("2024-03-05"));
}

TEST(Clock, FakeClockIsInstalledAndRestored)
{
    // Taken from the system clock before any fake is installed, as the reference for the check at
    // the end.
    const TDateTime before = Now();
    {
        ScopedFakeClock clock(EncodeDateTime(2025, 1, 15, 10, 30));
        EXPECT_EQ(Now(), EncodeDateTime(2025, 1, 15, 10, 30));
        EXPECT_EQ(Today(), EncodeDate(2025, 1, 15));
        clock.Advance(1.0);
        EXPECT_EQ(Today(), EncodeDate(2025, 1, 16));
        clock.Set(EncodeDate(2030, 6, 1));
        EXPECT_EQ(Now(), EncodeDate(2030, 6, 1));
        {
            ScopedFakeClock inner(EncodeDate(2001, 1, 1));
            EXPECT_EQ(Now(), EncodeDate(2001, 1, 1));
        }
        // The inner clock gives way to the outer one with the time last set on it, not to the
        // system clock.
        EXPECT_EQ(Now(), EncodeDate(2030, 6, 1));
    }
    // Back on the system clock.
    EXPECT_GE(Now(), before);
    // Together the two bounds rule out a leftover fake: 2001 would lie before the start, and a
    // clock left at another date would be off by more than a day.
    EXPECT_LT(Now() - before, 1.0);
}

TEST(Windows1252, DecodeAndEncode)
{
    // The first and last bytes lie in 80 to 9F, where Windows-1252 differs from Latin-1; a Latin-1
    // conversion would pass the umlauts but fail on these two.
    EXPECT_EQ(DecodeWindows1252(QByteArray("\x80\xE4\xF6\xFC\xDF\x9F", 6)), QString::fromUtf8("€äöüßŸ"));
    EXPECT_EQ(EncodeWindows1252(QString::fromUtf8("€äöüßŸ")), QByteArray("\x80\xE4\xF6\xFC\xDF\x9F", 6));
    // Characters outside the code page: one '?' each, also outside the BMP.
    EXPECT_EQ(EncodeWindows1252(QString::fromUtf8("a\u4E2Db\U0001F600c")), QByteArray("a?b?c"));
    // Every byte survives a round trip, the undefined ones included.
    QByteArray all;
    // The counter is an int because an 8-bit one would wrap after 255 and never reach 256.
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    EXPECT_EQ(EncodeWindows1252(DecodeWindows1252(all)), all);
}

TEST(Windows1252, Utf8OrFallback)
{
    // Input that is not valid UTF-8 as a whole is decoded as Windows-1252. In the second row E4
    // would start a three-byte sequence, but "r" cannot continue it. The BOM literal is split
    // because "abc" are hex digits and would be read as part of the \xBF escape.
    const struct { QByteArray bytes; QString expected; } cases[] = {
        {QByteArray("Zahn\xC3\xA4rztliche"), QString::fromUtf8("Zahnärztliche")},
        {QByteArray("Zahn\xE4rztliche"), QString::fromUtf8("Zahnärztliche")},     // 1252
        {QByteArray("\xEF\xBB\xBF" "abc"), QStringLiteral("abc")},                  // BOM dropped
        {QByteArray("\xC0\xAF"), QString::fromUtf8("À¯")},                         // overlong: not UTF-8
        {QByteArray("\xED\xA0\x80"), DecodeWindows1252(QByteArray("\xED\xA0\x80"))}, // surrogate
        {QByteArray("\xE2\x82"), DecodeWindows1252(QByteArray("\xE2\x82"))},       // cut off
        {QByteArray("\xF0\x9F\x98\x80"), QString::fromUtf8("\U0001F600")},
        {QByteArray(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeUtf8OrWindows1252(c.bytes), c.expected) << c.bytes.toHex().constData();
}
