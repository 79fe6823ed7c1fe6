#include "engine/text_utils.h"

#include <algorithm>

#include "engine/strings.h"

std::string TakeToken(std::string& text, std::string_view delimiter, bool remove) {
    std::size_t p = delimiter.empty() ? std::string::npos : text.find(delimiter);
    if (p == std::string::npos) {
        std::string result = text;
        if (remove) text.clear();
        return result;
    }
    std::string result = text.substr(0, p);
    if (remove) text.erase(0, p + delimiter.size());
    return result;
}

std::size_t FindLast(std::string_view sub, std::string_view text, long start) {
    long length = static_cast<long>(text.size());
    if (start == -1) start = length;
    long from = std::min(start, length - static_cast<long>(sub.size()) + 1);
    for (long i = from; i >= 1; --i)
        if (SameText(text.substr(static_cast<std::size_t>(i - 1), sub.size()), sub))
            return static_cast<std::size_t>(i);
    return 0;
}

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string PercentDecode(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i++];
        if (c != '%') {
            result += c;
            continue;
        }
        std::size_t count = std::min<std::size_t>(2, text.size() - i);
        int value = 0;
        bool hex = count > 0;
        for (std::size_t k = 0; k < count; ++k) {
            int digit = HexDigit(text[i + k]);
            if (digit < 0) hex = false;
            value = value * 16 + (digit < 0 ? 0 : digit);
        }
        // A NUL byte is never produced: it would cut paths and texts short further on.
        if (hex && value >= 1) result += static_cast<char>(value);
        i += count;
    }
    return result;
}
