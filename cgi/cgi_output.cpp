#include "cgi/cgi_output.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A status line's code is three decimal digits. Anything else (a sign, a hex
// prefix, a leading blank, a code below 100) would put a malformed status line
// on the wire, so it counts as no number.
int StatusFrom(std::string_view value) {
    if (value.size() < 3 || !IsDigit(value[0]) || !IsDigit(value[1]) || !IsDigit(value[2]))
        return 200;
    const int code = (value[0] - '0') * 100 + (value[1] - '0') * 10 + (value[2] - '0');
    return code < 100 ? 200 : code;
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

// Everything but the body; headerEnd is where CR LF CR LF starts.
void ReadHeader(std::string_view text, std::size_t headerEnd, TCGIOutput& out) {
    out.HeaderFound = true;
    TIdHeaderList lines;
    lines.SetText(text.substr(0, headerEnd + 2));
    out.ContentType = lines.ValueOf("Content-Type");
    if (out.ContentType.empty()) out.ContentType = "text/html";
    out.StatusCode = StatusFrom(lines.ValueOf("Status"));
    out.Location = lines.ValueOf("Location");
    out.DeclaredLength = lines.ValueOf("Content-Length");
    if (!out.Location.empty()) out.StatusCode = 302;
    bool dropping = false;
    for (std::size_t i = 0; i < lines.Count(); ++i) {
        if (!IsContinuation(lines[i])) dropping = IsOwnedByResponse(lines, i);
        if (!dropping) out.CustomHeaders.Add(std::move(lines[i]));
    }
}

}  // namespace

TCGIOutput SplitCGIOutput(std::string_view text) {
    TCGIOutput out;
    const std::size_t end = text.find("\r\n\r\n");
    if (end == std::string_view::npos) return out;
    ReadHeader(text, end, out);
    out.Body = std::string(text.substr(end + 4));
    return out;
}

TCGIOutput SplitCGIOutput(std::string&& text) {
    std::string owned = std::move(text);
    TCGIOutput out;
    const std::size_t end = owned.find("\r\n\r\n");
    if (end == std::string::npos) return out;
    ReadHeader(owned, end, out);
    const std::size_t bodyStart = end + 4;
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
