#include "upload/upload_module.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    const char* name;
    std::string source;
    std::vector<std::string> headers;
    std::string data;
    std::string rest;
};

const std::string kDelimiter = "--XyZ";

TEST(SplitNextPart, CutsOnePartAndLeavesTheBodyAtTheNextDelimiter) {
    const std::string closing = "--XyZ--\r\n";
    const SplitCase kCases[] = {
        {"field then closing",
         "--XyZ\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nabc\r\n" + closing,
         {"Content-Disposition=form-data; name=\"title\""},
         "abc",
         closing},
        {"file then next part",
         "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n"
         "Content-Type: text/plain\r\n\r\nline one\r\nline two\r\n\r\n--XyZ\r\nnext\r\n" +
             closing,
         {"Content-Disposition=form-data; name=\"f\"; filename=\"a.txt\"",
          "Content-Type=text/plain"},
         "line one\r\nline two\r\n",
         "--XyZ\r\nnext\r\n" + closing},
        {"names and values trimmed, colonless line kept, LF lines",
         "--XyZ\r\n  X-A :  v: w  \nplain line\r\n\r\nd\r\n" + closing,
         {"X-A=v: w", "plain line"},
         "d",
         closing},
        {"data holding CR LF and dashes",
         "--XyZ\r\nA: b\r\n\r\n\r\n--X\r\n-\r\n" + closing,
         {"A=b"},
         "\r\n--X\r\n-",
         closing},
        {"empty data", "--XyZ\r\nA: b\r\n\r\n\r\n" + closing, {"A=b"}, "", closing},
        {"part without blank line loses four bytes",
         "--XyZ\r\nabcdefg\r\n" + closing,
         {},
         "efg",
         closing},
        {"not beginning with the delimiter", "x--XyZ\r\nA: b\r\n\r\nd\r\n" + closing, {}, "", ""},
        {"closing delimiter first", closing + "--XyZ\r\nA: b\r\n\r\nd\r\n" + closing, {}, "", ""},
        {"no closing delimiter",
         "--XyZ\r\nA: b\r\n\r\nd\r\n--XyZ\r\nA: c\r\n\r\ne\r\n",
         {},
         "",
         ""},
        {"empty source", "", {}, "", ""},
    };
    for (const SplitCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> headers{"stale"};
        std::string_view data = "stale";
        std::string_view rest = "stale";
        upload::SplitNextPart(kDelimiter, c.source, headers, data, rest);
        EXPECT_EQ(headers, c.headers);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(rest, c.rest);
    }
}

TEST(SplitNextPart, SharedMemoGivesTheSameSplitsAsFreshCalls) {
    std::string body;
    for (int i = 0; i < 50; ++i) body += "--XyZ\r\nN: " + std::to_string(i) + "\r\n\r\nv\r\n";
    body += "--XyZ--\r\n";
    // Parts after the first closing line are never reached, with or without the memo.
    body += "--XyZ\r\nN: late\r\n\r\nw\r\n--XyZ--\r\n";

    upload::TSplitMemo memo;
    std::string_view withMemo = body;
    std::string_view without = body;
    int parts = 0;
    while (!withMemo.empty()) {
        std::vector<std::string> headersA, headersB;
        std::string_view dataA, dataB, restA, restB;
        upload::SplitNextPart(kDelimiter, withMemo, headersA, dataA, restA, &memo);
        upload::SplitNextPart(kDelimiter, without, headersB, dataB, restB);
        ASSERT_EQ(headersA, headersB);
        ASSERT_EQ(dataA, dataB);
        ASSERT_EQ(restA, restB);
        withMemo = restA;
        without = restB;
        ++parts;
    }
    EXPECT_EQ(parts, 51);
}

TEST(LastPathComponent, KeepsTheTextAfterTheLastSlashBackSlashOrColon) {
    const std::pair<std::string, std::string> kCases[] = {
        {"a.txt", "a.txt"}, {"C:\\docs\\a.txt", "a.txt"},
        {"../../x", "x"},   {"a/b\\c:d", "d"},
        {"dir/", ""},       {"..", ".."},
    };
    for (const auto& [name, last] : kCases)
        EXPECT_EQ(upload::LastPathComponent(name), last) << name;
}

}  // namespace
