#include "cgi/fastcgi_client.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "cgi/fastcgi_connection.h"
#include "cgi/fastcgi_response.h"
#include "engine/base/exceptions.h"
#include "engine/platform/socket.h"
#include "engine/platform/stream_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kRequestId = 1;
// Input goes out in records of this size, a multiple of eight that fits the
// 16-bit length, so no padding is needed but for the last.
constexpr std::size_t kInputPiece = 65528;

// The request's bytes in order, made a piece at a time so that a large body
// is never held twice.
class TOutgoing {
  public:
    TOutgoing(const TFastCGIRequest& request, bool keep)
        : FBody(request.InputBody), FInput(request.Input) {
        // A request sent again on another connection starts its body afresh.
        if (FBody) FBody->SetPosition(0);
        fastcgi::AppendBeginRequest(FBuffer, kRequestId, keep);
        fastcgi::AppendStream(FBuffer, fastcgi::Params, kRequestId,
                              fastcgi::EncodeParams(request.Environment));
        Refill();
    }
    bool Done() const { return FAt == FBuffer.size() && FInputDone; }
    std::string_view Pending() const { return std::string_view(FBuffer).substr(FAt); }
    bool AtRecordStart() const { return FAt == FBuffer.size(); }
    std::size_t Sent() const { return FSent; }
    void Advance(std::size_t count) {
        FAt += count;
        FSent += count;
        if (FAt == FBuffer.size()) Refill();
    }

  private:
    void Refill() {
        if (FInputDone) return;
        FBuffer.erase(0, FAt);
        FAt = 0;
        if (FBody) {
            std::string piece(kInputPiece, '\0');
            const std::size_t got = FBody->Read(piece.data(), piece.size());
            if (got > 0) {
                piece.resize(got);
                fastcgi::AppendRecord(FBuffer, fastcgi::Stdin, kRequestId, piece);
                return;
            }
            FBody = nullptr;
        }
        if (FInput.empty()) {
            fastcgi::AppendRecord(FBuffer, fastcgi::Stdin, kRequestId, {});
            FInputDone = true;
            return;
        }
        const std::size_t piece = FInput.size() < kInputPiece ? FInput.size() : kInputPiece;
        fastcgi::AppendRecord(FBuffer, fastcgi::Stdin, kRequestId, FInput.substr(0, piece));
        FInput.remove_prefix(piece);
        // The closing record goes in the same write as the last piece: a
        // responder that has its CONTENT_LENGTH may answer before a second
        // write, and a connection whose request was not sent whole is closed.
        if (FInput.empty()) {
            fastcgi::AppendRecord(FBuffer, fastcgi::Stdin, kRequestId, {});
            FInputDone = true;
        }
    }

    TStream* FBody;
    std::string_view FInput;
    std::string FBuffer;
    std::size_t FAt = 0;
    std::size_t FSent = 0;
    bool FInputDone = false;
};

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

TFastCGIResult Fail(TFastCGIOutcome outcome, std::string reason) {
    TFastCGIResult result;
    result.Outcome = outcome;
    result.Reason = std::move(reason);
    return result;
}

