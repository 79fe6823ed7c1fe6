#include "upload/cgi_layer.h"

#include <algorithm>
#include <limits>
#include <new>

namespace upload {

namespace {

// Bytes asked of the reader at a time while the body is taken in.
constexpr std::size_t kReadChunk = 1 << 20;

char LowerChar(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecode(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            result += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

}  // namespace

TWebRequest::TWebRequest(TEnvironment environment, TReader reader)
    : FEnvironment(std::move(environment)), FReader(std::move(reader)) {
    FContentType = Variable("HTTP_CONTENT_TYPE", "CONTENT_TYPE");
    FContentLength = StrToInt64Def(Variable("HTTP_CONTENT_LENGTH", "CONTENT_LENGTH"), -1);
    if (FContentLength <= 0) return;
    // The length comes from the client: room for all of it is only a hint, and a length that
    // cannot be had is simply grown into as the bytes arrive.
    try {
        FContent.reserve(static_cast<std::size_t>(FContentLength));
    } catch (const std::exception&) {
    }
    std::size_t have = 0;
    const auto wanted = static_cast<std::uint64_t>(FContentLength);
    while (have < wanted) {
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, wanted - have));
        FContent.resize(have + count);
        const std::int64_t got = FReader(FContent.data() + have, count);
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
        FContent.resize(have);
    }
    FContent.resize(have);
}

std::string TWebRequest::TakeContent() {
    std::string content = std::move(FContent);
    FContent.clear();
    return content;
}

std::int64_t TWebRequest::ReadClient(char* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    return FReader(buffer, static_cast<std::size_t>(count));
}

std::string TWebRequest::ProtocolVersionOf(const TEnvironment& environment) {
    std::string value = environment("SERVER_PROTOCOL");
    if (value.empty()) value = environment("HTTP_SERVER_PROTOCOL");
    return value;
}

std::string TWebRequest::Variable(const char* first, const char* second) const {
    std::string value = FEnvironment(first);
    if (value.empty()) value = FEnvironment(second);
    return value;
}

bool TWebResponse::SendResponse(const std::string& protocolVersion, const TWriter& writer) const {
    if (!protocolVersion.empty()) {
        const std::string header = "Status: " + Status + "\r\n" + "Content-Type: text/html\r\n" +
                                   "Content-Length: " + std::to_string(Content.size()) + "\r\n" +
                                   "Content:\r\n\r\n";
        if (!writer(header.data(), header.size())) return false;
    }
    return Content.empty() || writer(Content.data(), Content.size());
}

void ExtractHeaderFields(std::string_view separators, std::string_view whiteSpace,
                         std::string_view content, std::vector<std::string>& strings, bool decode,
                         bool stripQuotes) {
    auto isBreak = [](char c) { return c == '\r' || c == '\n'; };
    std::size_t i = 0;
    while (i < content.size()) {
        while (i < content.size() &&
               (isBreak(content[i]) || whiteSpace.find(content[i]) != std::string_view::npos))
            ++i;
        std::string field;
        bool quoted = false;
        for (; i < content.size(); ++i) {
            const char c = content[i];
            if (c == '"') {
                quoted = !quoted;
                if (stripQuotes) continue;
            } else if (!quoted && (isBreak(c) || separators.find(c) != std::string_view::npos)) {
                break;
            }
            field += c;
        }
        if (i < content.size()) ++i;  // the separator itself
        if (decode) field = PercentDecode(field);
        if (!field.empty()) strings.push_back(std::move(field));
    }
}

std::string ValueOf(const std::vector<std::string>& lines, std::string_view name) {
    for (const std::string& line : lines) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos && SameText(std::string_view(line).substr(0, equals), name))
            return line.substr(equals + 1);
    }
    return {};
}

std::int64_t StrToInt64Def(std::string_view text, std::int64_t fallback) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return fallback;
    std::uint64_t value = 0;
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return fallback;
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        if (value > (limit - digit) / 10) return fallback;
        value = value * 10 + digit;
    }
    return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

std::string LowerCase(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = LowerChar(c);
    return result;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerChar(a[i]) != LowerChar(b[i])) return false;
    return true;
}

std::string HtmlEscape(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                result += "&amp;";
                break;
            case '<':
                result += "&lt;";
                break;
            case '>':
                result += "&gt;";
                break;
            case '"':
                result += "&quot;";
                break;
            default:
                result += c;
        }
    }
    return result;
}

}  // namespace upload
