#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/limits.h"

class TIdHTTPResponseInfo;
class TIdTransport;

// Writes answers on a connection's transport: the one place where an answer
// becomes bytes. Producers fill a response record; this frames it (status
// line, header block, Content-Length, cookies), sends its body or, for HEAD,
// none, and tells whether the connection stays open after it.
class TIdAnswerWriter {
  public:
    explicit TIdAnswerWriter(TIdTransport& transport) : FTransport(transport) {}
    TIdAnswerWriter(const TIdAnswerWriter&) = delete;
    TIdAnswerWriter& operator=(const TIdAnswerWriter&) = delete;

    // Pieces a body stream other than a file is sent in.
    std::size_t SendBufferSize = limits::SendBufferSize;

    // The whole answer, once: a second call raises EIdHTTPHeaderAlreadyWritten.
    // A body whose length is unset is announced with its own length; the body
    // is released once sent. Returns whether the connection closes after it.
    bool Write(TIdHTTPResponseInfo& response);
    // An interim answer that precedes the real one ("100 Continue").
    void WriteInterim(std::string_view statusLineAndHeader);

    // Every byte handed to the transport by this writer.
    int64_t BytesSent() const { return FBytesSent; }
    TIdTransport& Transport() { return FTransport; }

  private:
    void Send(std::string_view bytes, bool more);
    int64_t SendBody(TIdHTTPResponseInfo& response);

    TIdTransport& FTransport;
    int64_t FBytesSent = 0;
};
