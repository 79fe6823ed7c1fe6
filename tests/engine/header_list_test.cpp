#include "engine/header_list.h"

#include <gtest/gtest.h>

TEST(HeaderList, LookupIgnoresCaseAndJoinsContinuationLines) {
    TIdHeaderList list;
    list.SetText("Content-Type: text/plain\r\nX-A: one\r\n two\r\n\tthree\r\nHost: h\r\n");
    EXPECT_EQ(list.ValueOf("content-type"), "text/plain");
    EXPECT_EQ(list.ValueOf("X-A"), "one two three");
    EXPECT_EQ(list.NameAt(0), "CONTENT-TYPE");
    EXPECT_EQ(list.IndexOfHeader("HOST"), 4);
    EXPECT_EQ(list.ValueOf("Missing"), "");
    EXPECT_EQ(list.ValueAt(-1), "");
    EXPECT_EQ(list.ValueAt(99), "");

    list.UnfoldContinuations = false;
    EXPECT_EQ(list.ValueOf("X-A"), "one");
    list.CaseSensitiveNames = true;
    EXPECT_EQ(list.NameAt(0), "Content-Type");
}

TEST(HeaderList, BlankBeforeColonBelongsToTheName) {
    TIdHeaderList list;
    list.Add("Name : v");
    EXPECT_EQ(list.NameAt(0), "NAME ");
    EXPECT_EQ(list.ValueOf("Name"), "");
    EXPECT_EQ(list.ValueOf("Name "), "v");
}

TEST(HeaderList, CollectValuesReturnsEveryLineOfTheNameInOrder) {
    TIdHeaderList list;
    list.SetText("Cookie: a=1\r\nHost: h\r\ncookie: b=2\r\n");
    TStringList values;
    list.CollectValues("cookie", &values);
    ASSERT_EQ(values.Count(), 2u);
    EXPECT_EQ(values[0], "a=1");
    EXPECT_EQ(values[1], "b=2");
    list.CollectValues("cookie", nullptr);  // no destination: nothing happens
}

TEST(HeaderList, SetValueOfReplacesInPlaceAppendsAndRemoves) {
    TIdHeaderList list;
    list.SetText("Server: old\r\n more\r\nHost: h\r\n");
    list.SetValueOf("server", "new");
    EXPECT_EQ(list.Text(), "server: new\r\nHost: h\r\n");
    list.SetValueOf("X-New", "1");
    EXPECT_EQ(list[2], "X-New: 1");
    list.SetValueOf("Server", "");
    EXPECT_EQ(list.Text(), "Host: h\r\nX-New: 1\r\n");
    list.SetValueOf("Absent", "");
    EXPECT_EQ(list.Count(), 2u);

    // Without folding a line is replaced as it stands and its continuation stays.
    TIdHeaderList plain;
    plain.FoldOnSet = false;
    plain.SetText("A: 1\r\n cont\r\n");
    plain.SetValueOf("A", "2");
    EXPECT_EQ(plain.Text(), "A: 2\r\n cont\r\n");
}

TEST(HeaderList, LongValuesFoldAtBlanksAndCommasOutsideQuotes) {
    struct Case {
        const char* name;
        int width;
        std::string value;
        std::string text;
    };
    const Case cases[] = {
        {"short value stays one line", 78, "a, b", "X: a, b\r\n"},
        // The scan runs on past the break before it emits a piece, so the
        // last word joins the piece before it when it ends the text.
        {"break after the last blank past the width", 10, "aaa bbb ccc ddd",
         "X: aaa\r\n bbb ccc ddd\r\n"},
        // The next piece starts right after the break character, so the
        // skipped blanks stay at its front.
        {"comma is a break", 8, "aaaa,   bbbb", "X: aaaa,\r\n    bbbb\r\n"},
        {"no break inside double quotes", 8, "\"a b c d e\" ff gg",
         "X:\r\n \"a b c d e\" ff\r\n gg\r\n"},
        {"a word longer than the width is not cut", 5, "abcdefghij", "X:\r\n abcdefghij\r\n"},
        {"an existing fold is kept without a second one", 78, "one\r\n two", "X: one\r\n two\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIdHeaderList list;
        list.FoldWidth = c.width;
        list.SetValueOf("X", c.value);
        EXPECT_EQ(list.Text(), c.text);
    }
}

TEST(HeaderList, RefoldingReplacesTheOldContinuationLines) {
    TIdHeaderList list;
    list.FoldWidth = 10;
    list.SetValueOf("X", "aaa bbb ccc ddd");
    list.Add("Y: y");
    list.SetValueOf("X", "z");
    EXPECT_EQ(list.Text(), "X: z\r\nY: y\r\n");
}
