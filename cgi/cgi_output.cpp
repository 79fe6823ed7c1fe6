#include "cgi/cgi_output.h"

#include "cgi/cgi_environment.h"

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

}  // namespace

TCGIOutput SplitCGIOutput(std::string_view text) {
    TCGIOutput out;
    const std::size_t end = text.find("\r\n\r\n");
    if (end == std::string_view::npos) return out;
    out.HeaderFound = true;
    const std::string_view head = text.substr(0, end + 4);
    out.HeaderText = std::string(head.substr(0, head.size() - 2));
    out.Body = std::string(text.substr(end + 4));

    // Name=value view of the block: ": " becomes "=", so a line without the
    // blank after its colon has no value under its own name.
    std::string pairs;
    pairs.reserve(head.size());
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == ':' && i + 1 < head.size() && head[i + 1] == ' ') {
            pairs.push_back('=');
            ++i;
        } else {
            pairs.push_back(head[i]);
        }
    }
    TStringList values;
    values.SetText(pairs);
    out.ContentType = values.Values("content-type");
    out.StatusCode = StatusFrom(values.Values("status"));

    out.CustomHeaders.SetText(out.HeaderText);
    out.Location = CGIHeaderValueOf(out.CustomHeaders, "Location");
    if (!out.Location.empty()) out.StatusCode = 302;
    return out;
}
