#include "engine/base64.h"

#include "engine/base/exceptions.h"

namespace {

int SixBits(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;
}

}  // namespace

std::string DecodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) throw EIdException("Uneven size in DecodeToStream.");
    std::string result;
    result.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::string_view quad = text.substr(i, 4);
        unsigned value = 0;
        for (char c : quad) value = (value << 6) | static_cast<unsigned>(SixBits(c));
        int bytes = quad[2] == '=' ? 1 : quad[3] == '=' ? 2 : 3;
        if (quad[0] == '=' || quad[1] == '=') bytes = 0;
        result.push_back(static_cast<char>((value >> 16) & 0xff));
        if (bytes >= 2) result.push_back(static_cast<char>((value >> 8) & 0xff));
        if (bytes >= 3) result.push_back(static_cast<char>(value & 0xff));
        if (bytes == 0) result.pop_back();
        if (bytes < 3) break;
    }
    return result;
}
