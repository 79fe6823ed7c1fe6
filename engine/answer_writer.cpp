#include "engine/answer_writer.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/exceptions.h"
#include "engine/http_response_info.h"
#include "engine/platform/clock.h"
#include "engine/platform/file_system.h"
#include "engine/transport.h"

namespace {

void AppendLine(std::string& block, std::string_view line) {
    block.append(line);
    block.append("\r\n");
}

// The status line, the header lines as built, a Set-Cookie line for each
// cookie to set, the trailing lines (a file's range and validators) and the
// empty line: one piece, so a header costs one send.
std::string HeaderBlock(const TIdHTTPResponseInfo& response) {
    std::string block;
    block.reserve(256);
    block.append("HTTP/1.1 ");
    block.append(std::to_string(response.StatusCode));
    block.push_back(' ');
    AppendLine(block, response.ReasonText);
    for (const std::string& line : response.HeaderLines.Lines()) AppendLine(block, line);
    for (int i = 0; i < response.CookieList.Count(); ++i)
        AppendLine(block, "Set-Cookie: " + response.CookieList.CookieAt(i)->ServerCookieText());
    for (const std::string& line : response.TrailingHeaderLines) AppendLine(block, line);
    block.append("\r\n");
    return block;
}

// The length a body announces when the producer set none.
int64_t BodyLength(const TIdHTTPResponseInfo& response) {
    if (response.FileBody()) return response.FileBodyCount();
    if (response.ReplyStream) return response.ReplyStream->Size();
    return static_cast<int64_t>(response.BodyText.size());
}

}  // namespace

void TIdAnswerWriter::TFloorPace::Taken(std::size_t bytes) {
    if (Counter) Counter->fetch_add(bytes, std::memory_order_relaxed);
    if (Floor.Active()) Floor.Count(platform::MonotonicMilliseconds(), bytes);
}

int TIdAnswerWriter::TFloorPace::WaitLimit() {
    if (!Floor.Active()) return -1;
    const int64_t now = platform::MonotonicMilliseconds();
    const int64_t left = std::max<int64_t>(Floor.FailsAt(now) - now, 0);
    return static_cast<int>(std::min<int64_t>(left, std::numeric_limits<int>::max()));
}

// One answer's sends under a floor of their own, from its first byte to its
// last; between answers nothing is sent, so nothing is paced.
class TIdAnswerWriter::TPacedAnswer {
  public:
    explicit TPacedAnswer(TIdAnswerWriter& writer) : FWriter(writer) {
        writer.FPace.Floor =
            writer.MinimumRate > 0
                ? TIdRateFloor(writer.MinimumRate, writer.MinimumRateWindowMs,
                               writer.MinimumRateGraceMs, platform::MonotonicMilliseconds())
                : TIdRateFloor();
        writer.FTransport.SetSendPace(&writer.FPace);
    }
    ~TPacedAnswer() { FWriter.FTransport.SetSendPace(nullptr); }
    TPacedAnswer(const TPacedAnswer&) = delete;
    TPacedAnswer& operator=(const TPacedAnswer&) = delete;

  private:
    TIdAnswerWriter& FWriter;
};

void TIdAnswerWriter::Send(std::string_view bytes, bool more) {
    FTransport.Send(bytes.data(), bytes.size(), more);
    FBytesSent += static_cast<int64_t>(bytes.size());
}

void TIdAnswerWriter::WriteInterim(std::string_view statusLineAndHeader) {
    const TPacedAnswer paced(*this);
    Send(statusLineAndHeader, false);
}

bool TIdAnswerWriter::Write(TIdHTTPResponseInfo& response) {
    if (response.HeaderSent) throw EIdHTTPHeaderAlreadyWritten();
    response.HeaderSent = true;
    if (response.ContentLength() == -1 && response.HasBody())
        response.SetContentLength(BodyLength(response));
    // A challenge without a body gets its default page while the lines are built.
    response.BuildHeaderLines();
    const std::string header = HeaderBlock(response);
    const bool body = !response.HeaderOnly && response.HasBody();
    int64_t bodyBytes = 0;
    // Set before the try, so that the push after a failed send is paced too.
    const TPacedAnswer paced(*this);
    try {
        Send(header, body);
        if (body) bodyBytes = SendBody(response);
    } catch (...) {
        // A failed send must not leave a header waiting for a body that never comes.
        try {
            FTransport.Push();
        } catch (...) {
        }
        response.DropBody();
        throw;
    }
    response.DropBody();
    if (response.AfterWrite) response.AfterWrite(bodyBytes);
    return response.CloseAfterReply();
}

int64_t TIdAnswerWriter::SendBody(TIdHTTPResponseInfo& response) {
    if (const TReadFile* file = response.FileBody()) {
        const int64_t sent = FTransport.SendFile(file->Handle(), response.FileBodyOffset(),
                                                 response.FileBodyCount());
        FBytesSent += sent;
        return sent;
    }
    if (TStream* stream = response.ReplyStream) {
        // A spooled body goes from the page cache to the transport, never
        // through memory here.
        if (auto* spool = dynamic_cast<TFileStream*>(stream)) {
            const int64_t sent = FTransport.SendFile(spool->Handle(), 0, spool->Size());
            FBytesSent += sent;
            return sent;
        }
        stream->SetPosition(0);
        std::vector<char> piece(std::max<std::size_t>(SendBufferSize, 1));
        int64_t sent = 0;
        while (true) {
            const std::size_t n = stream->Read(piece.data(), piece.size());
            if (n == 0) break;
            Send(std::string_view(piece.data(), n), false);
            sent += static_cast<int64_t>(n);
        }
        FTransport.Push();
        return sent;
    }
    Send(response.BodyText, false);
    return static_cast<int64_t>(response.BodyText.size());
}
