#include "server/locale_date_time.h"

#include "engine/platform/locale_time.h"

std::string LocaleDateTimeText(TDateTime value) {
    return FormatLocaleDateTime("%x %X", value);
}

std::string LocaleTimeText(TDateTime value) {
    return FormatLocaleDateTime("%X", value);
}

bool TryLocaleTextToDateTime(const std::string& text, TDateTime& value) {
    return ParseLocaleDateTime(text, "%x %X", value);
}

int64_t WholeSecondsBetween(TDateTime end, TDateTime start) {
    return MilliSecondsBetween(end, start) / 1000;
}
