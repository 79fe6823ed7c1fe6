#pragma once

#include <string>
#include <string_view>

// Cuts text at the first delimiter. Returns the text before it (all of text
// when the delimiter is absent); with remove, text keeps what follows the
// delimiter (or becomes empty when there is none).
std::string TakeToken(std::string& text, std::string_view delimiter, bool remove = true);

// 1-based position of the last occurrence of sub in text at or before start
// (-1: the whole text), compared without regard to case; 0 when none.
std::size_t FindLast(std::string_view sub, std::string_view text, long start = -1);

// Decodes %XX escapes; malformed escapes are dropped, "+" stays "+".
std::string PercentDecode(std::string_view text);
