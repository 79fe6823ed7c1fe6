#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/format.h"

// Byte-string helpers shared by every parser. Texts are 8-bit bytes; only the
// ASCII letters change case, as the protocol's case-insensitive names expect.

std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);

// Trim removes every byte up to and including the blank (0x20) at the ends.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// A text of one or more ASCII decimal digits and nothing else.
bool IsDigits(std::string_view text);

// 1-based position of sub in text, 0 when it does not occur.
std::size_t Pos(std::string_view sub, std::string_view text);

// Reads a whole text as a signed 32-bit integer: leading blanks, an optional
// sign, decimal digits, or hexadecimal after "$", "0x" or "0X". Anything else,
// trailing bytes included, or a value out of range, fails.
bool TryStrToInt(std::string_view text, int32_t& value);
int32_t StrToIntDef(std::string_view text, int32_t fallback);
bool TryStrToInt64(std::string_view text, int64_t& value);
// Only an optional sign and decimal digits, the whole text, within 64 bits.
bool TryDecimalToInt64(std::string_view text, int64_t& value);

// &, <, > and the double quote as character references, so that a value from a
// request or a session shows in a page as text, never as markup.
std::string HtmlEscape(std::string_view text);
