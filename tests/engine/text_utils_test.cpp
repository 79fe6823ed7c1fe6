#include "engine/text_utils.h"

#include <gtest/gtest.h>

TEST(TakeToken, CutsAtTheFirstDelimiter) {
    struct Case {
        const char* name;
        std::string text;
        std::string delimiter;
        bool remove;
        std::string result;
        std::string rest;
    };
    const Case kCases[] = {
        {"first piece", "a;b;c", ";", true, "a", "b;c"},
        {"no delimiter", "abc", ";", true, "abc", ""},
        {"keep text", "a;b;c", ";", false, "a", "a;b;c"},
        {"no delimiter, keep text", "abc", ";", false, "abc", "abc"},
        {"delimiter of several bytes", "a://b://c", "://", true, "a", "b://c"},
        {"delimiter first", ";x", ";", true, "", "x"},
        {"delimiter compared exactly", "aXbxc", "x", true, "aXb", "c"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        EXPECT_EQ(TakeToken(text, c.delimiter, c.remove), c.result);
        EXPECT_EQ(text, c.rest);
    }
}

TEST(FindLast, FindsTheLastOccurrenceAtOrBeforeStartIgnoringCase) {
    struct Case {
        const char* name;
        std::string sub, text;
        long start;
        std::size_t result;
    };
    const Case kCases[] = {
        {"space in request line", " ", "GET / HTTP/1.1", -1, 6},
        {"absent", "/", "abc", -1, 0},
        {"letter case ignored", "http", "GET / HTTP/1.1", -1, 7},
        {"start limits the search", "/", "/a/b/c", 4, 3},
        {"start at the match", "/", "/a/b/c", 3, 3},
        {"start beyond the end", "/", "/a/", 99, 3},
        {"sub longer than text", "abcd", "abc", -1, 0},
        {"sub at the very end", "bc", "abc", -1, 2},
        {"empty text", "/", "", -1, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindLast(c.sub, c.text, c.start), c.result);
    }
}

TEST(PercentDecode, DecodesEscapesAndDropsMalformedOnes) {
    struct Case {
        const char* name;
        std::string text, result;
    };
    const Case kCases[] = {
        {"blank", "a%20b", "a b"},
        {"plus stays", "a+b", "a+b"},
        {"not hexadecimal", "%zz1", "1"},
        {"zero byte dropped", "%00x", "x"},
        {"percent at the end", "50%", "50"},
        {"one digit at the end", "%4", "\x04"},
        {"half hexadecimal", "%4zq", "q"},
        {"either letter case", "%2f%2F", "//"},
        {"high byte", "%FF%c3%a4", "\xff\xc3\xa4"},
        {"no escapes", "plain/path", "plain/path"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PercentDecode(c.text), c.result);
    }
}
