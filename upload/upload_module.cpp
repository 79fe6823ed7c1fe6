#include "upload/upload_module.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

#include "engine/base/exceptions.h"
#include "engine/limits.h"
#include "engine/platform/file_system.h"
#include "engine/strings.h"
#include "upload/upload_limits.h"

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

// A file part being stored. The bytes go to a new file of a temporary name in
// the upload folder as they arrive, which is renamed into place once the
// whole body is in: a reader never sees half a file, and a failed upload
// leaves an earlier file of that name as it was.
struct TPendingFile {
    std::string Name, Path, Temporary;
    int File = -1;
    bool Stored = true;  // every byte so far reached the file

    TPendingFile() = default;
    TPendingFile(const TPendingFile&) = delete;
    TPendingFile& operator=(const TPendingFile&) = delete;
    // Not committed, nothing is left behind.
    ~TPendingFile() { Discard(); }

    // Raises EFCreateError when the file cannot be made.
    void Begin() {
        // A name holding a NUL byte would be cut short by the system call and name another file.
        if (Path.find('\0') != std::string::npos) throw CreateError(Path);
        struct stat existing {};
        if (::stat(Path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
            throw CreateError(Path);
        Temporary = std::string(kUploadFolder) + ".upload-XXXXXX";
        File = ::mkostemp(Temporary.data(), O_CLOEXEC);
        if (File < 0) throw CreateError(Path);
        // The mode a newly created file would have had; mkostemp makes it 0600.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        Stored = ::fchmod(File, 0666 & ~mask) == 0;
    }
    void Write(std::string_view data) {
        if (Stored && !data.empty()) Stored = WriteWhole(File, data) == 0;
    }
    // The space left where the file went, before it is closed.
    TDiskSpace End() {
        const TDiskSpace space = DiskSpaceOf(File);
        // A failing close can mean the data never reached the disk: a failed save.
        Stored = ::close(File) == 0 && Stored;
        File = -1;
        return space;
    }
    bool Commit() {
        const bool done = Stored && ::rename(Temporary.c_str(), Path.c_str()) == 0;
        if (done)
            Temporary.clear();
        else
            Discard();
        return done;
    }
    void Discard() {
        if (File >= 0) ::close(File);
        File = -1;
        if (!Temporary.empty()) ::unlink(Temporary.c_str());
        Temporary.clear();
    }
};

// What the report says of one part, in body order, made once the body is in.
struct TReportItem {
    enum TKind { Field, File, Failure } Kind = Field;
    std::string Text;  // a field's line, or a failure's message
    std::unique_ptr<TPendingFile> Pending;
};

// The body as it comes from the client, read in pieces: only the bytes not
// yet dealt with are held, never the whole body.
class TBodyReader {
  public:
    TBodyReader(TWebRequest& request, std::int64_t length)
        : FRequest(request), FLeft(length < 0 ? 0 : length) {}

    std::string_view Held() const { return std::string_view(FBuffer).substr(FStart); }
    std::int64_t Total() const { return FTotal; }
    bool AtEnd() const { return FEnd; }
    // Reads once more; false at the end of the body.
    bool More() {
        if (FEnd) return false;
        if (FStart > 0 && FStart >= FBuffer.size() / 2) {
            FBuffer.erase(0, FStart);
            FStart = 0;
        }
        const std::size_t at = FBuffer.size();
        const std::int64_t want =
            std::min<std::int64_t>(FLeft, static_cast<std::int64_t>(kPieceBytes));
        if (want <= 0) {
            FEnd = true;
            return false;
        }
        FBuffer.resize(at + static_cast<std::size_t>(want));
        const std::int64_t got = FRequest.ReadClient(FBuffer.data() + at, want);
        FBuffer.resize(at + static_cast<std::size_t>(got > 0 ? got : 0));
        if (got <= 0) {
            FEnd = true;
            return false;
        }
        FLeft -= got;
        FTotal += got;
        return true;
    }
    // Holds at least count bytes unless the body ends first.
    bool Want(std::size_t count) {
        while (Held().size() < count)
            if (!More()) return false;
        return true;
    }
    void Skip(std::size_t count) { FStart += std::min(count, Held().size()); }
    void Drain() {
        while (More()) Skip(Held().size());
        Skip(Held().size());
    }

  private:
    static constexpr std::size_t kPieceBytes = 65536;
    TWebRequest& FRequest;
    std::int64_t FLeft;
    std::int64_t FTotal = 0;
    std::string FBuffer;
    std::size_t FStart = 0;
    bool FEnd = false;
};

// A field's value shown up to limits::UploadFieldShownBytes, the rest counted,
// while the report's fields stay within limits::UploadReportFieldBytes.
class TFieldEcho {
  public:
    explicit TFieldEcho(std::size_t& reportLeft) : FReportLeft(reportLeft) {}
    void Add(std::string_view data) {
        const std::size_t room =
            std::min(limits::UploadFieldShownBytes - FKept.size(), FReportLeft);
        const std::size_t take = std::min(room, data.size());
        FKept.append(data.substr(0, take));
        FReportLeft -= take;
        FCut += data.size() - take;
    }
    std::string Line(std::string_view name) const {
        std::string line = "<p>Field <b>" + HtmlEscape(name) + "</b> = " + HtmlEscape(FKept);
        if (FCut > 0) line += " [... " + std::to_string(FCut) + " more bytes]";
        return line;
    }

  private:
    std::size_t& FReportLeft;
    std::string FKept;
    std::uint64_t FCut = 0;
};

// Reads the parts of the body as they come: fields into their report lines,
// files into their temporary files.
void ReadParts(const std::string& boundary, TBodyReader& body, std::vector<TReportItem>& items) {
    const std::string delimiter = "--" + boundary;
    const std::string closing = delimiter + "--";
    const std::size_t closingLineLength = delimiter.size() + 4;
    // Neither a closing delimiter where a part would begin nor a body that
    // begins with one: what is left (of a body longer than a closing line)
    // shows as one field without a name, and nothing of the parts before it.
    const auto unsplittable = [&](bool keepParts) {
        if (!keepParts) {
            for (TReportItem& item : items)
                if (item.Pending) item.Pending->Discard();
            items.clear();
        }
        // The rest from the closing delimiter on, or the whole body.
        const std::int64_t from =
            keepParts ? body.Total() - static_cast<std::int64_t>(body.Held().size()) : 0;
        body.Drain();
        if (body.Total() - from > static_cast<std::int64_t>(closingLineLength)) {
            TReportItem empty;
            empty.Text = "<p>Field <b></b> = ";
            items.push_back(std::move(empty));
        }
    };
    std::size_t reportLeft = limits::UploadReportFieldBytes;
    body.Want(closing.size());
    if (!body.Held().starts_with(delimiter)) return unsplittable(false);
    for (;;) {
        // At a delimiter.
        body.Want(closing.size());
        if (body.Held().starts_with(closing)) return unsplittable(true);
        body.Skip(delimiter.size());
        body.Want(2);
        body.Skip(2);

        // The part's header block, up to its empty line, unless the next
        // delimiter comes first.
        std::size_t blank = std::string_view::npos, next = std::string_view::npos;
        for (;;) {
            const std::string_view held = body.Held();
            blank = Find(held, "\r\n\r\n");
            next = Find(held, delimiter);
            // The two bytes before a delimiter belong to neither part.
            if (next != std::string_view::npos &&
                (blank == std::string_view::npos || next < blank + 6))
                break;
            if (blank != std::string_view::npos && held.size() >= blank + 6 + delimiter.size())
                break;
            if (held.size() > limits::UploadPartHeaderBytes)
                throw std::runtime_error("A part's header block is longer than " +
                                         std::to_string(limits::UploadPartHeaderBytes) + " bytes.");
            if (!body.More()) return unsplittable(false);
        }
        std::vector<std::string> headers;
        if (next != std::string_view::npos &&
            (blank == std::string_view::npos || next < blank + 6)) {
            // No empty line: a nameless field of what follows its first four bytes.
            const std::string_view part = body.Held().substr(0, next >= 2 ? next - 2 : 0);
            TFieldEcho echo(reportLeft);
            if (part.size() > 4) echo.Add(part.substr(4));
            TReportItem field;
            field.Text = echo.Line("");
            items.push_back(std::move(field));
            body.Skip(next);
            continue;
        }
        SetHeaderText(body.Held().substr(0, blank), headers);
        body.Skip(blank + 4);
        std::vector<std::string> disposition;
        ExtractHeaderFields(";", " ", ValueOf(headers, "Content-Disposition"), disposition, false,
                            true);
        const bool isFile = !ValueOf(headers, "Content-Type").empty();
        std::unique_ptr<TPendingFile> file;
        TFieldEcho echo(reportLeft);
        const auto emit = [&](std::string_view data) {
            if (data.empty()) return;
            if (!isFile) return echo.Add(data);
            if (!file) {
                file = std::make_unique<TPendingFile>();
                file->Name = std::string(LastPathComponent(ValueOf(disposition, "filename")));
                file->Path = std::string(kUploadFolder) + file->Name;
                file->Begin();
            }
            file->Write(data);
        };
        // The data, written as it comes, up to the next delimiter; the bytes a
        // delimiter may begin in are held back until the next read.
        const std::size_t holdBack = delimiter.size() + 1;
        for (;;) {
            const std::string_view held = body.Held();
            next = Find(held, delimiter);
            if (next != std::string_view::npos) {
                emit(held.substr(0, next >= 2 ? next - 2 : 0));
                body.Skip(next);
                break;
            }
            if (held.size() > holdBack) {
                emit(held.substr(0, held.size() - holdBack));
                body.Skip(held.size() - holdBack);
            }
            if (!body.More()) return unsplittable(false);
        }
        TReportItem item;
        if (file) {
            item.Kind = TReportItem::File;
            const TDiskSpace space = file->End();
            if (space.Known && limits::DiskNearlyFull(space.FreeBytes, space.TotalBytes))
                item.Text =
                    "upload: the file system of the upload folder is nearly full: " + space.Text();
            item.Pending = std::move(file);
        } else {
            item.Text = echo.Line(ValueOf(disposition, "name"));
        }
        items.push_back(std::move(item));
    }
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

    const std::int64_t contentLength = request.ContentLength();
    std::vector<TReportItem> items;
    TBodyReader body(request, contentLength);
    // A file that cannot be made ends the parts; the body is still read to its end.
    const auto fail = [&](std::string message) {
        TReportItem failure;
        failure.Kind = TReportItem::Failure;
        failure.Text = std::move(message);
        items.push_back(std::move(failure));
        body.Drain();
    };
    try {
        ReadParts(boundary, body, items);
    } catch (const EFCreateError& e) {
        fail(e.Message());
    } catch (const std::exception& e) {
        fail(e.what());
    }

    std::string& out = response.Content;
    out += "ContentType = " + HtmlEscape(contentType) +
           "<br>ContentLength = " + std::to_string(contentLength) +
           "<br>Readed Bytes = " + std::to_string(body.Total()) +
           "<br>Boundary = " + HtmlEscape(boundary) + "<hr>";
    const bool whole = contentLength == body.Total();
    bool nearlyFullSaid = false;
    for (TReportItem& item : items) {
        if (!whole) {
            if (item.Pending) item.Pending->Discard();
            continue;
        }
        switch (item.Kind) {
            case TReportItem::Field:
                out += item.Text;
                break;
            case TReportItem::File:
                if (item.Pending->Commit())
                    out += "<p>File <b>" + HtmlEscape(item.Pending->Name) + "</b> saved.";
                else
                    out += "<p>Unable to save file <b>" + HtmlEscape(item.Pending->Path) + "</b>.";
                if (!item.Text.empty() && !nearlyFullSaid && OnWarning) {
                    OnWarning(item.Text);
                    nearlyFullSaid = true;
                }
                break;
            case TReportItem::Failure:
                out += "<p>" + HtmlEscape(item.Text);
                break;
        }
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
