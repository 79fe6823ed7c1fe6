#pragma once

#include <cstdint>

// A date-time is a count of days since 1899-12-30 with the time of day as the
// fraction, in local time unless said otherwise; 0 means "none".
using TDateTime = double;

inline constexpr double MSecsPerDay = 86400000.0;
inline constexpr double SecsPerDay = 86400.0;

struct TDateParts {
    int Year = 0, Month = 0, Day = 0;
    int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

bool IsValidDate(int year, int month, int day);
// False for an invalid calendar date; value is then unchanged.
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
// False unless hour < 24, minute < 60, second < 60, ms < 1000.
bool TryEncodeTime(int hour, int minute, int second, int ms, TDateTime& value);
// Both raise EConvertError on invalid input.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int ms);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int ms = 0);

// Milliseconds are rounded; a value that rounds to the next day decodes as that day.
TDateParts DecodeDateTime(TDateTime value);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);

// Whole milliseconds between two date-times (later - earlier), as a 64-bit count.
int64_t MilliSecondsBetween(TDateTime later, TDateTime earlier);

// Seconds since 1970-01-01 taken as the same wall clock (no zone applied).
TDateTime UnixToDateTime(int64_t seconds);
int64_t DateTimeToUnix(TDateTime value);
