#include "engine/http_date.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "engine/base/exceptions.h"
#include "engine/platform/time_zone.h"
#include "engine/strings.h"
#include "engine/text_utils.h"

const char* const kDayNames[8] = {"", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[13] = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int DayNameNumber(std::string_view text) {
    for (int i = 1; i <= 7; ++i)
        if (SameText(text, kDayNames[i])) return i;
    return 0;
}

int MonthNameNumber(std::string_view text) {
    for (int i = 1; i <= 12; ++i)
        if (SameText(text, kMonthNames[i])) return i;
    return 0;
}

std::string FormatInternetDate(TDateTime local) {
    TDateParts p = DecodeDateTime(local);
    return Format("%s, %d %s %d %02d:%02d:%02d %s", kDayNames[DayOfWeek(local)], p.Day,
                  kMonthNames[p.Month], p.Year, p.Hour, p.Minute, p.Second,
                  FormatZoneOffset(LocalOffsetFromUtc()).c_str());
}

std::string FormatGmtDate(TDateTime utc) {
    TDateParts p = DecodeDateTime(utc);
    return Format("%s, %02d %s %04d %02d:%02d:%02d GMT", kDayNames[DayOfWeek(utc)], p.Day,
                  kMonthNames[p.Month], p.Year, p.Hour, p.Minute, p.Second);
}

std::string FormatZoneOffset(TDateTime offset) {
    long long minutes = std::llround(std::fabs(offset) * 1440.0);
    return Format("%c%02lld%02lld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

TDateTime LocalOffsetFromUtc() {
    int bias = 0, err = 0;
    if (!QueryUtcBias(bias, err)) throw EIdFailedToRetreiveTimeZoneInfo();
    return -bias / 1440.0;
}

TDateTime LocalToUtcShift() {
    int bias = 0, err = 0;
    if (!QueryUtcBias(bias, err)) throw EIdException(std::strerror(err));
    return bias / 1440.0;
}

TDateTime ParseHttpDate(std::string& s) {
    s = Trim(s);
    if (s.empty()) return 0;

    if (s.size() >= 3 && DayNameNumber(std::string_view(s).substr(0, 3)) != 0) {
        if (s.size() >= 4 && s[3] == ',' && (s.size() < 5 || s[4] != ' '))
            s.insert(s.begin() + 4, ' ');
        TakeToken(s, " ");
        s = TrimLeft(s);
    }

    std::size_t dash = s.find('-');
    std::size_t space = s.find(' ');
    const char* delimiter =
        dash != std::string::npos && dash >= 1 && space != std::string::npos && dash < space ? "-"
                                                                                             : " ";

    int day = 1, month = 0;
    auto readDay = [&] {
        day = StrToIntDef(TakeToken(s, delimiter), 1);
        s = TrimLeft(s);
    };
    auto readMonth = [&] {
        month = MonthNameNumber(TakeToken(s, delimiter));
        s = TrimLeft(s);
    };
    if (MonthNameNumber(TakeToken(s, delimiter, false)) != 0) {
        readMonth();
        readDay();
    } else {
        readDay();
        readMonth();
    }

    // The C library form puts the year behind the time: when no year stands here, the
    // year is the rest and the token just taken is the time.
    std::string token = TakeToken(s, " ");
    int year = StrToIntDef(token, 1900);
    if (year == 1900) {
        year = StrToIntDef(s, 1900);
        s = token;
    }
    if (year < 80)
        year += 2000;
    else if (year <= 99)
        year += 1900;

    TDateTime result = 0;
    if (!TryEncodeDate(year, month, day, result)) return 0;

    if (s.find(':') != std::string::npos) {
        std::string time = TakeToken(s, " ");
        int hour = StrToIntDef(TakeToken(time, ":"), 0);
        int minute = StrToIntDef(TakeToken(time, ":"), 0);
        int second = StrToIntDef(time, 0);
        TDateTime timeOfDay = 0;
        if (!TryEncodeTime(hour, minute, second, 0, timeOfDay)) return 0;
        result += timeOfDay;
    }
    s = TrimLeft(s);
    return result;
}

TDateTime ParseZoneOffset(std::string_view zone) {
    std::string z = Trim(zone).substr(0, 5);
    if (z.empty() || (z[0] != '+' && z[0] != '-')) return 0;
    int hours = 0, minutes = 0;
    if (!TryStrToInt(z.substr(1, 2), hours) ||
        !TryStrToInt(z.size() > 3 ? z.substr(3, 2) : "", minutes))
        return 0;
    TDateTime offset = 0;
    if (!TryEncodeTime(hours, minutes, 0, 0, offset)) return 0;
    return z[0] == '-' ? -offset : offset;
}

TDateTime HttpDateToLocal(std::string_view text) {
    std::string rest(text);
    TDateTime date = ParseHttpDate(rest);
    // An unreadable date stays "none"; shifting 0 by the zones would turn it into a
    // real moment on 30 December 1899.
    if (date == 0) return 0;
    TDateTime zone = rest.size() > 4 ? ParseZoneOffset(rest) : 0;
    return date - zone + LocalOffsetFromUtc();
}
