#include "engine/file_condition.h"

#include <cstdio>
#include <limits>
#include <string_view>

#include "engine/base/date_time.h"
#include "engine/http_date.h"
#include "engine/strings.h"

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kMaxOffset = std::numeric_limits<int64_t>::max();

int64_t FloorSeconds(int64_t ns) {
    return ns >= 0 ? ns / kNsPerSecond : -((-ns + kNsPerSecond - 1) / kNsPerSecond);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Decimal digits only; a value past 63 bits saturates, which every use below
// treats as "beyond any file".
bool ParseOffset(std::string_view text, int64_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const int digit = c - '0';
        value = value > (kMaxOffset - digit) / 10 ? kMaxOffset : value * 10 + digit;
    }
    return true;
}

enum class TRangeKind { None, One, Many, Unsatisfiable };

struct TByteRange {
    TRangeKind Kind = TRangeKind::None;
    int64_t First = 0, Last = 0;
};

// One range of a bytes= list against the file's size: false when it is not
// well formed; satisfiable tells whether any of its bytes exist.
bool ReadOneRange(std::string_view part, int64_t size, int64_t& first, int64_t& last,
                  bool& satisfiable) {
    const std::size_t dash = part.find('-');
    if (dash == std::string_view::npos) return false;
    const std::string_view from = TrimBlanks(part.substr(0, dash));
    const std::string_view to = TrimBlanks(part.substr(dash + 1));
    if (from.empty()) {
        int64_t suffix = 0;
        if (!ParseOffset(to, suffix)) return false;
        satisfiable = suffix > 0 && size > 0;
        first = suffix >= size ? 0 : size - suffix;
        last = size - 1;
        return true;
    }
    if (!ParseOffset(from, first)) return false;
    if (to.empty()) {
        last = size - 1;
    } else {
        if (!ParseOffset(to, last) || last < first) return false;
        if (last > size - 1) last = size - 1;
    }
    satisfiable = first < size;
    return true;
}

// A Range line that is not a bytes= list of well-formed ranges is ignored,
// as if it were absent; so is any other unit.
TByteRange ReadRange(std::string_view line, int64_t size) {
    TByteRange result;
    line = TrimBlanks(line);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || !SameText(TrimBlanks(line.substr(0, equals)), "bytes"))
        return result;
    std::string_view list = line.substr(equals + 1);
    int count = 0;
    bool anySatisfiable = false;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view part = TrimBlanks(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        // Empty elements of a list are allowed and count for nothing.
        if (part.empty()) continue;
        int64_t first = 0, last = 0;
        bool satisfiable = false;
        if (!ReadOneRange(part, size, first, last, satisfiable)) return TByteRange();
        if (++count == 1) {
            result.First = first;
            result.Last = last;
        }
        anySatisfiable = anySatisfiable || satisfiable;
    }
    if (count == 0) return result;
    if (!anySatisfiable)
        result.Kind = TRangeKind::Unsatisfiable;
    else
        result.Kind = count == 1 ? TRangeKind::One : TRangeKind::Many;
    return result;
}

// The entity tags of a list (quoted, each maybe weak "W/"), or "*".
struct TTagList {
    bool Any = false;
    std::vector<std::pair<bool, std::string>> Tags;  // weak, the quoted tag
};

TTagList ReadTags(std::string_view text) {
    TTagList list;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (IsBlank(c) || c == ',') {
            ++i;
            continue;
        }
        if (c == '*') {
            list.Any = true;
            ++i;
            continue;
        }
        bool weak = false;
        if (text.substr(i, 2) == "W/") {
            weak = true;
            i += 2;
        }
        if (i >= text.size() || text[i] != '"') break;  // not a tag: the rest is ignored
        const std::size_t close = text.find('"', i + 1);
        if (close == std::string_view::npos) break;
        list.Tags.emplace_back(weak, std::string(text.substr(i, close - i + 1)));
        i = close + 1;
    }
    return list;
}

