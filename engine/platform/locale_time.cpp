#include "engine/platform/locale_time.h"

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

}  // namespace

std::string FormatLocaleDateTime(const char* format, TDateTime value) {
    const std::tm tm = ToTm(value);
    char buffer[256];
    const std::size_t n = std::strftime(buffer, sizeof(buffer), format, &tm);
    return std::string(buffer, n);
}

bool ParseLocaleDateTime(const std::string& text, const char* format, TDateTime& value) {
    std::tm tm = {};
    tm.tm_isdst = -1;
    const char* rest = strptime(text.c_str(), format, &tm);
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
