#include "server/locale_date_time.h"

#include <ctime>

namespace {

std::tm ToTm(TDateTime value) {
    const TDateParts p = DecodeDateTime(value);
    std::tm tm = {};
    tm.tm_year = p.Year - 1900;
    tm.tm_mon = p.Month - 1;
    tm.tm_mday = p.Day;
    tm.tm_hour = p.Hour;
    tm.tm_min = p.Minute;
    tm.tm_sec = p.Second;
    tm.tm_wday = DayOfWeek(value) - 1;
    tm.tm_isdst = -1;
    return tm;
}

std::string FormatTm(const char* format, const std::tm& tm) {
    char buffer[256];
    const std::size_t n = std::strftime(buffer, sizeof(buffer), format, &tm);
    return std::string(buffer, n);
}

}  // namespace

std::string LocaleDateTimeText(TDateTime value) {
    return FormatTm("%x %X", ToTm(value));
}

std::string LocaleTimeText(TDateTime value) {
    return FormatTm("%X", ToTm(value));
}

bool TryLocaleTextToDateTime(const std::string& text, TDateTime& value) {
    std::tm tm = {};
    tm.tm_isdst = -1;
    const char* rest = strptime(text.c_str(), "%x %X", &tm);
    if (rest == nullptr) return false;
    while (*rest == ' ') ++rest;
    if (*rest != '\0') return false;
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, date)) return false;
    if (!TryEncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec, 0, time)) return false;
    // Days before 1899-12-30 count down while their time of day counts up.
    value = date < 0 ? date - time : date + time;
    return true;
}

int64_t WholeSecondsBetween(TDateTime end, TDateTime start) {
    return MilliSecondsBetween(end, start) / 1000;
}
