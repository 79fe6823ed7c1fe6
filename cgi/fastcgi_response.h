#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cgi/fastcgi_record.h"
#include "engine/spool_budget.h"
#include "engine/streams.h"

// What a FastCGI responder sends back for one request, read from its records:
// the standard output bytes, the standard error lines and the end-request
// status. Fed from memory, so the same steps read a socket and a test's bytes.
class TFastCGIResponse {
  public:
    enum class TState {
        Reading,    // the end-request record has not come yet
        Ended,      // it has; Output, ErrorLines and End are complete
        Malformed,  // a record no responder sends here, or a truncated one; Error says which
    };

    // maxErrorBytes bounds the standard error kept; the rest is dropped and
    // said so in a last line. Standard output past outputMemoryBound bytes
    // goes on in an unlinked temporary file, as a CGI child's does.
    // Output bytes past outputMaxBytes in all, or file bytes the budget
    // refuses, make the response Malformed with OverBound() true.
    TFastCGIResponse(uint16_t requestId, std::size_t maxErrorBytes,
                     std::size_t outputMemoryBound = static_cast<std::size_t>(-1),
                     uint64_t outputMaxBytes = UINT64_MAX,
                     std::shared_ptr<TIdSpoolBudget> budget = nullptr);
    ~TFastCGIResponse();
    TFastCGIResponse(const TFastCGIResponse&) = delete;
    TFastCGIResponse& operator=(const TFastCGIResponse&) = delete;

    TState Feed(const char* data, std::size_t size);
    // The peer closed the stream: a response without its end is truncated.
    TState Close();

    TState State() const { return FState; }
    bool AnyReceived() const { return FAnyReceived; }
    // Bytes that came after the end-request record: a connection with them
    // is out of step and must not carry another request.
    bool TrailingBytes() const { return FTrailing; }
    // The output was refused at a bound; Error says which, with the figures.
    bool OverBound() const { return FOverBound; }

    // All the output; or, once it outgrew the memory bound, its header block
    // up to and including its empty line, with the rest in OutputFile. An output
    // whose header block alone outgrew the bound has none: Output stays empty
    // and the rest is dropped.
    std::string Output;
    std::unique_ptr<TFileStream> OutputFile;
    std::vector<std::string> ErrorLines;
    fastcgi::TEndRequest End;
    std::string Error;

  private:
    void Take(fastcgi::TRecord& record);
    void TakeOutput(std::string& bytes);
    void Spill();
    void TakeError(const std::string& bytes);
    void FlushErrorLine();
    void Fail(std::string reason);

    uint16_t FRequestId;
    std::size_t FMaxErrorBytes;
    std::size_t FOutputBound;
    uint64_t FOutputMax;
    uint64_t FOutputBytes = 0;
    TIdSpoolCharge FCharge;
    bool FOverBound = false;
    bool FSpilled = false;
    int FFile = -1;
    int64_t FFileSize = 0;
    std::size_t FErrorBytes = 0;
    bool FErrorCut = false;
    std::string FErrorLine;
    fastcgi::TRecordReader FReader;
    fastcgi::TRecord FRecord;
    TState FState = TState::Reading;
    bool FAnyReceived = false;
    bool FTrailing = false;
};
