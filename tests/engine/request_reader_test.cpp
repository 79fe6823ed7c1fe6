#include "engine/request_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/exceptions.h"
#include "engine/byte_source.h"

namespace {

// A record in one line, the fields a dispatcher reads, or "!" and the class of
// the failure that ended the reading.
std::string Outcome(std::vector<std::string> pieces) {
    TIdMemorySource source(std::move(pieces));
    TIdByteReader input(source);
    TIdRequestReader reader(input);
    try {
        const TIdRequestHead head = reader.ReadRequestHead();
        TIdHTTPRequestInfo r;
        reader.ReadRequest(head, r);
        std::string params = r.ParamList.Text();
        for (std::size_t at; (at = params.find("\r\n")) != std::string::npos;)
            params.replace(at, 2, ",");
        std::string text = r.RequestMethod + " path=" + r.RequestPath + " query=" + r.QueryText +
                           " version=" + r.ProtocolVersion + " host=" + r.Host +
                           " form=" + r.FormText + " raw=" + r.RawParamText + " params=" + params;
        if (r.HasCredentials) text += " user=" + r.CredentialUser + ":" + r.CredentialPassword;
        return text;
    } catch (const Exception& e) {
        return std::string("!") + e.ClassName();
    }
}

struct RequestCase {
    const char* name;
    std::string bytes;
    std::string outcome;
};

const std::string kLongLine(16384, 'a');
// "GET /" and " HTTP/1.0" around it make a request line of exactly 16384 bytes.
const std::string kLongestPath = kLongLine.substr(14);

const RequestCase kRequests[] = {
    {"query decoded into parameters", "GET /a?x=1&y=a+b%2Bc HTTP/1.0\r\nHost: here\r\n\r\n",
     "GET path=/a query=x=1&y=a+b%2Bc version=HTTP/1.0 host=here form= raw=x=1&y=a+b%2Bc "
     "params=x=1,y=a b+c,"},
    {"urlencoded body and query",
     "POST /f?q=2 HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
     "Content-Length: 3\r\n\r\np=1",
     "POST path=/f query=q=2 version=HTTP/1.0 host= form=p=1 raw=p=1&q=2 params=p=1,q=2,"},
    {"a charset after the form type decodes only the query",
     "POST /f?q=2 HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded; charset=utf-8\r\n"
     "Content-Length: 3\r\n\r\np=1",
     "POST path=/f query=q=2 version=HTTP/1.0 host= form=p=1 raw=p=1&q=2 params=q=2,"},
    {"length 0 reads nothing", "POST /p HTTP/1.0\r\nContent-Length: 0\r\n\r\nleft",
     "POST path=/p query= version=HTTP/1.0 host= form= raw= params="},
    {"POST without length reads until the close", "POST /p HTTP/1.0\r\n\r\nall of it",
     "POST path=/p query= version=HTTP/1.0 host= form=all of it raw=all of it params="},
    {"GET without length reads no body", "GET /p HTTP/1.0\r\n\r\nnext",
     "GET path=/p query= version=HTTP/1.0 host= form= raw= params="},
    {"target cut at the first and last blank, decoded", "get /a%20b/c%41 d HTTP/1.1\r\n\r\n",
     "GET path=/a b/cA d query= version=HTTP/1.1 host= form= raw= params="},
    {"one blank gives the version", "GET /\r\n\r\n",
     "GET path= query= version=/ host= form= raw= params="},
    {"absolute target names the host", "GET http://example.org:81/p/q HTTP/1.1\r\n\r\n",
     "GET path=/p/q query= version=HTTP/1.1 host=example.org form= raw= params="},
    {"asterisk", "HEAD * HTTP/1.1\r\n\r\n",
     "HEAD path=* query= version=HTTP/1.1 host= form= raw= params="},
    {"credentials split at the first colon",
     "GET / HTTP/1.0\r\nAuthorization: basic dTpwOng=\r\n\r\n",
     "GET path=/ query= version=HTTP/1.0 host= form= raw= params= user=u:p:x"},
    {"line of the longest length", "GET /" + kLongestPath + " HTTP/1.0\r\n\r\n",
     "GET path=/" + kLongestPath + " query= version=HTTP/1.0 host= form= raw= params="},
    {"line without a blank", "GET\r\n\r\n", "!EIdHTTPErrorParsingCommand"},
    {"empty request line", "\r\nGET / HTTP/1.0\r\n\r\n", "!EIdHTTPErrorParsingCommand"},
    {"request line over the limit", "GET /" + kLongLine + " HTTP/1.0\r\n\r\n",
     "!EIdReadLnMaxLineLengthExceeded"},
    {"header line over the limit", "GET / HTTP/1.0\r\nX: " + kLongLine + "\r\n\r\n",
     "!EIdReadLnMaxLineLengthExceeded"},
    {"another authorization scheme", "GET / HTTP/1.0\r\nAuthorization: Digest abc\r\n\r\n",
     "!EIdHTTPUnsupportedAuthorisationScheme"},
    {"uneven Base64 credentials", "GET / HTTP/1.0\r\nAuthorization: Basic YWJ\r\n\r\n",
     "!EIdException"},
    {"numeric expiry beyond one day", "GET / HTTP/1.0\r\nExpires: 86400\r\n\r\n", "!EConvertError"},
    {"closed before the header ended", "GET / HTTP/1.0\r\nHost: x\r\n", "!EIdConnClosedGracefully"},
    {"body shorter than its length", "POST / HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc",
     "!EIdConnClosedGracefully"},
    {"nothing at all", "", "!EIdConnClosedGracefully"},
};

}  // namespace

