#include "server/caught_mail.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "engine/platform/file_system.h"
#include "engine/platform/folder_list.h"

namespace {

// Deeper nesting or more parts than any mail program writes: the rest is a
// malformed or hostile message and is left out.
constexpr int kMaxDepth = 12;
constexpr int kMaxParts = 1000;
// The list reads no more of a file than its header block can sensibly take.
constexpr std::size_t kSummaryBytes = 64 * 1024;

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                             text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

constexpr char32_t kReplacement = 0xfffd;

// The length of the well-formed UTF-8 sequence at text[i], 0 when there is none
// (overlong forms, surrogates and code points past U+10FFFF are none).
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        length = 2;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        length = 3;
        if (b0 == 0xe0) low = 0xa0;
        if (b0 == 0xed) high = 0x9f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        length = 4;
        if (b0 == 0xf0) low = 0x90;
        if (b0 == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
    return length;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8SequenceAt(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string CleanUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8SequenceAt(text, i);
        if (n == 0) {
            AppendUtf8(out, kReplacement);
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

// Windows-1252's characters at 0x80 to 0x9f; the five it leaves free stand
// for themselves, as browsers read them.
constexpr char32_t kWindows1252High[32] = {
    0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008d, 0x017d, 0x008f, 0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178};

char32_t Windows1252(unsigned char c) {
    return c >= 0x80 && c <= 0x9f ? kWindows1252High[c - 0x80] : c;
}

char32_t Latin9(unsigned char c) {
    switch (c) {
        case 0xa4:
            return 0x20ac;
        case 0xa6:
            return 0x0160;
        case 0xa8:
            return 0x0161;
        case 0xb4:
            return 0x017d;
        case 0xb8:
            return 0x017e;
        case 0xbc:
            return 0x0152;
        case 0xbd:
            return 0x0153;
        case 0xbe:
            return 0x0178;
        default:
            return c;
    }
}

template <typename TMap>
std::string SingleByteToUtf8(std::string_view text, TMap map) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (char c : text) AppendUtf8(out, map(static_cast<unsigned char>(c)));
    return out;
}

enum class TCharset { Utf8, Windows1252, Latin9, Guess };

TCharset CharsetOf(std::string_view name) {
    std::string n = Lower(Trim(name));
    // A language after "*" (RFC 2231) is no part of the name.
    if (const std::size_t star = n.find('*'); star != std::string::npos) n.resize(star);
    if (n == "utf-8" || n == "utf8") return TCharset::Utf8;
    if (n == "iso-8859-1" || n == "iso8859-1" || n == "iso_8859-1" || n == "latin1" ||
        n == "latin-1" || n == "l1" || n == "windows-1252" || n == "cp1252" || n == "x-cp1252")
        return TCharset::Windows1252;
    if (n == "iso-8859-15" || n == "iso8859-15" || n == "iso_8859-15" || n == "latin9" ||
        n == "latin-9")
        return TCharset::Latin9;
    // US-ASCII text holds no 8-bit bytes; those that are there anyway were
    // written in some other charset, which the guess finds as often as not.
    return TCharset::Guess;
}

std::string DecodeQuotedPrintable(std::string_view text, bool header) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_' && header) {
            out += ' ';
        } else if (c == '=') {
            if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
                out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
                i += 2;
                continue;
            }
            // A soft line break: "=" ending the line, maybe with blanks behind.
            std::size_t j = i + 1;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
            if (j < text.size() && text[j] == '\r') ++j;
            if (j < text.size() && text[j] == '\n') {
                i = j;
                continue;
            }
            if (j == text.size()) break;
            out += c;
        } else if ((c == ' ' || c == '\t') && !header) {
            // Blanks at a line's end were added on the way and are no text.
            std::size_t j = i;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
            if (j == text.size() || text[j] == '\n' || text[j] == '\r') {
                i = j - 1;
                continue;
            }
            out.append(text.substr(i, j - i));
            i = j - 1;
        } else {
            out += c;
        }
    }
    return out;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string DecodeBase64(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        const int v = Base64Value(c);
        if (v < 0) continue;  // line breaks and other bytes between the groups
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if (++count == 4) {
            out += static_cast<char>((bits >> 16) & 0xff);
            out += static_cast<char>((bits >> 8) & 0xff);
            out += static_cast<char>(bits & 0xff);
            bits = 0;
            count = 0;
        }
    }
    if (count == 2) {
        out += static_cast<char>((bits >> 4) & 0xff);
    } else if (count == 3) {
        out += static_cast<char>((bits >> 10) & 0xff);
        out += static_cast<char>((bits >> 2) & 0xff);
    }
    return out;
}