// Seconds since 1970 of an HTTP date, or false when the text is no date.
bool ReadDateSeconds(const std::string& text, int64_t& seconds) {
    std::string rest = text;
    const TDateTime date = ParseHttpDate(rest);
    if (date == 0) return false;
    seconds = DateTimeToUnix(date);
    return true;
}

}  // namespace

std::string FileETag(const TIdFileFacts& facts) {
    char text[80];
    std::snprintf(text, sizeof text, "\"%llx-%llx-%llx\"",
                  static_cast<unsigned long long>(facts.Size),
                  static_cast<unsigned long long>(facts.Inode),
                  static_cast<unsigned long long>(facts.ModifiedNs));
    return text;
}

TIdFileDecision DecideFileAnswer(const TIdFileFacts& facts, const TIdFileConditions& conditions,
                                 int64_t nowNs) {
    TIdFileDecision decision;
    decision.Length = facts.Size;
    const std::string tag = FileETag(facts);
    const int64_t modified = FloorSeconds(facts.ModifiedNs);
    // A file written less than a second ago (or dated in the future) may be
    // written again within the second its date names. Such a date is not
    // given out at all: a client holding it could later revalidate a file
    // edited in that same second, when the date alone no longer tells.
    const bool dateIsStrong = nowNs - facts.ModifiedNs >= kNsPerSecond;
    const std::string lastModified = FormatGmtDate(UnixToDateTime(modified));

    auto validators = [&] {
        if (dateIsStrong) decision.Lines.emplace_back("Last-Modified", lastModified);
        decision.Lines.emplace_back("ETag", tag);
        decision.Lines.emplace_back("Cache-Control", "no-cache");
    };
    const bool get = conditions.Method == "GET";
    const bool readMethod = get || conditions.Method == "HEAD";

    // Revalidation: the tags first; a date counts only without them.
    bool notModified = false;
    if (readMethod && !conditions.IfNoneMatch.empty()) {
        const TTagList tags = ReadTags(conditions.IfNoneMatch);
        notModified = tags.Any;
        for (const auto& [weak, quoted] : tags.Tags) notModified = notModified || quoted == tag;
    } else if (readMethod && !conditions.IfModifiedSince.empty()) {
        int64_t since = 0;
        // A date later than now is not one this server gave out.
        notModified = dateIsStrong && ReadDateSeconds(conditions.IfModifiedSince, since) &&
                      since <= FloorSeconds(nowNs) && modified <= since;
    }
    if (notModified) {
        decision.Status = 304;
        decision.Length = 0;
        validators();
        return decision;
    }

    decision.Lines.emplace_back("Accept-Ranges", "bytes");
    TByteRange range;
    if (get && !conditions.Range.empty()) range = ReadRange(conditions.Range, facts.Size);
    const std::string ifRange(TrimBlanks(conditions.IfRange));
    if (range.Kind != TRangeKind::None && !ifRange.empty()) {
        // The range holds only for the very file the client has part of: the
        // tag compared strongly, or a date equal to a strong Last-Modified.
        int64_t date = 0;
        const bool same = ifRange.front() == '"'
                              ? ifRange == tag
                              : ifRange.front() != 'W' && dateIsStrong &&
                                    ReadDateSeconds(ifRange, date) && date == modified;
        if (!same) range.Kind = TRangeKind::None;
    }
    switch (range.Kind) {
        case TRangeKind::None:
        case TRangeKind::Many:
            // Several ranges get the whole file: one answer, no multipart body.
            break;
        case TRangeKind::Unsatisfiable:
            decision.Status = 416;
            decision.Length = 0;
            decision.Lines.emplace_back("Content-Range", "bytes */" + std::to_string(facts.Size));
            break;
        case TRangeKind::One:
            decision.Status = 206;
            decision.Offset = range.First;
            decision.Length = range.Last - range.First + 1;
            decision.Lines.emplace_back("Content-Range", "bytes " + std::to_string(range.First) +
                                                             "-" + std::to_string(range.Last) +
                                                             "/" + std::to_string(facts.Size));
            break;
    }
    validators();
    return decision;
}
