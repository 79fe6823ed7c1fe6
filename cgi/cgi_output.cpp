#include "cgi/cgi_output.h"

#include "engine/strings.h"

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

// The lines read as name=value pairs once every ": " has become "=": the name
// is what stands before the first "=" or ": ", so a line without the blank
// after its colon has no value under its own name. The value of the first
// line of that name, or empty. Works on the lines themselves, so that a large
// header block is not copied again for two lookups.
std::string PairValue(const TStringList& lines, std::string_view name) {
    for (const std::string& line : lines.Lines()) {
        std::size_t at = 0;
        while (at < line.size() && line[at] != '=' &&
               !(line[at] == ':' && at + 1 < line.size() && line[at + 1] == ' '))
            ++at;
        if (at == line.size() || !SameText(std::string_view(line).substr(0, at), name)) continue;
        std::string value;
        for (std::size_t i = at + (line[at] == '=' ? 1 : 2); i < line.size(); ++i) {
            if (line[i] == ':' && i + 1 < line.size() && line[i + 1] == ' ') {
                value.push_back('=');
                ++i;
            } else {
                value.push_back(line[i]);
            }
        }
        return value;
    }
    return "";
}

// Everything but the body; headerEnd is where CR LF CR LF starts.
void ReadHeader(std::string_view text, std::size_t headerEnd, TCGIOutput& out) {
    out.HeaderFound = true;
    out.CustomHeaders.SetText(text.substr(0, headerEnd + 2));
    out.ContentType = PairValue(out.CustomHeaders, "content-type");
    out.StatusCode = StatusFrom(PairValue(out.CustomHeaders, "status"));
    out.Location = out.CustomHeaders.ValueOf("Location");
    if (!out.Location.empty()) out.StatusCode = 302;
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