// One encoded word at text[i] ("=?charset?Q?text?="): its decoded text and
// its length; false when there is none there.
bool EncodedWordAt(std::string_view text, std::size_t i, std::string& decoded,
                   std::size_t& length) {
    if (text.compare(i, 2, "=?") != 0) return false;
    const std::size_t q1 = text.find('?', i + 2);
    if (q1 == std::string_view::npos || q1 == i + 2 || q1 + 2 >= text.size() || text[q1 + 2] != '?')
        return false;
    const char encoding = static_cast<char>(std::toupper(static_cast<unsigned char>(text[q1 + 1])));
    if (encoding != 'B' && encoding != 'Q') return false;
    const std::size_t end = text.find("?=", q1 + 3);
    if (end == std::string_view::npos) return false;
    const std::string_view charset = text.substr(i + 2, q1 - i - 2);
    const std::string_view payload = text.substr(q1 + 3, end - q1 - 3);
    // An encoded word holds no blanks; one that does is text that looks like one.
    if (payload.find_first_of(" \t\r\n") != std::string_view::npos) return false;
    const std::string bytes =
        encoding == 'B' ? DecodeBase64(payload) : DecodeQuotedPrintable(payload, true);
    decoded = MailTextToUtf8(bytes, charset);
    length = end + 2 - i;
    return true;
}

// value; name=value; name="quoted \" value"
struct TFieldValue {
    std::string Main;  // lower case
    std::map<std::string, std::string> Params;
};

