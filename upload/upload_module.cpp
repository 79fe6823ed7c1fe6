#include "upload/upload_module.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "engine/base/exceptions.h"
#include "engine/platform/file_system.h"
#include "engine/strings.h"

namespace upload {

namespace {

// The platform's message for a file that cannot be created, with the whole
// path even when it holds a NUL byte.
EFCreateError CreateError(const std::string& path) {
    return EFCreateError("Cannot create file " + path);
}

constexpr std::string_view kNotMultipart = "Content-type is not \"multipart/form-data\".";
constexpr std::string_view kUploadFolder = "upload/";

// memmem keeps every search linear in the bytes it passes, whatever the data holds.
std::size_t Find(std::string_view text, std::string_view what, std::size_t from = 0) {
    if (from > text.size()) return std::string_view::npos;
    const void* hit = memmem(text.data() + from, text.size() - from, what.data(), what.size());
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data())
               : std::string_view::npos;
}

void AddHeaderLine(std::string_view line, std::vector<std::string>& headers) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        headers.emplace_back(line);
        return;
    }
    std::string entry = Trim(line.substr(0, colon));
    entry += '=';
    entry += Trim(line.substr(colon + 1));
    headers.push_back(std::move(entry));
}

// One line per line of the header text, whether it ends in CR LF, CR or LF.
void SetHeaderText(std::string_view text, std::vector<std::string>& headers) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
        AddHeaderLine(text.substr(start, end - start), headers);
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() &&
            text[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
}

// Stores one file part. The bytes go to a new file of a temporary name in the
// upload folder, which is renamed into place once it is whole: a reader never
// sees half a file, and a failed upload leaves an earlier file of that name as
// it was. Raises EFCreateError when the file cannot be made; false when its
// bytes may not all have reached it (nothing is then left behind).
bool SaveFile(const std::string& path, std::string_view data) {
    // A name holding a NUL byte would be cut short by the system call and name another file.
    if (path.find('\0') != std::string::npos) throw CreateError(path);
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) throw CreateError(path);
    std::string temporary = std::string(kUploadFolder) + ".upload-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw CreateError(path);
    // The mode a newly created file would have had; mkostemp makes it 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool stored = ::fchmod(fd, 0666 & ~mask) == 0;
    stored = WriteWhole(fd, data) == 0 && stored;
    // A failing close can mean the data never reached the disk, so it counts as a failed save.
    stored = ::close(fd) == 0 && stored;
    stored = stored && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!stored) ::unlink(temporary.c_str());
    return stored;
}

}  // namespace

void SplitNextPart(std::string_view delimiter, std::string_view source,
                   std::vector<std::string>& headers, std::string_view& data,
                   std::string_view& rest, TSplitMemo* memo) {
    rest = {};
    headers.clear();
    data = {};
    if (!source.starts_with(delimiter)) return;
    const std::string closing = std::string(delimiter) + "--";
    if (source.starts_with(closing)) return;
    // Only whether a closing delimiter follows matters. The memo remembers where one was seen,
    // so that a body of many parts is not searched to its closing line once per part.
    const char* end = source.data() + source.size();
    const bool known = memo && memo->FClosing && memo->FClosing >= source.data() &&
                       memo->FClosing + closing.size() <= end;
    if (!known) {
        const std::size_t at = Find(source, closing);
        if (at == std::string_view::npos) return;
        if (memo) memo->FClosing = source.data() + at;
    }

    std::string_view rest_of_source = source.substr(delimiter.size() + 2);
    const std::size_t next = Find(rest_of_source, delimiter);
    // Only possible when the closing delimiter overlaps the opening line: there is no part.
    if (next == std::string_view::npos) return;
    const std::string_view part = rest_of_source.substr(0, next >= 2 ? next - 2 : 0);
    rest_of_source.remove_prefix(next);

    const std::size_t blank = Find(part, "\r\n\r\n");
    const std::string_view headerText =
        blank == std::string_view::npos ? std::string_view() : part.substr(0, blank);
    SetHeaderText(headerText, headers);
    data = part.size() > headerText.size() + 4 ? part.substr(headerText.size() + 4)
                                               : std::string_view();
    rest = rest_of_source;
}

