/*
 * Converts between day-number doubles and calendar parts, Qt dates, text stamps and file birth
 * times. Encoding checks the parts, counts days with DaysFromCivil and adds the milliseconds as a
 * fraction; decoding goes through Split and then CivilFromDays. Because Split rounds to whole
 * milliseconds, a fraction slightly off after double arithmetic still decodes to the intended
 * time. A conversion to TDateTime that fails gives 0, which is also the value of 1899-12-30 00:00.
 */
#include "foundation/core/DateTimeUtils.h"

#include <QFile>

#include <cmath>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
// Days from 1970-01-01 to 1899-12-30.
constexpr std::int64_t kEpochOffset = -25569;

// Proleptic Gregorian day count relative to 1970-01-01.
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // January and February count as the end of the previous year, so a leap day falls last and
    // needs no special case. 1899-12-30 gives era 4, yoe 299, doy 304, doe 109511, and 584388 +
    // 109511 - 719468 = -25569.
    y -= m <= 2;
    // Division truncates toward zero; subtracting 399 first makes it round down for negative
    // years, which keeps yoe within 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

constexpr void CivilFromDays(std::int64_t z, int& y, int& m, int& d)
{
    // The inverse of DaysFromCivil: the shift moves day 0 to 0000-03-01, the start of a 400-year
    // era of 146097 days.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // The leap days are taken out before dividing by 365; otherwise the last day of a leap year
    // would land in the following year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(std::int64_t(yoe) + era * 400 + (m <= 2));
}

static_assert(DaysFromCivil(1899, 12, 30) == kEpochOffset);

// Day number and milliseconds of the day, rounded to the millisecond.
void Split(TDateTime t, std::int64_t& day, std::int64_t& msOfDay)
{
    // Far beyond year 9999 (or NaN): no date rather than an integer overflow.
    if (!std::isfinite(t) || std::fabs(t) > 1e7) {
        day = 0;
        msOfDay = 0;
        return;
    }
    // Floor, not truncation: -0.25 is day -1 with fraction 0.75, that is 1899-12-29 18:00.
    const double fl = std::floor(t);
    day = std::int64_t(fl);
    msOfDay = std::llround((t - fl) * double(kMsPerDay));
    // Rounding can fill up the day: 1.999999999 gives 86400000 ms, which becomes day 2 at 0 ms.
    // Without the carry the hour would decode as 24.
    if (msOfDay >= kMsPerDay) {
        ++day;
        msOfDay -= kMsPerDay;
    }
}

// Decimal integer with optional sign; anything else (empty included) is 0.
int PieceToInt(const QString& text)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

// Characters from 1-based position 'from', 'count' long, as far as they exist.
QString Piece(const QString& text, int from, int count)
{
    // Past the end of the text this is empty, which PieceToInt reads as 0.
    return text.mid(from - 1, count);
}

} // namespace

