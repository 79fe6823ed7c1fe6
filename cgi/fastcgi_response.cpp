#include "cgi/fastcgi_response.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "cgi/cgi_output.h"
#include "engine/platform/file_system.h"

TFastCGIResponse::TFastCGIResponse(uint16_t requestId, std::size_t maxErrorBytes,
                                   std::size_t outputMemoryBound, uint64_t outputMaxBytes,
                                   std::shared_ptr<TIdSpoolBudget> budget)
    : FRequestId(requestId),
      FMaxErrorBytes(maxErrorBytes),
      FOutputBound(outputMemoryBound),
      FOutputMax(outputMaxBytes),
      FCharge(std::move(budget)) {}

TFastCGIResponse::~TFastCGIResponse() {
    if (FFile >= 0) CloseFile(FFile);
}

void TFastCGIResponse::TakeOutput(std::string& bytes) {
    if (!FSpilled) {
        if (Output.empty())
            Output = std::move(bytes);
        else
            Output.append(bytes);
        if (Output.size() > FOutputBound) Spill();
        return;
    }
    if (FFile < 0) return;  // no header block within the bound: nothing more is used
    if (!FCharge.Add(bytes.size())) {
        FOverBound = true;
        return Fail("the server's temporary space is full (" + std::to_string(bytes.size()) +
                    " more bytes for this output's file would pass " +
                    FCharge.Budget()->Describe() + ")");
    }
    if (const int error = WriteFileAt(FFile, bytes, FFileSize); error != 0)
        return Fail("output could not be kept: " + std::string(std::strerror(error)));
    FFileSize += static_cast<int64_t>(bytes.size());
}

void TFastCGIResponse::Spill() {
    FSpilled = true;
    std::size_t bodyStart = 0;
    if (FindCGIHeaderEnd(Output, bodyStart) == std::string::npos) {
        Output.clear();
        Output.shrink_to_fit();
        return;
    }
    FFile = CreateUnlinkedTempFile();
    if (FFile < 0) return Fail("output could not be kept: " + std::string(std::strerror(errno)));
    std::string body = Output.substr(bodyStart);
    Output.resize(bodyStart);
    Output.shrink_to_fit();
    TakeOutput(body);
}

void TFastCGIResponse::Fail(std::string reason) {
    FState = TState::Malformed;
    Error = std::move(reason);
}

TFastCGIResponse::TState TFastCGIResponse::Feed(const char* data, std::size_t size) {
    if (size > 0) FAnyReceived = true;
    if (FState == TState::Ended) {
        if (size > 0) FTrailing = true;
        return FState;
    }
    if (FState != TState::Reading) return FState;
    FReader.Feed(data, size);
    while (FState == TState::Reading) {
        const auto status = FReader.Next(FRecord);
        if (status == fastcgi::TRecordReader::TStatus::NeedMore) break;
        if (status == fastcgi::TRecordReader::TStatus::Malformed) {
            Fail(FReader.Error());
            break;
        }
        Take(FRecord);
    }
    if (FState == TState::Ended && FReader.Pending() > 0) FTrailing = true;
    return FState;
}

TFastCGIResponse::TState TFastCGIResponse::Close() {
    if (FState != TState::Reading) return FState;
    if (FReader.Pending() > 0)
        Fail("truncated record at the end of the stream");
    else
        Fail("connection closed before the end of the request");
    return FState;
}

void TFastCGIResponse::Take(fastcgi::TRecord& record) {
    if (record.RequestId == 0) {
        // Management answers belong to no request; a responder may send them
        // unasked (an unknown-type reply to a record it did not know).
        if (record.Type == fastcgi::GetValuesResult || record.Type == fastcgi::UnknownType) return;
        return Fail("record of type " + std::to_string(record.Type) + " for no request");
    }
    if (record.RequestId != FRequestId)
        return Fail("record for request " + std::to_string(record.RequestId) + ", not " +
                    std::to_string(FRequestId));
    switch (record.Type) {
        case fastcgi::Stdout:
            FOutputBytes += record.Content.size();
            if (FOutputBytes > FOutputMax) {
                FOverBound = true;
                return Fail("it wrote more than " + std::to_string(FOutputMax) +
                            " bytes, the most one answer may hold");
            }
            return TakeOutput(record.Content);
        case fastcgi::Stderr:
            return TakeError(record.Content);
        case fastcgi::EndRequest:
            if (!fastcgi::DecodeEndRequest(record.Content, End))
                return Fail("end-request record of " + std::to_string(record.Content.size()) +
                            " bytes");
            FlushErrorLine();
            FState = TState::Ended;
            if (FFile >= 0) {
                OutputFile = std::make_unique<TFileStream>(FFile, FFileSize, std::move(FCharge));
                FFile = -1;
            }
            return;
        default:
            return Fail("record of type " + std::to_string(record.Type) +
                        ", which a responder does not send");
    }
}

void TFastCGIResponse::TakeError(const std::string& bytes) {
    for (char c : bytes) {
        if (FErrorCut) return;
        if (++FErrorBytes > FMaxErrorBytes) {
            FlushErrorLine();
            ErrorLines.push_back("(standard error cut after " + std::to_string(FMaxErrorBytes) +
                                 " bytes)");
            FErrorCut = true;
            return;
        }
        if (c == '\n') {
            FlushErrorLine();
            continue;
        }
        FErrorLine.push_back(c);
    }
}

void TFastCGIResponse::FlushErrorLine() {
    if (!FErrorLine.empty() && FErrorLine.back() == '\r') FErrorLine.pop_back();
    if (!FErrorLine.empty()) ErrorLines.push_back(std::move(FErrorLine));
    FErrorLine.clear();
}
