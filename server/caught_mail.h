#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The messages PHP's mail() handed to veskara-sendmail, as the Mail page lists
// and shows them. Reading is bounded as the keeping is: no message is read past
// kCaughtMailMaxBytes, and the list holds the newest kCaughtMailMaxCount.
inline constexpr int64_t kCaughtMailMaxBytes = 10 * 1024 * 1024;
inline constexpr std::size_t kCaughtMailMaxCount = 1000;

// One message as the list shows it. Texts are UTF-8, encoded words decoded.
struct TCaughtMailSummary {
    std::string FileName;
    int64_t KeptUnixMs = 0;
    int64_t Size = 0;
    std::string From, To, Subject;
};

struct TMailAttachment {
    std::string Name;         // UTF-8; empty when the part names none
    std::string ContentType;  // "application/pdf", lower case
    int64_t Size = 0;         // decoded bytes
};

// A message taken apart. Texts are UTF-8 with LF line ends.
struct TMailMessage {
    // The header lines of the message itself, unfolded, values decoded.
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string From, To, Cc, Subject, Date;
    // The text/plain and text/html parts that are not attachments, each kind
    // joined in the message's order.
    std::string Text;
    std::string Html;
    std::vector<TMailAttachment> Attachments;
};

// Takes a message apart: headers (folded lines, RFC 2047 encoded words),
// multipart bodies of any kind, quoted-printable and base64 parts, charsets.
// Lines may end in LF or CR LF. Nesting and the number of parts are bounded;
// what lies beyond the bound is left out.
TMailMessage ParseMailMessage(std::string_view message);

// A header value with its encoded words (=?charset?B|Q?...?=) decoded; the
// rest taken as UTF-8 when it is valid UTF-8, else as Windows-1252.
std::string DecodeHeaderValue(std::string_view value);

// Text in charset as UTF-8. UTF-8, US-ASCII, ISO-8859-1 (read as Windows-1252,
// as mail programs write it), ISO-8859-15 and Windows-1252 are converted;
// any other charset, or none, is read as DecodeHeaderValue reads plain text.
// Bytes that are not valid in their charset become U+FFFD.
std::string MailTextToUtf8(std::string_view text, std::string_view charset);

// The caught messages of one folder, newest first. Each Refresh looks at the
// folder again and reads only the files it has not read before (a message is
// written once, under a new name, and never changed).
class TCaughtMailList {
  public:
    explicit TCaughtMailList(std::string folder) : FFolder(std::move(folder)) {}
    const std::string& Folder() const { return FFolder; }
    // True when the list changed.
    bool Refresh();
    const std::vector<TCaughtMailSummary>& Messages() const { return FMessages; }

  private:
    std::string FFolder;
    std::vector<TCaughtMailSummary> FMessages;
    std::map<std::string, TCaughtMailSummary> FRead;
};

// A name the mail folder keeps messages under: "<ms>-<tag>-<pid>.eml", or any
// name that ends in ".eml", holds no "/" and does not begin with ".".
bool IsCaughtMailName(std::string_view name);

struct TCaughtMailRead {
    bool Ok = false;
    std::string Error;   // why the message could not be read
    std::string Source;  // the message as it was kept
    TMailMessage Message;
};
// Reads one message of folder by its file name.
TCaughtMailRead ReadCaughtMail(const std::string& folder, const std::string& fileName);