bool IsValidDate(int y, int m, int d)
{
    return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

int DaysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Keeps the table index in range; the 0 also makes no day valid for such a month.
    if (m < 1 || m > 12)
        return 0;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

bool TryEncodeDateTime(int y, int m, int d, int h, int n, int s, int ms, TDateTime& result)
{
    if (!IsValidDate(y, m, d) || h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59 || ms < 0 || ms > 999)
        return false;
    // kEpochOffset is negative, so subtracting it adds 25569 days: 2000-01-01 is 10957 + 25569 =
    // 36526, and noon that day is 36526.5.
    const std::int64_t day = DaysFromCivil(y, unsigned(m), unsigned(d)) - kEpochOffset;
    const std::int64_t msOfDay = ((std::int64_t(h) * 60 + n) * 60 + s) * 1000 + ms;
    result = double(day) + double(msOfDay) / double(kMsPerDay);
    return true;
}

TDateTime EncodeDateTime(int y, int m, int d, int h, int n, int s, int ms)
{
    TDateTime t = 0;
    return TryEncodeDateTime(y, m, d, h, n, s, ms, t) ? t : 0.0;
}

TDateTime EncodeDate(int y, int m, int d)
{
    return EncodeDateTime(y, m, d);
}

void DecodeDateTime(TDateTime t, int& y, int& m, int& d, int& h, int& n, int& s, int& ms)
{
    std::int64_t day = 0, msOfDay = 0;
    Split(t, day, msOfDay);
    CivilFromDays(day + kEpochOffset, y, m, d);
    // For 45296789 ms: 12 hours, 754 % 60 = 34 minutes, 45296 % 60 = 56 seconds and 789 ms.
    h = int(msOfDay / 3600000);
    n = int(msOfDay / 60000 % 60);
    s = int(msOfDay / 1000 % 60);
    ms = int(msOfDay % 1000);
}

void DecodeDate(TDateTime t, int& y, int& m, int& d)
{
    int h, n, s, ms;
    DecodeDateTime(t, y, m, d, h, n, s, ms);
}

int DayNumber(TDateTime t)
{
    std::int64_t day = 0, msOfDay = 0;
    Split(t, day, msOfDay);
    // The cast cannot overflow, since Split gives day 0 for values beyond ten million.
    return int(day);
}

TDateTime DateOf(TDateTime t)
{
    // Follows the rounding in Split: a time less than half a millisecond before midnight already
    // belongs to the next day.
    return double(DayNumber(t));
}

TDateTime TimeOf(TDateTime t)
{
    std::int64_t day = 0, msOfDay = 0;
    Split(t, day, msOfDay);
    return double(msOfDay) / double(kMsPerDay);
}

int YearOf(TDateTime t)
{
    int y, m, d;
    DecodeDate(t, y, m, d);
    return y;
}

int MonthOf(TDateTime t)
{
    int y, m, d;
    DecodeDate(t, y, m, d);
    return m;
}

int DayOf(TDateTime t)
{
    int y, m, d;
    DecodeDate(t, y, m, d);
    return d;
}

int DaysBetween(TDateTime a, TDateTime b)
{
    const double halfMs = 0.5 / double(kMsPerDay);
    // Measures elapsed time, not midnights passed: 23:00 to 01:00 the next day gives 0.
    return int(std::trunc(std::fabs(a - b) + halfMs));
}

TDateTime IncDay(TDateTime t, int days)
{
    return t + days;
}

TDateTime IncMonth(TDateTime t, int months)
{
    int y, m, d, h, n, s, ms;
    DecodeDateTime(t, y, m, d, h, n, s, ms);
    // Counts months from year 0 so that year changes need no special case. 2024-01-31 plus 1 gives
    // 24289, hence year 2024, month 2, and the day is cut from 31 to 29.
    std::int64_t total = std::int64_t(y) * 12 + (m - 1) + months;
    // Rounds down for negative totals too, so the month derived from it stays within 1..12.
    const int ny = int(total >= 0 ? total / 12 : (total - 11) / 12);
    const int nm = int(total - std::int64_t(ny) * 12) + 1;
    const int nd = std::min(d, DaysInMonth(ny, nm));
    // A target year outside 1..9999 fails the encoding and gives 0.
    return EncodeDateTime(ny, nm, nd, h, n, s, ms);
}

TDateTime IncYear(TDateTime t, int years)
{
    // February 29 moved to a year without one becomes February 28.
    return IncMonth(t, years * 12);
}

TDateTime FromQDateTime(const QDateTime& dt)
{
    if (!dt.isValid())
        return 0;
    // The zone is applied here once; the result keeps only the local clock reading.
    const QDateTime local = dt.toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    return EncodeDateTime(date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second(),
                          time.msec());
}

QDateTime ToQDateTime(TDateTime t)
{
    if (t == 0 || !std::isfinite(t))
        return QDateTime();
    int y, m, d, h, n, s, ms;
    DecodeDateTime(t, y, m, d, h, n, s, ms);
    return QDateTime(QDate(y, m, d), QTime(h, n, s, ms), Qt::LocalTime);
}

TDateTime FromQDate(const QDate& d)
{
    if (!d.isValid())
        return 0;
    return EncodeDate(d.year(), d.month(), d.day());
}

QDate ToQDate(TDateTime t)
{
    if (t == 0 || !std::isfinite(t))
        return QDate();
    int y, m, d;
    DecodeDate(t, y, m, d);
    return QDate(y, m, d);
}

QString FormatDateTime(const QString& qtFormat, TDateTime t)
{
    int y, m, d, h, n, s, ms;
    // 0 is not treated as "no date" here: "dd.MM.yyyy" prints it as 30.12.1899.
    DecodeDateTime(t, y, m, d, h, n, s, ms);
    // UTC as a neutral carrier: a local time inside a DST gap would be moved.
    return QDateTime(QDate(y, m, d), QTime(h, n, s, ms), Qt::UTC).toString(qtFormat);
}

TDateTime CompactToDateTime(const QString& text)
{
    TDateTime t = 0;
    // "20240131" has no time digits, so it gives midnight; "202401" gives day 0 and therefore
    // fails. Characters after the 17th are not read.
    if (!TryEncodeDateTime(PieceToInt(Piece(text, 1, 4)), PieceToInt(Piece(text, 5, 2)),
                           PieceToInt(Piece(text, 7, 2)), PieceToInt(Piece(text, 9, 2)),
                           PieceToInt(Piece(text, 11, 2)), PieceToInt(Piece(text, 13, 2)),
                           PieceToInt(Piece(text, 15, 3)), t))
        return 0;
    return t;
}

TDateTime CompactToDateTimePadded(const QString& text)
{
    // Eight digits plus nine zeros make the full 17 characters; after a 14-digit stamp only the
    // first three zeros are read.
    return CompactToDateTime(text + QStringLiteral("000000000"));
}

TDateTime IsoToDateTime(const QString& text)
{
    const QString lower = text.toLower();
    // The separators at positions 5 and 8 are skipped without being checked.
    const int year = PieceToInt(Piece(lower, 1, 4));
    const int month = PieceToInt(Piece(lower, 6, 2));
    const int day = PieceToInt(Piece(lower, 9, 2));
    QString timePart;
    // Without a "t" the time stays at midnight.
    const qsizetype tPos = lower.indexOf(QLatin1Char('t'));
    if (tPos >= 0) {
        timePart = lower.mid(tPos + 1);
        const qsizetype zPos = timePart.lastIndexOf(QLatin1Char('z'));
        if (zPos >= 0)
            timePart.truncate(zPos);
    }
    int hour = 0, minute = 0, second = 0;
    if (!timePart.isEmpty()) {
        hour = PieceToInt(Piece(timePart, 1, 2));
        minute = PieceToInt(Piece(timePart, 4, 2));
        second = PieceToInt(Piece(timePart, 7, 2));
    }
    TDateTime t = 0;
    return TryEncodeDateTime(year, month, day, hour, minute, second, 0, t) ? t : 0.0;
}

bool GetFileDateTime(const QString& path, TDateTime& result)
{
    if (path.isEmpty())
        return false;
    struct statx sx {};
    const QByteArray native = QFile::encodeName(path);
    if (statx(AT_FDCWD, native.constData(), AT_STATX_SYNC_AS_STAT, STATX_BTIME, &sx) != 0)
        return false;
    // The call can succeed on a file system that records no birth time; only the returned mask
    // tells whether stx_btime was filled in.
    if (!(sx.stx_mask & STATX_BTIME))
        return false;
    const qint64 msecs = qint64(sx.stx_btime.tv_sec) * 1000 + sx.stx_btime.tv_nsec / 1000000;
    const TDateTime t = FromQDateTime(QDateTime::fromMSecsSinceEpoch(msecs));
    if (t == 0)
        return false;
    // Written only on success, so the caller's value survives every failure.
    result = t;
    return true;
}
