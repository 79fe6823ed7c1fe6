// Dates of Expires, If-Modified-Since and Last-Modified texts.
#include "engine/http_date.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string rest = text;
    const TDateTime parsed = ParseHttpDate(rest);
    ParseZoneOffset(rest);
    const TDateTime local = HttpDateToLocal(text);
    // Whatever was read must be formattable again.
    if (parsed > 0 && parsed < 2958466) FormatGmtDate(parsed);
    if (local > 0 && local < 2958466) FormatInternetDate(local);
    DayNameNumber(text);
    MonthNameNumber(text);
    return 0;
}
