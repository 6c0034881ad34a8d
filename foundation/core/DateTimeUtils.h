#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

// The model's date type: days since 1899-12-30 00:00 as a double, the
// fraction being the time of day, in local wall-clock time. 0 means "no date".
// The value is linear (floor gives the day, also before 1899), so adding a
// fraction always moves forward in time. Day arithmetic works on day
// numbers, never on epoch seconds, so a DST switch cannot move a boundary.
using TDateTime = double;

// Valid: year 1..9999, month 1..12, day within the month, hour 0..23,
// minute and second 0..59, millisecond 0..999.
bool TryEncodeDateTime(int y, int m, int d, int h, int n, int s, int ms, TDateTime& result);
// 0 when the parts do not form a valid date and time.
TDateTime EncodeDateTime(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0);
TDateTime EncodeDate(int y, int m, int d);
bool IsValidDate(int y, int m, int d);
int DaysInMonth(int y, int m);

// Splits a date-time into its parts (the time rounded to the millisecond).
void DecodeDateTime(TDateTime t, int& y, int& m, int& d, int& h, int& n, int& s, int& ms);
void DecodeDate(TDateTime t, int& y, int& m, int& d);

int DayNumber(TDateTime t);       // whole day number (floor)
TDateTime DateOf(TDateTime t);    // midnight of the day
TDateTime TimeOf(TDateTime t);    // fraction of the day
int YearOf(TDateTime t);
int MonthOf(TDateTime t);
int DayOf(TDateTime t);

// Whole days of the absolute difference (half a millisecond of tolerance
// so that 1.0 days stored as 0.99999999 still count as one).
int DaysBetween(TDateTime a, TDateTime b);
TDateTime IncDay(TDateTime t, int days);
// Moves by whole months; a day beyond the target month's end becomes its last day.
TDateTime IncMonth(TDateTime t, int months);
TDateTime IncYear(TDateTime t, int years);

// Local wall-clock conversions. An invalid QDateTime gives 0, and 0 gives an
// invalid QDateTime ("no date" both ways).
TDateTime FromQDateTime(const QDateTime& dt);
QDateTime ToQDateTime(TDateTime t);
TDateTime FromQDate(const QDate& d);
QDate ToQDate(TDateTime t);

// Formats with Qt's date/time patterns ("dd.MM.yyyy", "yyyy-MM-dd", "hh:mm:ss").
// The wall-clock value is printed as stored; no zone is applied.
QString FormatDateTime(const QString& qtFormat, TDateTime t);

// Compact stamp "yyyymmddhhnnss" with optional "zzz", read by character
// positions; a missing or non-numeric part counts as 0; 0 when invalid.
TDateTime CompactToDateTime(const QString& text);
// Pads a short stamp ("yyyymmdd", "yyyymmddhhnnss") with nine zeros first.
TDateTime CompactToDateTimePadded(const QString& text);
// ISO-8601 "yyyy-mm-ddThh:nn:ss[.fff][Z|+hh:mm]" read by character positions:
// fractions and zone are ignored, the clock time is taken as written; 0 when
// invalid.
TDateTime IsoToDateTime(const QString& text);

// Birth time of a file as local wall-clock time. False when the file or its
// birth time (not every file system records one) cannot be read.
bool GetFileDateTime(const QString& path, TDateTime& result);
