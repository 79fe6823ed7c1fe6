#pragma once

#include <string>
#include <string_view>

#include "engine/text_list.h"

// Header lines ("Name: value"), with continuation lines that begin with a
// space or a tab. Names are matched without regard to case; only the first
// line of a name counts for lookups and for setting.
class TIdHeaderList : public TStringList {
  public:
    TIdHeaderList() = default;

    std::string Separator = ": ";
    bool CaseSensitiveNames = false;
    bool UnfoldContinuations = true;
    bool FoldOnSet = true;
    int FoldWidth = 78;

    // The line cut before its first colon, upper-cased unless CaseSensitiveNames;
    // empty for a line without a colon. Blanks before the colon stay in the name.
    std::string NameAt(std::size_t index) const;
    // The text after the name and its colon, with the continuation lines joined
    // by single blanks when UnfoldContinuations; empty outside the list.
    std::string ValueAt(int index) const;
    int IndexOfHeader(std::string_view name) const;
    std::string ValueOf(std::string_view name) const;
    // Appends the value of every line of that name, in list order.
    void CollectValues(std::string_view name, TStringList* dest) const;
    // Replaces the first line of that name (folding it when FoldOnSet) or
    // appends one; an empty value removes the line.
    void SetValueOf(std::string_view name, std::string_view value);

  private:
    std::size_t NameEnd() const;
    bool IsContinuation(std::size_t index) const;
    void DeleteContinuations(std::size_t index);
};

// Wraps text at maxCol columns with breakText, breaking after a blank, tab or
// comma outside double quotes; an existing breakText in the text counts as a
// break of its own.
std::string WrapHeaderText(std::string_view text, std::string_view breakText, int maxCol);