std::string_view LastPathComponent(std::string_view name) {
    const std::size_t cut = name.find_last_of("\\/:");
    return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

TwmUpload::TwmUpload() : waiUpload{true, TMethodType::mtPost, "/", {}} {
    waiUpload.OnAction = [this](void* sender, TWebRequest& request, TWebResponse& response,
                                bool& handled) {
        WebModule1WebActionItem1Action(sender, request, response, handled);
    };
}

void TwmUpload::Dispatch(TWebRequest& request, TWebResponse& response) {
    bool handled = true;
    if (waiUpload.OnAction) waiUpload.OnAction(this, request, response, handled);
}

void TwmUpload::WebModule1WebActionItem1Action(void* /*sender*/, TWebRequest& request,
                                               TWebResponse& response, bool& /*handled*/) {
    const std::string& contentType = request.ContentType();
    const std::string lowerType = LowerCase(contentType);
    if (lowerType.find("multipart/form-data") == std::string::npos ||
        lowerType.find("boundary") == std::string::npos) {
        response.Content = kNotMultipart;
        return;
    }
    std::vector<std::string> typeFields;
    ExtractHeaderFields(";", " ", contentType, typeFields, false, false);
    const std::string boundary = ValueOf(typeFields, "boundary");

    try {
        const std::int64_t contentLength = request.ContentLength();
        std::string body = request.TakeContent();
        char buffer[8192];
        while (contentLength - static_cast<std::int64_t>(body.size()) > 0) {
            const std::int64_t remaining = contentLength - static_cast<std::int64_t>(body.size());
            const std::int64_t got =
                request.ReadClient(buffer, std::min<std::int64_t>(sizeof buffer, remaining));
            if (got <= 0) break;
            body.append(buffer, static_cast<std::size_t>(got));
        }

        std::string& out = response.Content;
        out += "ContentType = " + HtmlEscape(contentType) +
               "<br>ContentLength = " + std::to_string(contentLength) +
               "<br>Readed Bytes = " + std::to_string(body.size()) +
               "<br>Boundary = " + HtmlEscape(boundary) + "<hr>";
        if (contentLength != static_cast<std::int64_t>(body.size())) return;

        const std::string delimiter = "--" + boundary;
        const std::size_t closingLineLength = delimiter.size() + 4;
        std::string_view rest = body;
        std::vector<std::string> headers;
        std::vector<std::string> disposition;
        TSplitMemo memo;
        while (rest.size() > closingLineLength) {
            std::string_view data;
            std::string_view next;
            SplitNextPart(delimiter, rest, headers, data, next, &memo);
            rest = next;
            disposition.clear();
            ExtractHeaderFields(";", " ", ValueOf(headers, "Content-Disposition"), disposition,
                                false, true);
            if (!ValueOf(headers, "Content-Type").empty() && !data.empty()) {
                const std::string name(LastPathComponent(ValueOf(disposition, "filename")));
                const std::string path = std::string(kUploadFolder) + name;
                if (SaveFile(path, data))
                    out += "<p>File <b>" + HtmlEscape(name) + "</b> saved.";
                else
                    out += "<p>Unable to save file <b>" + HtmlEscape(path) + "</b>.";
            } else {
                out += "<p>Field <b>" + HtmlEscape(ValueOf(disposition, "name")) + "</b> = ";
                out += HtmlEscape(data);
            }
        }
    } catch (const EFCreateError& e) {
        response.Content += "<p>" + HtmlEscape(e.Message());
    } catch (const std::exception& e) {
        response.Content += "<p>" + HtmlEscape(e.what());
    }
}

int RunCGIApplication(TwmUpload& module, const TEnvironment& environment, const TReader& reader,
                      const TWriter& writer) {
    TWebResponse response;
    try {
        TWebRequest request(environment, reader);
        module.Dispatch(request, response);
    } catch (const std::exception& e) {
        // Only the framework's own steps get here; the handler catches its own failures.
        response.Status = "500 Internal Server Error";
        response.Content = "<p>" + HtmlEscape(e.what());
    }
    return response.SendResponse(TWebRequest::ProtocolVersionOf(environment), writer) ? 0 : 1;
}

}  // namespace upload
