#include "engine/request_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/base/exceptions.h"
#include "engine/byte_source.h"

namespace {

// A record in one line, the fields a dispatcher reads, or "!" and the status
// that refuses the request (or the class of the failure that ended the reading).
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
        if (r.ContentLengthPresent) text += " length=" + std::to_string(r.ContentLength());
        if (r.HasCredentials) text += " user=" + r.CredentialUser + ":" + r.CredentialPassword;
        return text;
    } catch (const EIdHTTPRequestRejected& e) {
        return "!" + std::to_string(e.StatusCode);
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
const std::string kPlainGet = "GET path=/ query= version=HTTP/1.0 host= form= raw= params=";

const RequestCase kRequests[] = {
    {"query decoded into parameters", "GET /a?x=1&y=a+b%2Bc HTTP/1.0\r\nHost: here\r\n\r\n",
     "GET path=/a query=x=1&y=a+b%2Bc version=HTTP/1.0 host=here form= raw=x=1&y=a+b%2Bc "
     "params=x=1,y=a b+c,"},
    {"urlencoded body and query",
     "POST /f?q=2 HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
     "Content-Length: 3\r\n\r\np=1",
     "POST path=/f query=q=2 version=HTTP/1.0 host= form=p=1 raw=p=1&q=2 params=p=1,q=2, "
     "length=3"},
    {"a charset after the form type decodes only the query",
     "POST /f?q=2 HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded; charset=utf-8\r\n"
     "Content-Length: 3\r\n\r\np=1",
     "POST path=/f query=q=2 version=HTTP/1.0 host= form=p=1 raw=p=1&q=2 params=q=2, length=3"},
    {"length 0 reads nothing", "POST /p HTTP/1.0\r\nContent-Length: 0\r\n\r\nleft",
     "POST path=/p query= version=HTTP/1.0 host= form= raw= params= length=0"},
    {"one length repeated",
     "POST /p HTTP/1.1\r\nContent-Length: 2, 2\r\nContent-Length: 2\r\n\r\nab",
     "POST path=/p query= version=HTTP/1.1 host= form=ab raw=ab params= length=2"},
    {"GET without length reads no body", "GET /p HTTP/1.0\r\n\r\nnext",
     "GET path=/p query= version=HTTP/1.0 host= form= raw= params="},
    {"chunks decoded, extensions and trailers dropped",
     "POST /c HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n3;x=y\r\nabc\r\nA\r\n0123456789\r\n"
     "0\r\nTrailer: 1\r\n\r\n",
     "POST path=/c query= version=HTTP/1.1 host= form=abc0123456789 raw=abc0123456789 params= "
     "length=13"},
    {"target cut at the first and last blank, decoded", "get /a%20b/c%41 d HTTP/1.1\r\n\r\n",
     "GET path=/a b/cA d query= version=HTTP/1.1 host= form= raw= params="},
    {"absolute target names the host", "GET http://example.org:81/p/q HTTP/1.1\r\n\r\n",
     "GET path=/p/q query= version=HTTP/1.1 host=example.org form= raw= params="},
    {"asterisk", "HEAD * HTTP/1.1\r\n\r\n",
     "HEAD path=* query= version=HTTP/1.1 host= form= raw= params="},
    {"credentials split at the first colon",
     "GET / HTTP/1.0\r\nAuthorization: basic dTpwOng=\r\n\r\n", kPlainGet + " user=u:p:x"},
    {"another authorization scheme is no credentials",
     "GET / HTTP/1.0\r\nAuthorization: Digest abc\r\n\r\n", kPlainGet},
    {"uneven Base64 credentials are none", "GET / HTTP/1.0\r\nAuthorization: Basic YWJ\r\n\r\n",
     kPlainGet},
    {"line of the longest length", "GET /" + kLongestPath + " HTTP/1.0\r\n\r\n",
     "GET path=/" + kLongestPath + " query= version=HTTP/1.0 host= form= raw= params="},
    {"line without a blank", "GET\r\n\r\n", "!400"},
    {"empty request line", "\r\nGET / HTTP/1.0\r\n\r\n", "!400"},
    {"one blank only", "GET /\r\n\r\n", "!400"},
    {"another version text", "GET / HTTX/1.0\r\n\r\n", "!400"},
    {"version without its minor number", "GET / HTTP/1\r\n\r\n", "!400"},
    {"empty method", " / HTTP/1.0\r\n\r\n", "!400"},
    {"empty target", "GET  HTTP/1.0\r\n\r\n", "!400"},
    {"request line over the limit", "GET /" + kLongLine + " HTTP/1.0\r\n\r\n", "!414"},
    {"header line over the limit", "GET / HTTP/1.0\r\nX: " + kLongLine + "\r\n\r\n", "!431"},
    {"numeric expiry beyond one day", "GET / HTTP/1.0\r\nExpires: 86400\r\n\r\n", "!400"},
    {"length that is not a number", "POST / HTTP/1.0\r\nContent-Length: 1e3\r\n\r\n", "!400"},
    {"negative length", "POST / HTTP/1.0\r\nContent-Length: -1\r\n\r\n", "!400"},
    {"length with a plus sign", "POST / HTTP/1.0\r\nContent-Length: +5\r\n\r\nabcde", "!400"},
    {"hexadecimal length", "POST / HTTP/1.0\r\nContent-Length: 0x5\r\n\r\nabcde", "!400"},
    {"two length lines 0 and 5",
     "POST / HTTP/1.0\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\nabcde", "!400"},
    {"chunks beside a length of 0",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 0\r\n\r\n0\r\n\r\n", "!400"},
    {"upper- and lower-case hexadecimal chunk sizes",
     "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nb\r\nabcdefghijk\r\nB\r\n"
     "abcdefghijk\r\n0\r\n\r\n",
     "POST path=/c query= version=HTTP/1.1 host= form=abcdefghijkabcdefghijk "
     "raw=abcdefghijkabcdefghijk params= length=22"},
    {"chunk lines ended by LF alone",
     "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\nabc\n1\r\nd\n0\n\n",
     "POST path=/c query= version=HTTP/1.1 host= form=abcd raw=abcd params= length=4"},
    {"blanks around a chunk size",
     "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n 2 \r\nab\r\n1\t;x\r\nc\r\n0\r\n\r\n",
     "POST path=/c query= version=HTTP/1.1 host= form=abc raw=abc params= length=3"},
    {"chunk data followed by a CR alone",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\rb\n0\r\n\r\n", "!400"},
    {"sixteen digits of leading zeros",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0000000000000001\r\na\r\n0\r\n\r\n",
     "!400"},
    {"chunk size of 16 hexadecimal digits",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\nabc", "!400"},
    {"chunk size of 17 hexadecimal digits",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000001\r\nabc", "!400"},
    {"chunk sizes adding up past the bound",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\nFFFFFFFFFFFFFFF\r\nabc",
     "!413"},
    {"two different lengths", "POST / HTTP/1.0\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n",
     "!400"},
    {"length beside chunks",
     "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", "!400"},
    {"another transfer coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "!501"},
    {"another transfer coding on a second line",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n0\r\n\r\n",
     "!501"},
    {"POST with neither length nor chunks", "POST /p HTTP/1.0\r\n\r\nall of it", "!411"},
    {"chunk size that is not hexadecimal",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "!400"},
    {"chunk longer than its size",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", "!400"},
    {"closed inside a chunk", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc",
     "!EIdConnClosedGracefully"},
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

TEST(RequestReader, ContinueIsSentOnlyWhenABodyIsAboutToBeRead) {
    struct Case {
        const char* name;
        std::string bytes;
        int continues;
    };
    const Case cases[] = {
        {"length", "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nab", 1},
        {"chunks",
         "POST / HTTP/1.1\r\nExpect: 100-Continue\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         1},
        {"no body", "GET / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", 0},
        {"HTTP/1.0", "POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nab", 0},
        {"refused before the body", "POST / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIdMemorySource source(c.bytes);
        TIdByteReader input(source);
        TIdRequestReader reader(input);
        int continues = 0;
        reader.SendContinue = [&] { ++continues; };
        TIdHTTPRequestInfo request;
        try {
            reader.ReadRequest(reader.ReadRequestHead(), request);
        } catch (const EIdHTTPRequestRejected&) {
        }
        EXPECT_EQ(continues, c.continues);
    }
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

TEST(RequestReader, HeaderBlockBoundsCountItsLinesAndEachLinesCost) {
    struct Case {
        const char* name;
        std::size_t maxBytes, maxLines;
        int lines;
        bool fits;
    };
    // Each "X: y" line weighs its 4 bytes and HeaderLineCost.
    const std::size_t perLine = 4 + limits::HeaderLineCost;
    const Case cases[] = {
        {"lines up to the count", 1u << 20, 3, 3, true},
        {"one line past the count", 1u << 20, 3, 4, false},
        {"tiny lines up to the bytes", perLine * 10, 1000, 10, true},
        {"tiny lines past the bytes", perLine * 10, 1000, 11, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = "GET / HTTP/1.0\r\n";
        for (int i = 0; i < c.lines; ++i) bytes += "X: y\r\n";
        TIdMemorySource source(bytes + "\r\n");
        TIdByteReader input(source);
        input.MaxHeaderBlockSize = c.maxBytes;
        input.MaxHeaderLines = c.maxLines;
        TIdRequestReader reader(input);
        TIdHTTPRequestInfo request;
        try {
            reader.ReadRequest(reader.ReadRequestHead(), request);
            EXPECT_TRUE(c.fits);
        } catch (const EIdHTTPRequestRejected& e) {
            EXPECT_FALSE(c.fits);
            EXPECT_EQ(e.StatusCode, 431);
        }
    }
}

TEST(RequestReader, BodiesPastTheMemoryBoundGoToAFileAndPastTheFarBoundAreRefused) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string inMemory, inFile;
        int status;
    };
    const std::string twenty = "abcdefghijklmnopqrst";
    const Case cases[] = {
        {"at the memory bound",
         "POST / HTTP/1.0\r\nContent-Length: 16\r\n\r\n" + twenty.substr(0, 16),
         twenty.substr(0, 16), "", 0},
        {"past the memory bound", "POST / HTTP/1.0\r\nContent-Length: 20\r\n\r\n" + twenty, "",
         twenty, 0},
        {"chunks past the memory bound",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n14\r\n" + twenty + "\r\n0\r\n\r\n",
         "", twenty, 0},
        {"at the far bound",
         "POST / HTTP/1.0\r\nContent-Length: 32\r\n\r\n" + twenty + "012345678901", "",
         twenty + "012345678901", 0},
        {"announced past the far bound", "POST / HTTP/1.0\r\nContent-Length: 33\r\n\r\n", "", "",
         413},
        {"chunks growing past the far bound",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n14\r\n" + twenty + "\r\nD\r\n", "",
         "", 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIdMemorySource source(c.bytes);
        TIdByteReader input(source);
        TIdRequestReader reader(input);
        reader.BodyMemoryBound = 16;
        reader.MaxBodySize = 32;
        TIdHTTPRequestInfo request;
        try {
            reader.ReadRequest(reader.ReadRequestHead(), request);
        } catch (const EIdHTTPRequestRejected& e) {
            EXPECT_EQ(e.StatusCode, c.status);
            continue;
        }
        EXPECT_EQ(c.status, 0);
        EXPECT_EQ(request.FormText, c.inMemory);
        ASSERT_EQ(request.BodyFile != nullptr, !c.inFile.empty());
        if (!request.BodyFile) continue;
        std::string fromFile(c.inFile.size() + 1, '\0');
        fromFile.resize(request.BodyFile->Read(fromFile.data(), fromFile.size()));
        EXPECT_EQ(fromFile, c.inFile);
        EXPECT_EQ(request.ContentLength(), static_cast<int64_t>(c.inFile.size()));
    }
}

TEST(RequestReader, BodiesThatWouldPassTheSpoolBudgetAre413SayingSoAndTheirRoomComesBack) {
    struct Case {
        const char* name;
        std::string bytes;
        bool refused;
    };
    const std::string twenty = "abcdefghijklmnopqrst";
    const Case cases[] = {
        {"a body that fits beside the others",
         "POST / HTTP/1.0\r\nContent-Length: 20\r\n\r\n" + twenty, false},
        {"announced past what is left", "POST / HTTP/1.0\r\nContent-Length: 29\r\n\r\n", true},
        {"chunks growing past what is left",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n14\r\n" + twenty +
             "\r\n9\r\n123456789\r\n0\r\n\r\n",
         true},
        {"a body in memory needs no room",
         "POST / HTTP/1.0\r\nContent-Length: 16\r\n\r\n" + twenty.substr(0, 16), false},
    };
    auto budget = std::make_shared<TIdSpoolBudget>(48);
    TIdSpoolCharge others(budget);
    ASSERT_TRUE(others.Add(20));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIdMemorySource source(c.bytes);
        TIdByteReader input(source);
        TIdRequestReader reader(input);
        reader.BodyMemoryBound = 16;
        reader.SpoolBudget = budget;
        TIdHTTPRequestInfo request;
        try {
            reader.ReadRequest(reader.ReadRequestHead(), request);
            EXPECT_FALSE(c.refused);
        } catch (const EIdHTTPRequestRejected& e) {
            EXPECT_TRUE(c.refused);
            EXPECT_EQ(e.StatusCode, 413);
            EXPECT_TRUE(e.Shown);
            EXPECT_NE(std::string(e.what()).find("the server's temporary space is full"),
                      std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find(" of 48 bytes in use"), std::string::npos)
                << e.what();
        }
        if (request.BodyFile) {
            EXPECT_EQ(budget->InUse(), 40u);
        }
        request.BodyFile.reset();
        EXPECT_EQ(budget->InUse(), 20u);
    }
}

TEST(RequestReader, ManySmallChunksDecodeWholeInAnyReadsInMemoryAndInAFile) {
    // One-byte chunks past the pieces data is gathered in, with a few larger
    // ones between them, in reads of every kind of size.
    std::string body, chunks;
    for (std::size_t i = 0; i < 70000; ++i) {
        const std::size_t size = i % 5000 == 4999 ? 3000 : 1;
        std::string piece;
        for (std::size_t j = 0; j < size; ++j)
            piece.push_back(static_cast<char>('a' + (i + j) % 26));
        char line[16];
        std::snprintf(line, sizeof(line), i % 2 ? "%zx\r\n" : "%zX\n", size);
        chunks += line + piece + (i % 3 ? "\r\n" : "\n");
        body += piece;
    }
    const std::string bytes =
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks + "0\r\n\r\n";
    for (const std::size_t read :
         {std::size_t(1), std::size_t(7), std::size_t(4096), std::size_t(32768), bytes.size()}) {
        for (const int64_t memoryBound : {int64_t(16), limits::BodyMemoryBound}) {
            SCOPED_TRACE("reads of " + std::to_string(read) + ", memory bound " +
                         std::to_string(memoryBound));
            std::vector<std::string> pieces;
            for (std::size_t at = 0; at < bytes.size(); at += read)
                pieces.push_back(bytes.substr(at, read));
            TIdMemorySource source(std::move(pieces));
            TIdByteReader input(source);
            TIdRequestReader reader(input);
            reader.BodyMemoryBound = memoryBound;
            TIdHTTPRequestInfo request;
            reader.ReadRequest(reader.ReadRequestHead(), request);
            std::string decoded = request.FormText;
            if (request.BodyFile) {
                decoded.resize(body.size() + 1);
                decoded.resize(request.BodyFile->Read(decoded.data(), decoded.size()));
            }
            EXPECT_EQ(request.BodyFile != nullptr, memoryBound == 16);
            EXPECT_TRUE(decoded == body) << decoded.size() << " of " << body.size();
            EXPECT_EQ(request.ContentLength(), static_cast<int64_t>(body.size()));
        }
    }
}

TEST(RequestReader, BodyNotWantedIsLeftUnreadWithoutTheInterimAnswer) {
    TIdMemorySource source(
        "POST /p?q=1 HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\nbody");
    TIdByteReader input(source);
    TIdRequestReader reader(input);
    int continues = 0;
    reader.SendContinue = [&] { ++continues; };
    reader.BodyWanted = [](const TIdHTTPRequestInfo& request) {
        return request.RequestPath != "/p";
    };
    TIdHTTPRequestInfo request;
    reader.ReadRequest(reader.ReadRequestHead(), request);
    EXPECT_TRUE(request.BodyRefused);
    EXPECT_EQ(request.FormText, "");
    EXPECT_EQ(request.QueryText, "q=1");
    EXPECT_EQ(continues, 0);
    EXPECT_EQ(input.Buffered(), 4u);
}

TEST(RequestReader, StalledBodyRaisesTheTimeOutNamingTheBody) {
    TIdMemorySource source("POST / HTTP/1.0\r\nContent-Length: 9\r\n\r\nabc");
    source.StallAtEnd = true;
    TIdByteReader input(source);
    TIdRequestReader reader(input);
    reader.BodyIdleTimeOut = 250;
    TIdHTTPRequestInfo request;
    try {
        reader.ReadRequest(reader.ReadRequestHead(), request);
        FAIL() << "a stalled body was read";
    } catch (const EIdReadTimeout& e) {
        EXPECT_STREQ(e.what(), "Request body idle for 250 ms.");
    }
}
