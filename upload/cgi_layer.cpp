#include "upload/cgi_layer.h"

#include <algorithm>
#include <limits>
#include <new>

#include "engine/strings.h"
#include "engine/text_utils.h"

namespace upload {

namespace {

// Bytes asked of the reader at a time while the body is taken in.
constexpr std::size_t kReadChunk = 1 << 20;

}  // namespace

TWebRequest::TWebRequest(TEnvironment environment, TReader reader)
    : FEnvironment(std::move(environment)), FReader(std::move(reader)) {
    FContentType = Variable("HTTP_CONTENT_TYPE", "CONTENT_TYPE");
    FContentLength = StrToInt64Def(Variable("HTTP_CONTENT_LENGTH", "CONTENT_LENGTH"), -1);
}

const std::string& TWebRequest::Content() const {
    if (FContentRead) return FContent;
    FContentRead = true;
    if (FContentLength <= 0) return FContent;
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
    return FContent;
}

std::string TWebRequest::TakeContent() {
    Content();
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
    std::int64_t value;
    return TryDecimalToInt64(text, value) ? value : fallback;
}

}  // namespace upload