TFastCGIResult Run(TFastCGIConnection& connection, const TFastCGIRequest& request, bool keep,
                   bool resetIsUnread) {
    const int fd = connection.Handle();
    TOutgoing out(request, keep);
    TFastCGIResponse response(kRequestId, request.MaxErrorBytes, request.OutputMemoryBound,
                              request.OutputMaxBytes, request.SpoolBudget);
    char buffer[65536];
    const auto timeOut = std::chrono::milliseconds(request.TimeOutMs);
    // While the input goes out, each piece the responder takes gives it the
    // whole time-out again; once it is all out, the time-out runs from there.
    Clock::time_point deadline = Clock::now() + timeOut;

    // The connection goes on every way out but the one that leaves it clean.
    struct TCloser {
        TFastCGIConnection& Connection;
        bool Keep = false;
        ~TCloser() {
            if (!Keep) Connection.Close();
        }
    } closer{connection};

    // Gone before the first byte was taken: the responder has seen nothing of
    // this request. Once bytes went out it may have run the script, so a
    // silent close then is a failure, never a reason to send it again; a reset
    // is one only on a kept connection (see TFastCGIReuse).
    const auto notSent = [&](int error, std::string reason) {
        const bool unread =
            out.Sent() == 0 || (resetIsUnread && error == ECONNRESET && !response.AnyReceived());
        return Fail(unread ? TFastCGIOutcome::NotSent : TFastCGIOutcome::Failed, std::move(reason));
    };

    // An abort in the middle of a record would be read as part of it.
    const auto abortRequest = [&] {
        if (!out.AtRecordStart()) return;
        std::string abort;
        fastcgi::AppendRecord(abort, fastcgi::AbortRequest, kRequestId, {});
        (void)platform::SendSome(fd, abort.data(), abort.size());
    };

    while (response.State() == TFastCGIResponse::TState::Reading) {
        const int wait = RemainingMs(deadline);
        if (wait == 0) {
            abortRequest();
            return Fail(TFastCGIOutcome::TimedOut,
                        out.Done() ? "no answer within " + std::to_string(request.TimeOutMs) + " ms"
                                   : "took none of the request's input for " +
                                         std::to_string(request.TimeOutMs) + " ms");
        }
        bool readable = false, writable = false;
        const int n = platform::WaitSocket(fd, !out.Done(), wait, readable, writable);
        if (n < 0) return Fail(TFastCGIOutcome::Failed, SystemReason(-n));
        if (n == 0) continue;
        if (readable) {
            const long got = platform::Receive(fd, buffer, sizeof(buffer));
            if (got == -EAGAIN) continue;
            if (got < 0) {
                if (!response.AnyReceived())
                    return notSent(static_cast<int>(-got), SystemReason(static_cast<int>(-got)));
                return Fail(TFastCGIOutcome::Failed, SystemReason(static_cast<int>(-got)));
            }
            if (got == 0) {
                if (!response.AnyReceived())
                    return notSent(0, "connection closed before any answer");
                response.Close();
                return Fail(TFastCGIOutcome::Failed, response.Error);
            }
            if (response.Feed(buffer, static_cast<std::size_t>(got)) ==
                TFastCGIResponse::TState::Malformed) {
                TFastCGIResult failed = Fail(TFastCGIOutcome::Failed, response.Error);
                if (response.OverBound()) {
                    abortRequest();
                    failed.OverBound = true;
                }
                return failed;
            }
            continue;
        }
        if (writable && !out.Done()) {
            const std::string_view pending = out.Pending();
            const long sent = platform::SendSome(fd, pending.data(), pending.size());
            if (sent < 0) {
                // The reader may have answered already; what it sent is read first.
                if ((sent == -EPIPE || sent == -ECONNRESET) && !response.AnyReceived())
                    return notSent(static_cast<int>(-sent), SystemReason(static_cast<int>(-sent)));
                return Fail(TFastCGIOutcome::Failed, SystemReason(static_cast<int>(-sent)));
            }
            out.Advance(static_cast<std::size_t>(sent));
            if (sent > 0) deadline = Clock::now() + timeOut;
        }
    }

    TFastCGIResult result;
    result.Outcome = TFastCGIOutcome::Finished;
    result.Output = std::move(response.Output);
    result.OutputFile = std::move(response.OutputFile);
    result.ErrorLines = std::move(response.ErrorLines);
    result.End = response.End;
    if (response.End.ProtocolStatus != fastcgi::RequestComplete) {
        static const char* const kWhy[] = {"", "cannot take more than one request per connection",
                                           "overloaded", "does not take the responder role"};
        const uint8_t status = response.End.ProtocolStatus;
        result.Outcome = TFastCGIOutcome::Failed;
        result.Refused = true;
        result.Reason = status < 4 ? std::string("refused the request: ") + kWhy[status]
                                   : "refused the request with status " + std::to_string(status);
        return result;
    }
    // A responder that ended before reading all of the input, or that sent
    // more than the answer, is out of step with this connection.
    closer.Keep = keep && out.Done() && !response.TrailingBytes();
    return result;
}

}  // namespace

TFastCGIResult SendFastCGIRequest(TFastCGIConnection& connection, const TFastCGIRequest& request,
                                  TFastCGIReuse reuse) {
    const bool keep = reuse == TFastCGIReuse::Kept;
    for (int attempt = 0;; ++attempt) {
        if (connection.IsOpen() && (!keep || connection.PeerClosed())) connection.Close();
        const bool kept = connection.IsOpen();
        if (!kept) {
            const int error = connection.Connect(request.TimeOutMs);
            if (error == ETIMEDOUT)
                return Fail(TFastCGIOutcome::TimedOut,
                            "no connection within " + std::to_string(request.TimeOutMs) + " ms");
            if (error != 0) return Fail(TFastCGIOutcome::NotSent, SystemReason(error));
        }
        TFastCGIResult result = Run(connection, request, keep, kept);
        // Only a kept connection is tried again: a fresh one that took nothing
        // says the responder itself is gone.
        if (result.Outcome == TFastCGIOutcome::NotSent && kept && attempt == 0) continue;
        return result;
    }
}