TEST(RequestReader, TableOfRequestsGivesTheirRecordOrFailure) {
    for (const auto& c : kRequests) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Outcome({c.bytes}), c.outcome);
    }
}

TEST(RequestReader, EveryRequestReadsTheSameSplitAtEveryByte) {
    for (const auto& c : kRequests) {
        SCOPED_TRACE(c.name);
        // The longest lines are cut at a stride: every byte of them reads alike.
        const std::size_t step = c.bytes.size() > 4096 ? 61 : 1;
        for (std::size_t cut = 1; cut < c.bytes.size(); cut += step) {
            const std::string outcome = Outcome({c.bytes.substr(0, cut), c.bytes.substr(cut)});
            if (outcome != c.outcome) {
                ADD_FAILURE() << "cut at " << cut << ": " << outcome;
                break;
            }
        }
        // And one byte per read.
        std::vector<std::string> bytes;
        for (char b : c.bytes) bytes.emplace_back(1, b);
        EXPECT_EQ(Outcome(bytes), c.outcome);
    }
}

TEST(RequestReader, LongestLineIsAcceptedWhenItsCrAndLfArriveApart) {
    const std::string line = "X: " + std::string(16384 - 3, 'v');
    for (std::vector<std::string> pieces :
         {std::vector<std::string>{"GET / HTTP/1.0\r\n" + line, "\r", "\n\r\n"},
          std::vector<std::string>{"GET / HTTP/1.0\r\n" + line + "\r", "\n\r\n"}}) {
        TIdMemorySource source(pieces);
        TIdByteReader input(source);
        TIdRequestReader reader(input);
        const TIdRequestHead head = reader.ReadRequestHead();
        TIdHTTPRequestInfo request;
        reader.ReadRequest(head, request);
        EXPECT_EQ(request.HeaderLines.ValueOf("X").size(), 16384u - 3);
    }
}

TEST(RequestReader, SkippedHeaderLeavesTheNextRequestWhole) {
    TIdMemorySource source(
        "PUT /x HTTP/1.1\r\nHost: a\r\nX-Y: b c\r\n\r\nGET /next HTTP/1.1\r\n\r\n");
    TIdByteReader input(source);
    TIdRequestReader reader(input);
    EXPECT_EQ(reader.ReadRequestHead().Method, "PUT");
    reader.SkipHeader();
    const TIdRequestHead next = reader.ReadRequestHead();
    EXPECT_EQ(next.Method, "GET");
    EXPECT_EQ(next.Target, "/next");
}

TEST(RequestReader, SuppliedBodyStreamKeepsTheBodyAndLeavesTheFormTextEmpty) {
    TIdMemorySource source("POST /p HTTP/1.0\r\nContent-Length: 4\r\n\r\nbody");
    TIdByteReader input(source);
    TIdRequestReader reader(input);
    reader.MakeBodyStream = [](std::unique_ptr<TStream>& stream) {
        stream = std::make_unique<TMemoryStream>();
    };
    TIdHTTPRequestInfo request;
    reader.ReadRequest(reader.ReadRequestHead(), request);
    auto* memory = dynamic_cast<TMemoryStream*>(request.BodyStream.get());
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->Data(), "body");
    EXPECT_EQ(request.FormText, "");
}

TEST(ByteSource, DeadlineAlreadyPastAndAStalledPeerRaiseTheTimeOut) {
    TIdMemorySource late("GET / HTTP/1.0\r\n\r\n");
    late.SetReadDeadline(1);
    TIdByteReader lateInput(late);
    EXPECT_THROW(lateInput.ReadLine(), EIdReadTimeout);

    TIdMemorySource stalled("GET / HTTP/1.0\r\nHost");
    stalled.StallAtEnd = true;
    TIdByteReader input(stalled);
    EXPECT_EQ(input.ReadLine(), "GET / HTTP/1.0");
    EXPECT_THROW(input.ReadLine(), EIdReadTimeout);
}
