#pragma once

#include <cstdint>
#include <string>

#include "engine/base/date_time.h"

// A date-time as the locale's short date and long time ("%x %X"), and read
// back the same way; false when the text is not such a date-time.
std::string LocaleDateTimeText(TDateTime value);
bool TryLocaleTextToDateTime(const std::string& text, TDateTime& value);
// The locale's long time ("%X").
std::string LocaleTimeText(TDateTime value);
// Whole seconds from start to end, fractions dropped.
int64_t WholeSecondsBetween(TDateTime end, TDateTime start);
