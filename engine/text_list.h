#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// An ordered list of text lines. Text reads as every line followed by CR LF and,
// when set, splits at CR LF, CR or LF. Name=value lookups ignore letter case.
class TStringList {
  public:
    TStringList() = default;
    virtual ~TStringList() = default;
    TStringList(const TStringList&) = default;
    TStringList& operator=(const TStringList&) = default;

    std::size_t Count() const { return FLines.size(); }
    bool Empty() const { return FLines.empty(); }
    const std::string& operator[](std::size_t i) const { return FLines[i]; }
    std::string& operator[](std::size_t i) { return FLines[i]; }
    const std::vector<std::string>& Lines() const { return FLines; }

    void Add(std::string line) { FLines.push_back(std::move(line)); }
    void Insert(std::size_t index, std::string line);
    void Delete(std::size_t index);
    void Clear() { FLines.clear(); }
    void Assign(const TStringList& other) { FLines = other.FLines; }
    void AddStrings(const TStringList& other);

    std::string Text() const;
    void SetText(std::string_view text);

    // Exact comparison; -1 when absent.
    int IndexOf(std::string_view line) const;

    char NameValueSeparator = '=';
    // The text before the first separator; empty when the line has none.
    std::string Names(std::size_t index) const;
    // The text after the first separator; empty when the line has none.
    std::string ValueFromIndex(std::size_t index) const;
    // Index of the first line whose name equals name without regard to case.
    int IndexOfName(std::string_view name) const;
    // Value of the first line with that name; empty when there is none.
    std::string Values(std::string_view name) const;
    // Replaces the first line of that name, or appends one; an empty value
    // removes the line.
    void SetValue(std::string_view name, std::string_view value);

  private:
    std::vector<std::string> FLines;
};
