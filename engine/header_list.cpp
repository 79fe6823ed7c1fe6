#include "engine/header_list.h"

#include "engine/strings.h"

namespace {

bool IsBreakChar(char c) {
    return c == ' ' || c == '\t' || c == ',';
}

// The name of a line as it stands (NameAt's without its copy and upper-casing,
// which a case-blind comparison does not need); colon is the separator trimmed.
std::string_view RawName(std::string_view line, std::string_view colon) {
    std::size_t p = colon.empty() ? std::string_view::npos : line.find(colon);
    return p == std::string_view::npos ? std::string_view() : line.substr(0, p);
}

}  // namespace

std::string WrapHeaderText(std::string_view text, std::string_view breakText, int maxCol) {
    // Positions are 1-based to keep the column arithmetic in one frame.
    const std::size_t len = text.size();
    std::string result;
    std::size_t pos = 1, linePos = 1, breakPos = 0;
    long col = 1;
    bool quoted = false;
    bool existingBreak = false;
    auto at = [&](std::size_t p) { return text[p - 1]; };
    while (pos <= len) {
        char cur = at(pos);
        if (!breakText.empty() && cur == breakText[0]) {
            if (!quoted) {
                existingBreak = text.substr(pos - 1, breakText.size()) == breakText;
                if (existingBreak) {
                    pos += breakText.size() - 1;
                    breakPos = pos;
                }
            }
        } else if (IsBreakChar(cur)) {
            if (!quoted) breakPos = pos;
        } else if (cur == '"') {
            quoted = !quoted;
        }
        ++pos;
        ++col;
        if (!quoted && (existingBreak || (col > maxCol && breakPos > linePos))) {
            col = static_cast<long>(pos - breakPos);
            result.append(text.substr(linePos - 1, breakPos - linePos + 1));
            while (pos <= len && (IsBreakChar(at(pos)) || at(pos) == '\r' || at(pos) == '\n'))
                ++pos;
            if (!existingBreak && pos < len) result.append(breakText);
            linePos = breakPos + 1;
            existingBreak = false;
        }
    }
    if (linePos <= len) result.append(text.substr(linePos - 1));
    return result;
}

std::size_t TIdHeaderList::NameEnd() const {
    return TrimRight(Separator).size();
}

std::string TIdHeaderList::NameAt(std::size_t index) const {
    const std::string& line = (*this)[index];
    std::string colon = TrimRight(Separator);
    std::size_t p = colon.empty() ? std::string::npos : line.find(colon);
    if (p == std::string::npos) return {};
    std::string name = line.substr(0, p);
    return CaseSensitiveNames ? name : UpperCase(name);
}

bool TIdHeaderList::IsContinuation(std::size_t index) const {
    const std::string& line = (*this)[index];
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

std::string TIdHeaderList::ValueAt(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= Count()) return {};
    const std::string& line = (*this)[index];
    const std::size_t skip = NameAt(index).size() + NameEnd();
    std::string value = Trim(skip < line.size() ? std::string_view(line).substr(skip) : "");
    if (!UnfoldContinuations) return value;
    // The pieces are joined by single blanks, and blank pieces vanish; built
    // by appending, so a value of many lines costs time linear in its size.
    for (std::size_t i = index + 1; i < Count() && IsContinuation(i); ++i) {
        const std::string piece = Trim((*this)[i]);
        if (piece.empty()) continue;
        if (!value.empty()) value += ' ';
        value += piece;
    }
    return value;
}

int TIdHeaderList::IndexOfHeader(std::string_view name) const {
    const std::string colon = TrimRight(Separator);
    for (std::size_t i = 0; i < Count(); ++i)
        if (SameText(RawName((*this)[i], colon), name)) return static_cast<int>(i);
    return -1;
}

std::string TIdHeaderList::ValueOf(std::string_view name) const {
    return ValueAt(IndexOfHeader(name));
}

void TIdHeaderList::CollectValues(std::string_view name, TStringList* dest) const {
    if (!dest) return;
    const std::string colon = TrimRight(Separator);
    for (std::size_t i = 0; i < Count(); ++i)
        if (SameText(RawName((*this)[i], colon), name)) dest->Add(ValueAt(static_cast<int>(i)));
}

void TIdHeaderList::DeleteContinuations(std::size_t index) {
    while (index + 1 < Count() && IsContinuation(index + 1)) Delete(index + 1);
}

void TIdHeaderList::SetValueOf(std::string_view name, std::string_view value) {
    int found = IndexOfHeader(name);
    if (value.empty()) {
        if (found < 0) return;
        if (FoldOnSet) DeleteContinuations(static_cast<std::size_t>(found));
        Delete(static_cast<std::size_t>(found));
        return;
    }
    std::size_t i;
    if (found < 0) {
        Add(std::string());
        i = Count() - 1;
    } else {
        i = static_cast<std::size_t>(found);
    }
    std::string line = std::string(name) + Separator + std::string(value);
    if (!FoldOnSet) {
        (*this)[i] = std::move(line);
        return;
    }
    DeleteContinuations(i);
    std::string wrapped = WrapHeaderText(line, "\r\n ", FoldWidth);
    std::size_t start = 0;
    bool first = true;
    while (true) {
        std::size_t end = wrapped.find("\r\n", start);
        std::string piece = TrimRight(std::string_view(wrapped).substr(
            start, end == std::string::npos ? std::string::npos : end - start));
        if (first) {
            (*this)[i] = std::move(piece);
            first = false;
        } else {
            Insert(++i, std::move(piece));
        }
        if (end == std::string::npos) break;
        start = end + 2;
    }
}
