#include "engine/text_list.h"

#include "engine/strings.h"

void TStringList::Insert(std::size_t index, std::string line) {
    if (index > FLines.size()) index = FLines.size();
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(index), std::move(line));
}

void TStringList::Delete(std::size_t index) {
    if (index < FLines.size()) FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(index));
}

void TStringList::AddStrings(const TStringList& other) {
    FLines.insert(FLines.end(), other.FLines.begin(), other.FLines.end());
}

std::string TStringList::Text() const {
    std::size_t size = 0;
    for (const auto& line : FLines) size += line.size() + 2;
    std::string result;
    result.reserve(size);
    for (const auto& line : FLines) {
        result += line;
        result += "\r\n";
    }
    return result;
}

void TStringList::SetText(std::string_view text) {
    FLines.clear();
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            FLines.emplace_back(text.substr(start, i - start));
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++i;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) FLines.emplace_back(text.substr(start));
}

int TStringList::IndexOf(std::string_view line) const {
    for (std::size_t i = 0; i < FLines.size(); ++i)
        if (FLines[i] == line) return static_cast<int>(i);
    return -1;
}

std::string TStringList::Names(std::size_t index) const {
    const std::string& line = FLines[index];
    std::size_t p = line.find(NameValueSeparator);
    return p == std::string::npos ? std::string() : line.substr(0, p);
}

std::string TStringList::ValueFromIndex(std::size_t index) const {
    const std::string& line = FLines[index];
    std::size_t p = line.find(NameValueSeparator);
    return p == std::string::npos ? std::string() : line.substr(p + 1);
}

int TStringList::IndexOfName(std::string_view name) const {
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        const std::string& line = FLines[i];
        std::size_t p = line.find(NameValueSeparator);
        if (p != std::string::npos && SameText(std::string_view(line).substr(0, p), name))
            return static_cast<int>(i);
    }
    return -1;
}

std::string TStringList::Values(std::string_view name) const {
    int i = IndexOfName(name);
    return i < 0 ? std::string() : ValueFromIndex(static_cast<std::size_t>(i));
}

void TStringList::SetValue(std::string_view name, std::string_view value) {
    int i = IndexOfName(name);
    if (value.empty()) {
        if (i >= 0) Delete(static_cast<std::size_t>(i));
        return;
    }
    std::string line(name);
    line += NameValueSeparator;
    line += value;
    if (i < 0)
        FLines.push_back(std::move(line));
    else
        FLines[static_cast<std::size_t>(i)] = std::move(line);
}