TFieldValue ParseFieldValue(std::string_view value) {
    TFieldValue out;
    std::size_t i = value.find(';');
    out.Main = Lower(Trim(value.substr(0, i)));
    // Parameters as written, RFC 2231's pieces ("name*0*", "name*1") apart.
    std::map<std::string, std::string> raw;
    while (i != std::string_view::npos && i < value.size()) {
        ++i;
        const std::size_t eq = value.find('=', i);
        if (eq == std::string_view::npos) break;
        const std::string name = Lower(Trim(value.substr(i, eq - i)));
        std::size_t j = eq + 1;
        while (j < value.size() && (value[j] == ' ' || value[j] == '\t')) ++j;
        std::string text;
        if (j < value.size() && value[j] == '"') {
            for (++j; j < value.size() && value[j] != '"'; ++j) {
                if (value[j] == '\\' && j + 1 < value.size()) ++j;
                text += value[j];
            }
            i = value.find(';', j);
        } else {
            i = value.find(';', j);
            text = std::string(Trim(value.substr(j, i == std::string_view::npos ? i : i - j)));
        }
        if (!name.empty() && !raw.count(name)) raw[name] = text;
    }
    // name*=charset'language'%xx..., and name*0, name*1*, ... joined in order.
    std::map<std::string, std::vector<std::pair<int, std::pair<bool, std::string>>>> pieces;
    for (auto& [name, text] : raw) {
        const std::size_t star = name.find('*');
        if (star == std::string::npos) {
            out.Params[name] = text;
            continue;
        }
        const std::string base = name.substr(0, star);
        std::string rest = name.substr(star + 1);
        const bool extended = !rest.empty() && rest.back() == '*';
        if (extended) rest.pop_back();
        if (rest.empty() && !extended) continue;
        int index = 0;
        if (!rest.empty()) {
            if (rest.size() > 3 ||
                !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            index = std::stoi(rest);
        }
        pieces[base].push_back({index, {extended, text}});
    }
    for (auto& [base, list] : pieces) {
        std::sort(list.begin(), list.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string charset, bytes;
        for (std::size_t k = 0; k < list.size(); ++k) {
            std::string_view text = list[k].second.second;
            if (!list[k].second.first) {
                bytes += text;
                continue;
            }
            if (k == 0) {
                const std::size_t q1 = text.find('\'');
                const std::size_t q2 = q1 == std::string_view::npos ? q1 : text.find('\'', q1 + 1);
                if (q2 != std::string_view::npos) {
                    charset = std::string(text.substr(0, q1));
                    text.remove_prefix(q2 + 1);
                }
            }
            for (std::size_t c = 0; c < text.size(); ++c) {
                if (text[c] == '%' && c + 2 < text.size() && HexValue(text[c + 1]) >= 0 &&
                    HexValue(text[c + 2]) >= 0) {
                    bytes += static_cast<char>(HexValue(text[c + 1]) * 16 + HexValue(text[c + 2]));
                    c += 2;
                } else {
                    bytes += text[c];
                }
            }
        }
        // The pieces win over a plain parameter of the same name, which
        // programs add for readers that know no better.
        out.Params[base] = MailTextToUtf8(bytes, charset);
    }
    return out;
}

std::string Param(const TFieldValue& field, const char* name) {
    const auto found = field.Params.find(name);
    return found == field.Params.end() ? std::string() : found->second;
}

struct THeaderLine {
    std::string Name;  // lower case
    std::string RawName;
    std::string Value;  // unfolded, still encoded
};

// Splits a part into its header lines and its body. A part that begins with
// an empty line has no headers; a part without an empty line is all header.
std::vector<THeaderLine> SplitPart(std::string_view part, std::string_view& body) {
    std::vector<THeaderLine> lines;
    std::size_t at = 0;
    body = {};
    bool first = true;
    while (at < part.size()) {
        std::size_t end = part.find('\n', at);
        const std::size_t next = end == std::string_view::npos ? part.size() : end + 1;
        if (end == std::string_view::npos) end = part.size();
        std::string_view line = part.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        at = next;
        if (line.empty()) {
            body = part.substr(at);
            return lines;
        }
        // An mbox "From " line in front of the headers.
        if (first && line.compare(0, 5, "From ") == 0) {
            first = false;
            continue;
        }
        first = false;
        if ((line.front() == ' ' || line.front() == '\t')) {
            if (!lines.empty()) lines.back().Value += std::string(line);
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        THeaderLine header;
        header.RawName = std::string(Trim(line.substr(0, colon)));
        header.Name = Lower(header.RawName);
        header.Value = std::string(line.substr(colon + 1));
        lines.push_back(std::move(header));
    }
    return lines;
}

const std::string* Find(const std::vector<THeaderLine>& lines, std::string_view name) {
    for (const THeaderLine& line : lines)
        if (line.Name == name) return &line.Value;
    return nullptr;
}

std::string HeaderText(const std::vector<THeaderLine>& lines, std::string_view name) {
    const std::string* value = Find(lines, name);
    return value ? DecodeHeaderValue(*value) : std::string();
}

std::string LfLines(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// The parts of a multipart body between its boundary lines. The line break
// before a boundary line belongs to the boundary.
std::vector<std::string_view> SplitMultipart(std::string_view body, const std::string& boundary) {
    std::vector<std::string_view> parts;
    const std::string mark = "--" + boundary;
    std::size_t at = 0;
    std::size_t partStart = std::string_view::npos;
    while (at <= body.size()) {
        std::size_t end = body.find('\n', at);
        const std::size_t next = end == std::string_view::npos ? body.size() + 1 : end + 1;
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(at, end - at);
        if (line.compare(0, mark.size(), mark) == 0) {
            std::string_view rest = Trim(line.substr(mark.size()));
            const bool closing = rest.compare(0, 2, "--") == 0;
            if (rest.empty() || closing) {
                if (partStart != std::string_view::npos) {
                    std::size_t partEnd = at;
                    if (partEnd > partStart && body[partEnd - 1] == '\n') --partEnd;
                    if (partEnd > partStart && body[partEnd - 1] == '\r') --partEnd;
                    parts.push_back(body.substr(partStart, partEnd - partStart));
                }
                if (closing) return parts;
                partStart = next > body.size() ? body.size() : next;
                if (parts.size() >= static_cast<std::size_t>(kMaxParts)) return parts;
            }
        }
        at = next;
    }
    // No closing line (a cut message): the last part runs to the end.
    if (partStart != std::string_view::npos && partStart < body.size())
        parts.push_back(body.substr(partStart));
    return parts;
}

struct TWalk {
    TMailMessage& Message;
    int Parts = 0;

    void Part(std::string_view part, int depth, bool digest) {
        if (++Parts > kMaxParts) return;
        std::string_view body;
        const std::vector<THeaderLine> lines = SplitPart(part, body);
        Leaf(lines, body, depth, digest);
    }

    void Leaf(const std::vector<THeaderLine>& lines, std::string_view body, int depth,
              bool digest) {
        const std::string* typeLine = Find(lines, "content-type");
        TFieldValue type = ParseFieldValue(typeLine ? *typeLine : "");
        if (type.Main.empty() || type.Main.find('/') == std::string::npos)
            type.Main = digest ? "message/rfc822" : "text/plain";
        const std::string* dispositionLine = Find(lines, "content-disposition");
        const TFieldValue disposition = ParseFieldValue(dispositionLine ? *dispositionLine : "");

        if (type.Main.compare(0, 10, "multipart/") == 0) {
            const std::string boundary = Param(type, "boundary");
            if (!boundary.empty() && depth < kMaxDepth) {
                for (std::string_view sub : SplitMultipart(body, boundary))
                    Part(sub, depth + 1, type.Main == "multipart/digest");
                return;
            }
        }

        const std::string* codingLine = Find(lines, "content-transfer-encoding");
        const std::string coding = codingLine ? Lower(Trim(*codingLine)) : std::string();
        std::string bytes = coding == "base64"             ? DecodeBase64(body)
                            : coding == "quoted-printable" ? DecodeQuotedPrintable(body, false)
                                                           : std::string(body);

        std::string name = Param(disposition, "filename");
        if (name.empty()) name = Param(type, "name");
        // Many programs put encoded words in the quoted name.
        name = DecodeHeaderValue(name);
        const bool text = type.Main == "text/plain" || type.Main == "text/html";
        if (text && disposition.Main != "attachment" && name.empty()) {
            std::string& into = type.Main == "text/html" ? Message.Html : Message.Text;
            std::string converted = LfLines(MailTextToUtf8(bytes, Param(type, "charset")));
            if (!into.empty() && !converted.empty()) into += into.back() == '\n' ? "\n" : "\n\n";
            into += converted;
            return;
        }
        TMailAttachment attachment;
        attachment.Name = name;
        attachment.ContentType = type.Main;
        attachment.Size = static_cast<int64_t>(bytes.size());
        if (attachment.Name.empty() && type.Main == "message/rfc822") {
            std::string_view inner;
            const auto innerLines = SplitPart(bytes, inner);
            attachment.Name = HeaderText(innerLines, "subject");
            if (!attachment.Name.empty()) attachment.Name += ".eml";
        }
        Message.Attachments.push_back(std::move(attachment));
    }
};

int64_t KeptMsOfName(std::string_view name) {
    int64_t ms = 0;
    std::size_t i = 0;
    for (; i < name.size() && i < 18 && std::isdigit(static_cast<unsigned char>(name[i])); ++i)
        ms = ms * 10 + (name[i] - '0');
    return i > 0 && i < name.size() && name[i] == '-' ? ms : 0;
}

// Up to limit bytes of the file at path and its size; false when it cannot be
// read.
bool ReadHead(const std::string& path, int64_t limit, std::string& bytes, int64_t& size,
              int64_t& modifiedMs, std::string& error) {
    try {
        TReadFile file(path);
        size = file.Size();
        modifiedMs = file.ModifiedNs() / 1000000;
        const int64_t want = std::min(size, limit);
        bytes.resize(static_cast<std::size_t>(want));
        int64_t got = 0;
        while (got < want) {
            const int64_t n = ReadFileAt(file.Handle(), bytes.data() + got,
                                         static_cast<std::size_t>(want - got), got);
            if (n <= 0) break;
            got += n;
        }
        bytes.resize(static_cast<std::size_t>(got));
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

}  // namespace

std::string MailTextToUtf8(std::string_view text, std::string_view charset) {
    switch (CharsetOf(charset)) {
        case TCharset::Utf8:
            return CleanUtf8(text);
        case TCharset::Windows1252:
            return SingleByteToUtf8(text, Windows1252);
        case TCharset::Latin9:
            return SingleByteToUtf8(text, Latin9);
        case TCharset::Guess:
            break;
    }
    return IsValidUtf8(text) ? std::string(text) : SingleByteToUtf8(text, Windows1252);
}

std::string DecodeHeaderValue(std::string_view value) {
    std::string out;
    std::string plain;  // text between encoded words, held back
    bool afterWord = false;
    const auto flushPlain = [&](bool beforeWord) {
        // Only blanks between two encoded words: they join without them.
        const bool blanks = plain.find_first_not_of(" \t\r\n") == std::string::npos;
        if (!(afterWord && beforeWord && blanks)) out += MailTextToUtf8(plain, "");
        plain.clear();
    };
    for (std::size_t i = 0; i < value.size();) {
        std::string decoded;
        std::size_t length = 0;
        if (EncodedWordAt(value, i, decoded, length)) {
            flushPlain(true);
            out += decoded;
            afterWord = true;
            i += length;
            continue;
        }
        plain += value[i++];
    }
    flushPlain(false);
    // Folded lines have been joined; the breaks that are left are no text.
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    return std::string(Trim(out));
}

TMailMessage ParseMailMessage(std::string_view message) {
    TMailMessage out;
    std::string_view body;
    const std::vector<THeaderLine> lines = SplitPart(message, body);
    for (const THeaderLine& line : lines)
        out.Headers.emplace_back(line.RawName, DecodeHeaderValue(line.Value));
    out.From = HeaderText(lines, "from");
    out.To = HeaderText(lines, "to");
    out.Cc = HeaderText(lines, "cc");
    out.Subject = HeaderText(lines, "subject");
    out.Date = HeaderText(lines, "date");
    TWalk walk{out};
    walk.Leaf(lines, body, 0, false);
    return out;
}

bool IsCaughtMailName(std::string_view name) {
    return name.size() > 4 && name.front() != '.' && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && name.substr(name.size() - 4) == ".eml";
}

bool TCaughtMailList::Refresh() {
    std::vector<std::string> names;
    for (std::string& name : RegularFileNames(FFolder))
        if (IsCaughtMailName(name)) names.push_back(std::move(name));
    // The newest by the time in their names, before any file is read.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int64_t ta = KeptMsOfName(a), tb = KeptMsOfName(b);
        return ta != tb ? ta > tb : a > b;
    });
    if (names.size() > kCaughtMailMaxCount) names.resize(kCaughtMailMaxCount);

    std::map<std::string, TCaughtMailSummary> read;
    std::vector<TCaughtMailSummary> messages;
    for (const std::string& name : names) {
        auto known = FRead.find(name);
        if (known != FRead.end()) {
            messages.push_back(known->second);
            read.insert(FRead.extract(known));
            continue;
        }
        std::string head, error;
        int64_t size = 0, modifiedMs = 0;
        // One that went away since the folder was listed is not listed.
        if (!ReadHead(FFolder + "/" + name, kSummaryBytes, head, size, modifiedMs, error)) continue;
        std::string_view body;
        const std::vector<THeaderLine> lines = SplitPart(head, body);
        TCaughtMailSummary summary;
        summary.FileName = name;
        summary.KeptUnixMs = KeptMsOfName(name);
        if (summary.KeptUnixMs == 0) summary.KeptUnixMs = modifiedMs;
        summary.Size = size;
        summary.From = HeaderText(lines, "from");
        summary.To = HeaderText(lines, "to");
        summary.Subject = HeaderText(lines, "subject");
        read[name] = summary;
        messages.push_back(std::move(summary));
    }
    std::stable_sort(messages.begin(), messages.end(),
                     [](const TCaughtMailSummary& a, const TCaughtMailSummary& b) {
                         return a.KeptUnixMs > b.KeptUnixMs;
                     });
    FRead = std::move(read);
    const bool changed =
        messages.size() != FMessages.size() ||
        !std::equal(messages.begin(), messages.end(), FMessages.begin(),
                    [](const auto& a, const auto& b) { return a.FileName == b.FileName; });
    FMessages = std::move(messages);
    return changed;
}

TCaughtMailRead ReadCaughtMail(const std::string& folder, const std::string& fileName) {
    TCaughtMailRead out;
    if (!IsCaughtMailName(fileName)) {
        out.Error = "\"" + fileName + "\" names no message of the mail folder";
        return out;
    }
    int64_t size = 0, modifiedMs = 0;
    if (!ReadHead(folder + "/" + fileName, kCaughtMailMaxBytes + 1, out.Source, size, modifiedMs,
                  out.Error))
        return out;
    if (size > kCaughtMailMaxBytes) {
        out.Source.clear();
        out.Error = fileName + " is larger than the 10 MiB a caught message may be; it is not read";
        return out;
    }
    out.Message = ParseMailMessage(out.Source);
    out.Ok = true;
    return out;
}
