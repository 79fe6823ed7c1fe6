#include "engine/request_reader.h"

#include <algorithm>
#include <cstring>
#include "engine/base/exceptions.h"

#include "engine/base64.h"
#include "engine/strings.h"
#include "engine/text_utils.h"
#include "engine/uri.h"

namespace {

[[noreturn]] void Reject(int32_t status, const char* why) {
    throw EIdHTTPRequestRejected(status, why);
}

// "HTTP/" digits "." digits, as the request line must end.
bool IsHttpVersion(std::string_view version) {
    if (version.substr(0, 5) != "HTTP/") return false;
    version.remove_prefix(5);
    const std::size_t dot = version.find('.');
    return dot != std::string_view::npos && IsDigits(version.substr(0, dot)) &&
           IsDigits(version.substr(dot + 1));
}

// Every Content-Length line, and every piece of a comma list in one, must be
// the same decimal number; -1 when there is none.
int64_t DeclaredLength(const TIdHeaderList& lines) {
    TStringList values;
    lines.CollectValues("Content-Length", &values);
    int64_t length = -1;
    for (const std::string& value : values.Lines()) {
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = value.find(',', start);
            const std::string piece = Trim(std::string_view(value).substr(
                start, comma == std::string::npos ? std::string::npos : comma - start));
            int64_t n = 0;
            if (!IsDigits(piece) || !TryStrToInt64(piece, n) || n < 0)
                Reject(400, "Content-Length is not one decimal number.");
            if (length >= 0 && n != length) Reject(400, "Content-Length given twice, differently.");
            length = n;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return length;
}

}  // namespace

void DecodeParams(const std::string& text, TStringList& params) {
    params.Clear();
    if (text.empty()) return;
    std::size_t start = 0;
    while (true) {
        std::size_t amp = text.find('&', start);
        std::string piece =
            text.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        // Plus signs become blanks before decoding, so an encoded %2B stays a plus sign.
        for (char& c : piece)
            if (c == '+') c = ' ';
        params.Add(PercentDecode(piece));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
}

TIdRequestHead TIdRequestReader::ReadRequestHead() {
    TIdRequestHead head;
    ReadRequestHead(head);
    return head;
}

void TIdRequestReader::ReadRequestHead(TIdRequestHead& head) {
    head = TIdRequestHead();
    try {
        head.RequestLine = FInput.ReadLine();
    } catch (const EIdReadLnMaxLineLengthExceeded& e) {
        Reject(414, e.what());
    }
    std::string line = head.RequestLine;
    const std::size_t lastSpace = line.rfind(' ');
    if (lastSpace == std::string::npos) Reject(400, EIdHTTPErrorParsingCommand().what());
    head.Version = line.substr(lastSpace + 1);
    line.erase(lastSpace);
    const std::size_t firstSpace = line.find(' ');
    head.Method = UpperCase(line.substr(0, firstSpace));
    if (firstSpace != std::string::npos) head.Target = line.substr(firstSpace + 1);
    if (head.Method.empty() || head.Target.empty() || !IsHttpVersion(head.Version))
        Reject(400, EIdHTTPErrorParsingCommand().what());
    FVersion = head.Version;
}

void TIdRequestReader::SkipHeader() {
    TStringList ignored;
    try {
        FInput.ReadHeaderLines(ignored);
    } catch (const EIdReadLnMaxLineLengthExceeded& e) {
        Reject(431, e.what());
    } catch (const EIdHeaderBlockTooLarge& e) {
        Reject(431, e.what());
    }
}

void TIdRequestReader::ReadRequest(const TIdRequestHead& head, TIdHTTPRequestInfo& request) {
    request.RequestLine = head.RequestLine;
    request.RequestMethod = head.Method;
    ReadHeader(request);
    if (HeaderRead) HeaderRead(request);
    ReadCredentials(request);
    DecodeTarget(head, request);
    ReadEntity(request);
}

void TIdRequestReader::ReadHeader(TIdHTTPRequestInfo& request) {
    request.HeaderLines.Clear();
    try {
        FInput.ReadHeaderLines(request.HeaderLines);
    } catch (const EIdReadLnMaxLineLengthExceeded& e) {
        Reject(431, e.what());
    } catch (const EIdHeaderBlockTooLarge& e) {
        Reject(431, e.what());
    }
    try {
        request.ParseHeaderLines();
    } catch (const EConvertError& e) {
        Reject(400, e.what());
    }
    // The typed field reads the first line leniently; the body's framing
    // must not be guessed, so every length given is checked.
    request.SetContentLength(DeclaredLength(request.HeaderLines));
}

void TIdRequestReader::ReadCredentials(TIdHTTPRequestInfo& request) {
    request.HasCredentials = false;
    request.CredentialUser.clear();
    request.CredentialPassword.clear();
    std::string authorization = request.HeaderLines.ValueOf("Authorization");
    if (authorization.empty()) return;
    const std::string scheme = TakeToken(authorization, " ");
    if (!SameText(scheme, "Basic")) return;
    std::string decoded;
    try {
        decoded = DecodeBase64(authorization);
    } catch (const EIdException&) {
        return;
    }
    request.HasCredentials = true;
    const std::size_t colon = decoded.find(':');
    request.CredentialUser = decoded.substr(0, colon);
    request.CredentialPassword =
        colon == std::string::npos ? std::string() : decoded.substr(colon + 1);
}

void TIdRequestReader::DecodeTarget(const TIdRequestHead& head, TIdHTTPRequestInfo& request) {
    std::string target = head.Target;
    const std::size_t question = target.find('?');
    if (question != std::string::npos) {
        request.QueryText = target.substr(question + 1);
        target.erase(question);
    } else {
        request.QueryText.clear();
    }
    request.ProtocolVersion = head.Version;
    request.RequestPath = DecodedRequestPath(target);
    if (target == "*") return;
    const TIdURI uri(target);
    if (!uri.HostPart.empty() && request.Host.empty()) request.Host = uri.HostPart;
}

std::string DecodedRequestPath(const std::string& target) {
    const std::string path = target.substr(0, target.find('?'));
    if (path == "*") return path;
    const TIdURI uri(path);
    return PercentDecode(uri.PathPart) + PercentDecode(uri.DocumentPart) + uri.ParamPart;
}

void TIdRequestReader::ReadEntity(TIdHTTPRequestInfo& request) {
    // Every line counts: a coding on a second line applies after the first.
    TStringList codings;
    request.HeaderLines.CollectValues("Transfer-Encoding", &codings);
    std::string coding;
    for (const std::string& value : codings.Lines()) {
        const std::string piece = Trim(value);
        if (piece.empty()) continue;
        coding += coding.empty() ? piece : ", " + piece;
    }
    const bool chunked = !coding.empty();
    if (chunked && !SameText(coding, "chunked")) Reject(501, "Transfer coding not supported.");
    if (chunked && request.ContentLengthPresent)
        Reject(400, "Content-Length beside Transfer-Encoding.");
    if (!chunked && !request.ContentLengthPresent && request.RequestMethod == "POST")
        Reject(411, "POST without a length.");
    if (request.ContentLength() > MaxBodySize) Reject(413, "Request body too large.");
    // A body that will go to a file and cannot fit beside the others is
    // refused before it is read; one that fits is charged as it is written.
    if (SpoolBudget && request.ContentLength() > BodyMemoryBound &&
        static_cast<uint64_t>(request.ContentLength()) >
            SpoolBudget->Bound() - std::min(SpoolBudget->InUse(), SpoolBudget->Bound()))
        throw EIdHTTPRequestRejected(
            413,
            "Request body not kept: the server's temporary space is full (" +
                std::to_string(request.ContentLength()) + " bytes announced, " +
                SpoolBudget->Describe() + ").",
            true);
    const bool hasBody = chunked || request.ContentLength() > 0;
    request.BodyStream.reset();
    request.BodyFile.reset();
    if (hasBody && BodyWanted && !BodyWanted(request)) {
        request.BodyRefused = true;
    } else if (hasBody) {
        // A client that asked waits for the interim answer before it sends
        // the body; HTTP/1.0 clients do not know it.
        if (FVersion != "HTTP/1.0" && SendContinue &&
            SameText(Trim(request.HeaderLines.ValueOf("Expect")), "100-continue"))
            SendContinue();
        TIdByteSource& source = FInput.Source();
        source.ClearDeadlines();
        source.SetIdleTimeOut(BodyIdleTimeOut);
        source.SetRateFloor(BodyMinimumRate, MinimumRateWindowMs, MinimumRateGraceMs);
        // A body that is not read whole gives its file's room back at once,
        // not after the answer and the drain.
        struct TDropOnFailure {
            TIdHTTPRequestInfo& Request;
            bool Done = false;
            ~TDropOnFailure() {
                if (!Done && dynamic_cast<TSpoolStream*>(Request.BodyStream.get()))
                    Request.BodyStream.reset();
            }
        } drop{request};
        try {
            ReadBody(request, chunked);
            drop.Done = true;
        } catch (const EIdReadTimeout&) {
            if (source.ClosedToMakeRoom())
                throw EIdReadTimeout("Request body slower than " + std::to_string(BodyMinimumRate) +
                                     " bytes/s, " + limits::ClosedToMakeRoomText + ".");
            if (source.RateFloorFailed())
                throw EIdReadTimeout("Request body slower than " + source.RateFloor().Describe() +
                                     ".");
            throw EIdReadTimeout("Request body idle for " + std::to_string(BodyIdleTimeOut) +
                                 " ms.");
        } catch (const EIdSpoolFull& e) {
            throw EIdHTTPRequestRejected(413, e.what(), true);
        } catch (const EInOutError& e) {
            Reject(500, e.what());
        }
        source.ClearDeadlines();
    }
    DecodeParameters(request);
}

void TIdRequestReader::ReadBody(TIdHTTPRequestInfo& request, bool chunked) {
    if (MakeBodyStream) MakeBodyStream(request.BodyStream);
    const bool ownStream = !request.BodyStream;
    if (ownStream)
        request.BodyStream = std::make_unique<TSpoolStream>(BodyMemoryBound, SpoolBudget);
    if (chunked)
        ReadChunks(request, *request.BodyStream);
    else
        FInput.ReadIntoStream(*request.BodyStream, request.ContentLength());
    if (auto* text = dynamic_cast<TStringStream*>(request.BodyStream.get())) {
        request.FormText = text->DataString();
        request.RawParamText = request.FormText;
    }
    if (!ownStream) return;
    auto& spool = static_cast<TSpoolStream&>(*request.BodyStream);
    if (spool.Spooled()) {
        request.BodyFile = spool.TakeFile();
    } else {
        // The body's one copy in memory becomes the form text.
        request.FormText = spool.TakeText();
        request.RawParamText = request.FormText;
    }
    request.BodyStream.reset();
}

void TIdRequestReader::DecodeParameters(TIdHTTPRequestInfo& request) {
    if (!request.QueryText.empty())
        request.RawParamText = request.RawParamText.empty()
                                   ? request.QueryText
                                   : request.RawParamText + "&" + request.QueryText;
    if (ParseParams) {
        if (LowerCase(request.ContentType) == "application/x-www-form-urlencoded")
            DecodeParams(request.RawParamText, request.ParamList);
        else
            DecodeParams(request.QueryText, request.ParamList);
    }
}

namespace {

// The value of a hexadecimal digit, -1 for any other byte.
struct THexDigits {
    int8_t Value[256];
    constexpr THexDigits() : Value() {
        for (int c = 0; c < 256; ++c)
            Value[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
                       : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                       : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                              : int8_t(-1);
    }
};
constexpr THexDigits kHexDigits;

int HexValue(char c) {
    return kHexDigits.Value[static_cast<unsigned char>(c)];
}

// A chunk size line's size: the text before any ";", without blanks around
// it, in at most 15 hexadecimal digits (so the sum cannot overflow).
int64_t ChunkSize(std::string_view line) {
    std::string_view size = line.substr(0, line.find(';'));
    while (!size.empty() && static_cast<unsigned char>(size.front()) <= ' ') size.remove_prefix(1);
    while (!size.empty() && static_cast<unsigned char>(size.back()) <= ' ') size.remove_suffix(1);
    if (size.empty() || size.size() > 15) Reject(400, "Bad chunk size.");
    int64_t n = 0;
    for (char c : size) {
        const int digit = HexValue(c);
        if (digit < 0) Reject(400, "Bad chunk size.");
        n = n * 16 + digit;
    }
    return n;
}

// Chunk data gathered into pieces of SpoolWriteBufferSize, so that a body of
// many small chunks costs its stream one write per piece, not one per chunk.
class TChunkData {
  public:
    explicit TChunkData(TStream& body)
        : FBody(body), FBuffer(new char[limits::SpoolWriteBufferSize]) {}
    void Add(const char* data, std::size_t count) {
        if (count > limits::SpoolWriteBufferSize - FUsed) {
            Flush();
            if (count >= limits::SpoolWriteBufferSize) {
                FBody.Write(data, count);
                return;
            }
        }
        std::memcpy(FBuffer.get() + FUsed, data, count);
        FUsed += count;
    }
    void Flush() {
        if (FUsed > 0) FBody.Write(FBuffer.get(), FUsed);
        FUsed = 0;
    }
    // The free room, for a caller that copies into it and then says up to where.
    char* Tail() { return FBuffer.get() + FUsed; }
    char* End() { return FBuffer.get() + limits::SpoolWriteBufferSize; }
    void FilledTo(char* tail) { FUsed = static_cast<std::size_t>(tail - FBuffer.get()); }

  private:
    TStream& FBody;
    std::unique_ptr<char[]> FBuffer;
    std::size_t FUsed = 0;
};

}  // namespace

void TIdRequestReader::ReadChunks(TIdHTTPRequestInfo& request, TStream& body) {
    int64_t total = 0;
    TChunkData data(body);
    // The common chunk, whose size line (digits and a line end), data and
    // line end all lie in the bytes received, is taken where it lies; the
    // first one that does not goes the general way below, one line at a time,
    // which gives the same result for any split of the bytes.
    const auto fastDigits =
        static_cast<std::ptrdiff_t>(std::min<std::size_t>(15, FInput.MaxLineLength));
    const int64_t maxBody = MaxBodySize;
    while (true) {
        const std::string_view buffered = FInput.Peek();
        const char* p = buffered.data();
        const char* const end = p + buffered.size();
        char* out = data.Tail();
        char* outEnd = data.End();
        while (true) {
            // One digit past the limit is read to tell a longer size apart;
            // sixteen digits still fit an unsigned count.
            const char* q = p;
            uint64_t size = 0;
            for (int digit; q < end && q - p <= fastDigits && (digit = HexValue(*q)) >= 0; ++q)
                size = size * 16 + static_cast<uint64_t>(digit);
            const std::ptrdiff_t digits = q - p;
            if (digits == 0 || digits > fastDigits || q == end) break;
            const auto n = static_cast<int64_t>(size);
            if (*q == '\r' && q + 1 < end && q[1] == '\n')
                q += 2;
            else if (*q == '\n')
                q += 1;
            else
                break;
            if (n == 0 || n > end - q || n > maxBody - total) break;
            const char* after = q + n;
            if (after < end && *after == '\n')
                ++after;
            else if (after + 1 < end && after[0] == '\r' && after[1] == '\n')
                after += 2;
            else
                break;
            if (n > outEnd - out) {
                data.FilledTo(out);
                data.Add(q, static_cast<std::size_t>(n));
                out = data.Tail();
                outEnd = data.End();
            } else if (n < 16) {
                for (int64_t i = 0; i < n; ++i) out[i] = q[i];
                out += n;
            } else {
                std::memcpy(out, q, static_cast<std::size_t>(n));
                out += n;
            }
            total += n;
            p = after;
        }
        data.FilledTo(out);
        FInput.Skip(static_cast<std::size_t>(p - buffered.data()));

        std::string line;
        try {
            line = FInput.ReadLine();
        } catch (const EIdReadLnMaxLineLengthExceeded&) {
            Reject(400, "Chunk size line too long.");
        }
        const int64_t n = ChunkSize(line);
        if (n == 0) break;
        if (n > MaxBodySize - total) Reject(413, "Request body too large.");
        for (int64_t left = n; left > 0;) {
            if (FInput.Buffered() == 0 && !FInput.WaitForInput()) throw EIdConnClosedGracefully();
            const std::string_view piece = FInput.Peek();
            const std::size_t take = static_cast<std::size_t>(
                std::min<int64_t>(left, static_cast<int64_t>(piece.size())));
            data.Add(piece.data(), take);
            FInput.Skip(take);
            left -= static_cast<int64_t>(take);
        }
        total += n;
        try {
            if (!FInput.ReadLine().empty()) Reject(400, "Chunk not followed by its line end.");
        } catch (const EIdReadLnMaxLineLengthExceeded&) {
            Reject(400, "Chunk not followed by its line end.");
        }
    }
    data.Flush();
    // Trailer lines are read past, bounded like the header block.
    SkipHeader();
    // What follows the request sees the body as it arrived decoded: a CGI
    // child is given this length, and no coding it would have to undo.
    request.HeaderLines.SetValueOf("Transfer-Encoding", "");
    request.HeaderLines.SetValueOf("Content-Length", std::to_string(total));
    request.SetContentLength(total);
}
