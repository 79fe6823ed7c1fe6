#pragma once

#include <string>
#include <string_view>

#include "engine/base/date_time.h"

// Fixed English names, never the user's locale. Index 1..7 from Sunday, 1..12 from January.
extern const char* const kDayNames[8];
extern const char* const kMonthNames[13];

int DayNameNumber(std::string_view text);    // 0..7
int MonthNameNumber(std::string_view text);  // 0..12

std::string FormatInternetDate(TDateTime local);  // Sun, 6 Nov 1994 08:49:37 +0100
std::string FormatGmtDate(TDateTime utc);         // Sun, 06 Nov 1994 08:49:37 GMT
std::string FormatZoneOffset(TDateTime offset);   // +0100
TDateTime LocalOffsetFromUtc();                   // local time minus UTC
TDateTime LocalToUtcShift();                      // UTC minus local time

// Reads a date from the front of text and leaves the rest (the zone) in it.
TDateTime ParseHttpDate(std::string& text);
TDateTime ParseZoneOffset(std::string_view zone);
TDateTime HttpDateToLocal(std::string_view text);
