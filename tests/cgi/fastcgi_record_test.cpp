#include "cgi/fastcgi_record.h"

#include <gtest/gtest.h>

#include "cgi/fastcgi_response.h"

namespace {

using fastcgi::AppendRecord;

std::string Record(uint8_t type, uint16_t id, std::string_view content, uint8_t padding = 0) {
    std::string out;
    out.push_back(1);
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(id >> 8));
    out.push_back(static_cast<char>(id & 0xff));
    out.push_back(static_cast<char>(content.size() >> 8));
    out.push_back(static_cast<char>(content.size() & 0xff));
    out.push_back(static_cast<char>(padding));
    out.push_back(0);
    out.append(content);
    out.append(padding, 'p');
    return out;
}

std::string End(uint32_t appStatus = 0, uint8_t protocolStatus = 0) {
    const char body[8] = {static_cast<char>(appStatus >> 24),
                          static_cast<char>(appStatus >> 16),
                          static_cast<char>(appStatus >> 8),
                          static_cast<char>(appStatus),
                          static_cast<char>(protocolStatus),
                          0,
                          0,
                          0};
    return Record(fastcgi::EndRequest, 1, std::string_view(body, 8));
}

struct TResponseCase {
    const char* name;
    std::string stream;
    TFastCGIResponse::TState state;  // after the whole stream and its close
    std::string output;
    std::vector<std::string> errors;
    std::string error;  // the reason, for a malformed stream
};

}  // namespace

TEST(FastCGIRecord, WrittenRecordsArePaddedAndReadBack) {
    std::string out;
    fastcgi::AppendBeginRequest(out, 1, true);
    AppendRecord(out, fastcgi::Params, 1, "abc");
    fastcgi::AppendStream(out, fastcgi::Stdin, 1, std::string(70000, 'x'));
    EXPECT_EQ(out.substr(0, 16),
              Record(fastcgi::BeginRequest, 1, std::string("\0\1\1\0\0\0\0\0", 8)));
    EXPECT_EQ(out.size() % 8, 0u);

    fastcgi::TRecordReader reader;
    reader.Feed(out);
    fastcgi::TRecord record;
    std::vector<std::pair<int, std::size_t>> seen;
    while (reader.Next(record) == fastcgi::TRecordReader::TStatus::Record)
        seen.emplace_back(record.Type, record.Content.size());
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::size_t>>{
                        {1, 8}, {4, 3}, {5, 65528}, {5, 70000 - 65528}, {5, 0}}));
    EXPECT_EQ(reader.Pending(), 0u);
}

TEST(FastCGIRecord, NameValuePairsUseLongLengthsFrom128Bytes) {
    const std::string longValue(200, 'v');
    const std::string encoded =
        fastcgi::EncodeParams({"A=1", "EMPTY=", "B=x=y", "LONG=" + longValue});
    EXPECT_EQ(encoded.substr(0, 4), std::string("\1\1A1", 4));
    std::vector<std::pair<std::string, std::string>> pairs;
    ASSERT_TRUE(fastcgi::DecodeNameValues(encoded, pairs));
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                         {"A", "1"}, {"EMPTY", ""}, {"B", "x=y"}, {"LONG", longValue}}));
    EXPECT_NE(encoded.find(std::string("\x04\x80\x00\x00\xc8", 5)), std::string::npos);

    // The lengths around the switch to four bytes, in names and in values.
    for (const std::size_t length : {127u, 128u, 129u}) {
        SCOPED_TRACE(length);
        const std::string text(length, 'n');
        const std::string both = fastcgi::EncodeParams({text + "=" + text});
        const std::size_t lengthBytes = length < 128 ? 1 : 4;
        EXPECT_EQ(both.size(), 2 * lengthBytes + 2 * length);
        std::vector<std::pair<std::string, std::string>> decoded;
        ASSERT_TRUE(fastcgi::DecodeNameValues(both, decoded));
        EXPECT_EQ(decoded, (std::vector<std::pair<std::string, std::string>>{{text, text}}));
    }

    // Any cut inside the last pair, its long lengths included, runs past the end.
    const std::size_t lastPair = encoded.size() - (1 + 4 + 4 + 200);
    for (std::size_t cut = lastPair + 1; cut < encoded.size(); ++cut) {
        std::vector<std::pair<std::string, std::string>> partial;
        EXPECT_FALSE(fastcgi::DecodeNameValues(std::string_view(encoded).substr(0, cut), partial))
            << cut;
    }
}

