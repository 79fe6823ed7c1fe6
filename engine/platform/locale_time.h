#pragma once

#include <string>

#include "engine/base/date_time.h"

// Date-times as the process's locale writes them, through strftime and
// strptime. The caller's format picks the parts ("%x %X" for date and time).

// The text of value; no zone is applied, the value is taken as the wall clock.
std::string FormatLocaleDateTime(const char* format, TDateTime value);

// Reads the whole of text (trailing blanks allowed) with format into value;
// false, value unchanged, when the text does not match or names no valid
// date or time.
bool ParseLocaleDateTime(const std::string& text, const char* format, TDateTime& value);
