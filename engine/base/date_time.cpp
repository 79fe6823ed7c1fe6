#include "engine/base/date_time.h"

#include <cmath>

#include "engine/base/exceptions.h"

namespace {

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 0001-01-01 (day 1) in the proleptic Gregorian calendar.
int64_t DayNumber(int year, int month, int day) {
    int64_t y = year - 1;
    int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
    for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
    return days + day;
}

// DayNumber(1899, 12, 30), a constant rather than computed at start-up, so that dates
// encoded by static initializers in other files never see it still zero.
constexpr int64_t kDelta = 693594;

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    // z: days since 1970-01-01; Howard Hinnant's civil_from_days.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

}  // namespace

bool IsValidDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& value) {
    if (!IsValidDate(year, month, day)) return false;
    value = static_cast<double>(DayNumber(year, month, day) - kDelta);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int ms, TDateTime& value) {
    if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60 ||
        ms < 0 || ms >= 1000)
        return false;
    value = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + ms) / MSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime value;
    if (!TryEncodeDate(year, month, day, value))
        throw EConvertError("Invalid argument to date encode");
    return value;
}

TDateTime EncodeTime(int hour, int minute, int second, int ms) {
    TDateTime value;
    if (!TryEncodeTime(hour, minute, second, ms, value))
        throw EConvertError("Invalid argument to time encode");
    return value;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms) {
    return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, ms);
}

TDateParts DecodeDateTime(TDateTime value) {
    // Work in whole milliseconds from the epoch, so the time of day of a
    // negative value still counts forward from its midnight.
    int64_t total = static_cast<int64_t>(std::llround(value * MSecsPerDay));
    int64_t day = total >= 0 ? total / 86400000 : -((-total + 86399999) / 86400000);
    int64_t msOfDay = total - day * 86400000;
    TDateParts parts;
    CivilFromDays(day - 25569, parts.Year, parts.Month, parts.Day);
    parts.Hour = static_cast<int>(msOfDay / 3600000);
    parts.Minute = static_cast<int>(msOfDay / 60000 % 60);
    parts.Second = static_cast<int>(msOfDay / 1000 % 60);
    parts.MilliSecond = static_cast<int>(msOfDay % 1000);
    return parts;
}

int DayOfWeek(TDateTime value) {
    int64_t total = static_cast<int64_t>(std::llround(value * MSecsPerDay));
    int64_t day = total >= 0 ? total / 86400000 : -((-total + 86399999) / 86400000);
    // 1899-12-30 was a Saturday (7).
    int64_t w = ((day + 6) % 7 + 7) % 7;
    return static_cast<int>(w) + 1;
}

int64_t MilliSecondsBetween(TDateTime later, TDateTime earlier) {
    return static_cast<int64_t>(std::llround(later * MSecsPerDay)) -
           static_cast<int64_t>(std::llround(earlier * MSecsPerDay));
}

TDateTime UnixToDateTime(int64_t seconds) {
    return 25569.0 + static_cast<double>(seconds) / SecsPerDay;
}

int64_t DateTimeToUnix(TDateTime value) {
    return static_cast<int64_t>(std::floor((value - 25569.0) * SecsPerDay + 0.5));
}