TEST(FastCGIResponse, StreamsOfRecordsGiveTheirAnswerOrAReason) {
    const TResponseCase kCases[] = {
        {"output, errors and end",
         Record(6, 1, "Status: 200\r\n\r\n") + Record(7, 1, "warn one\nwarn") +
             Record(7, 1, " two\r\n") + Record(6, 1, "body", 4) + Record(6, 1, "") + End(),
         TFastCGIResponse::TState::Ended,
         "Status: 200\r\n\r\nbody",
         {"warn one", "warn two"},
         ""},
        {"management record passed over",
         Record(11, 0, std::string(8, '\0')) + End(),
         TFastCGIResponse::TState::Ended,
         "",
         {},
         ""},
        {"error line without end",
         Record(7, 1, "last") + End(),
         TFastCGIResponse::TState::Ended,
         "",
         {"last"},
         ""},
        {"version 2",
         std::string("\2\6\0\1\0\0\0\0", 8),
         TFastCGIResponse::TState::Malformed,
         "",
         {},
         "record of protocol version 2"},
        {"type 0",
         std::string("\1\0\0\1\0\0\0\0", 8),
         TFastCGIResponse::TState::Malformed,
         "",
         {},
         "record of unknown type 0"},
        {"type 200",
         std::string("\1\310\0\1\0\0\0\0", 8),
         TFastCGIResponse::TState::Malformed,
         "",
         {},
         "record of unknown type 200"},
        {"another request",
         Record(6, 2, "x"),
         TFastCGIResponse::TState::Malformed,
         "",
         {},
         "record for request 2, not 1"},
        {"request record sent back",
         Record(5, 1, "x"),
         TFastCGIResponse::TState::Malformed,
         "",
         {},
         "record of type 5, which a responder does not send"},
        {"stream record for no request",
         Record(6, 0, "x"),
         TFastCGIResponse::TState::Malformed,
         "",
         {},
         "record of type 6 for no request"},
        {"short end",
         Record(3, 1, "1234"),
         TFastCGIResponse::TState::Malformed,
         "",
         {},
         "end-request record of 4 bytes"},
        {"truncated header",
         Record(6, 1, "abc").substr(0, 5),
         TFastCGIResponse::TState::Malformed,
         "",
         {},
         "truncated record at the end of the stream"},
        {"truncated content",
         Record(6, 1, "abcdef").substr(0, 11),
         TFastCGIResponse::TState::Malformed,
         "",
         {},
         "truncated record at the end of the stream"},
        {"truncated padding",
         Record(6, 1, "abc", 5).substr(0, 13),
         TFastCGIResponse::TState::Malformed,
         "",
         {},
         "truncated record at the end of the stream"},
        {"closed before end",
         Record(6, 1, "abc"),
         TFastCGIResponse::TState::Malformed,
         "abc",
         {},
         "connection closed before the end of the request"},
        {"nothing",
         "",
         TFastCGIResponse::TState::Malformed,
         "",
         {},
         "connection closed before the end of the request"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Whole, then split at every offset: the pieces must not matter.
        for (std::size_t split = 0; split <= c.stream.size(); ++split) {
            TFastCGIResponse response(1, 1000);
            response.Feed(c.stream.data(), split);
            response.Feed(c.stream.data() + split, c.stream.size() - split);
            response.Close();
            ASSERT_EQ(response.State(), c.state) << "split at " << split;
            if (c.state == TFastCGIResponse::TState::Ended) {
                EXPECT_EQ(response.Output, c.output);
                EXPECT_EQ(response.ErrorLines, c.errors);
            }
            EXPECT_EQ(response.Error, c.error);
        }
    }
}

TEST(FastCGIResponse, EndStatusIsKeptAndBytesAfterItAreNoticed) {
    TFastCGIResponse response(1, 1000);
    const std::string stream = End(0x01020304, fastcgi::Overloaded) + Record(6, 1, "late");
    EXPECT_EQ(response.Feed(stream.data(), stream.size()), TFastCGIResponse::TState::Ended);
    EXPECT_EQ(response.End.AppStatus, 0x01020304u);
    EXPECT_EQ(response.End.ProtocolStatus, fastcgi::Overloaded);
    EXPECT_TRUE(response.TrailingBytes());
}

TEST(FastCGIResponse, StandardErrorIsCutAtItsBound) {
    TFastCGIResponse response(1, 10);
    const std::string stream = Record(7, 1, "12345\n1234567890\n") + End();
    response.Feed(stream.data(), stream.size());
    EXPECT_EQ(response.ErrorLines,
              (std::vector<std::string>{"12345", "1234", "(standard error cut after 10 bytes)"}));
}

TEST(FastCGIResponse, OutputPastTheMemoryBoundGoesOnInAFile) {
    const std::string head = "Content-Type: text/plain\r\n\r\n";
    std::string body;
    for (int i = 0; i < 5000; ++i) body += static_cast<char>('a' + i % 26);
    // Split over several records, the bound falling inside the second.
    const std::string stream = Record(6, 1, head + body.substr(0, 10)) +
                               Record(6, 1, body.substr(10, 3000)) +
                               Record(6, 1, body.substr(3010)) + End();
    TFastCGIResponse response(1, 1000, 1024);
    ASSERT_EQ(response.Feed(stream.data(), stream.size()), TFastCGIResponse::TState::Ended);
    EXPECT_EQ(response.Output, head);
    ASSERT_NE(response.OutputFile, nullptr);
    ASSERT_EQ(response.OutputFile->Size(), static_cast<int64_t>(body.size()));
    std::string kept(body.size(), '\0');
    EXPECT_EQ(response.OutputFile->Read(kept.data(), kept.size()), body.size());
    EXPECT_EQ(kept, body);

    // A header block that alone outgrows the bound is no header block: nothing is kept.
    TFastCGIResponse headless(1, 1000, 16);
    const std::string noHead = Record(6, 1, std::string(100, 'h')) + Record(6, 1, head) + End();
    ASSERT_EQ(headless.Feed(noHead.data(), noHead.size()), TFastCGIResponse::TState::Ended);
    EXPECT_EQ(headless.Output, "");
    EXPECT_EQ(headless.OutputFile, nullptr);
}
