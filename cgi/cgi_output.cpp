#include "cgi/cgi_output.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A status line's code is three decimal digits. Anything else (a sign, a hex
// prefix, a leading blank, a code below 100) would put a malformed status line
// on the wire, so it counts as no number: 0.
int StatusFrom(std::string_view value) {
    if (value.size() < 3 || !IsDigit(value[0]) || !IsDigit(value[1]) || !IsDigit(value[2]))
        return 0;
    const int code = (value[0] - '0') * 100 + (value[1] - '0') * 10 + (value[2] - '0');
    return code < 100 ? 0 : code;
}

// The lines the response builds itself: the status line comes from Status, and
// the one Content-Type line from ContentType. Forwarded as well, they would
// put a second Content-Type and a "Status:" header line on the wire. The
// framing lines belong to the answer writer: a program's Content-Length may
// be wrong, and its Transfer-Encoding or Connection would contradict the
// framing the writer gives.
bool IsOwnedByResponse(const TIdHeaderList& lines, std::size_t index) {
    const std::string name = lines.NameAt(index);
    return name == "CONTENT-TYPE" || name == "STATUS" || name == "CONTENT-LENGTH" ||
           name == "TRANSFER-ENCODING" || name == "CONNECTION";
}

bool IsContinuation(const std::string& line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// Everything but the body; headerEnd is the length of the header lines.
void ReadHeader(std::string_view text, std::size_t headerEnd, TCGILocationStatus location,
                TCGIOutput& out) {
    out.HeaderFound = true;
    TIdHeaderList lines;
    lines.SetText(text.substr(0, headerEnd));
    out.ContentType = lines.ValueOf("Content-Type");
    if (out.ContentType.empty()) out.ContentType = "text/html";
    const int own = StatusFrom(lines.ValueOf("Status"));
    out.StatusCode = own == 0 ? 200 : own;
    out.Location = lines.ValueOf("Location");
    out.DeclaredLength = lines.ValueOf("Content-Length");
    if (!out.Location.empty() && (location == TCGILocationStatus::Always302 || own == 0))
        out.StatusCode = 302;
    bool dropping = false;
    for (std::size_t i = 0; i < lines.Count(); ++i) {
        if (!IsContinuation(lines[i])) dropping = IsOwnedByResponse(lines, i);
        if (!dropping) out.CustomHeaders.Add(std::move(lines[i]));
    }
}

}  // namespace

std::size_t FindCGIHeaderEnd(std::string_view text, std::size_t& bodyStart) {
    std::size_t lineStart = 0;
    for (;;) {
        const std::size_t lf = text.find('\n', lineStart);
        if (lf == std::string_view::npos) return std::string_view::npos;
        if (lf == lineStart || (lf == lineStart + 1 && text[lineStart] == '\r')) {
            bodyStart = lf + 1;
            return lineStart;
        }
        lineStart = lf + 1;
    }
}

TCGIOutput SplitCGIOutput(std::string_view text, TCGILocationStatus location) {
    TCGIOutput out;
    std::size_t bodyStart = 0;
    const std::size_t end = FindCGIHeaderEnd(text, bodyStart);
    if (end == std::string_view::npos) return out;
    ReadHeader(text, end, location, out);
    out.Body = std::string(text.substr(bodyStart));
    return out;
}

TCGIOutput SplitCGIOutput(std::string&& text, TCGILocationStatus location) {
    std::string owned = std::move(text);
    TCGIOutput out;
    std::size_t bodyStart = 0;
    const std::size_t end = FindCGIHeaderEnd(owned, bodyStart);
    if (end == std::string::npos) return out;
    ReadHeader(owned, end, location, out);
    if (owned.size() - bodyStart >= bodyStart) {
        // Moving the body to the front costs no memory; what the header took
        // stays unused at the end, never more than the body's own size.
        owned.erase(0, bodyStart);
        out.Body = std::move(owned);
    } else {
        // A small body after a large header block: copied, so that the text's
        // buffer goes now rather than with the body.
        out.Body.assign(owned, bodyStart);
    }
    return out;
}
