#include "cgi/cgi_output.h"

#include <gtest/gtest.h>

TEST(CGIOutput, HeaderBlockGivesStatusContentTypeLocationAndCustomLines) {
    struct Case {
        const char* name;
        std::string text;
        int status;
        std::string contentType, location, body;
    };
    const Case kCases[] = {
        {"plain script", "Content-type: text/html; charset=UTF-8\r\n\r\n<p>hi</p>", 200,
         "text/html; charset=UTF-8", "", "<p>hi</p>"},
        {"status line", "Status: 404 Not Found\r\nContent-Type: text/plain\r\n\r\nnope", 404,
         "text/plain", "", "nope"},
        {"status not a number", "Status: abc\r\n\r\n", 200, "text/html", "", ""},
        {"status too short", "Status: 44\r\n\r\n", 200, "text/html", "", ""},
        {"status with sign or prefix", "Status: -12\r\nX: 1\r\n\r\n", 200, "text/html", "", ""},
        {"status below 100", "Status: 042\r\n\r\n", 200, "text/html", "", ""},
        {"status code only", "Status: 201\r\n\r\n", 201, "text/html", "", ""},
        {"location beats status", "Status: 200 OK\r\nLocation: /x\r\n\r\n", 302, "text/html", "/x",
         ""},
        {"location name ignores case", "location:   /y  \r\n\r\n", 302, "text/html", "/y", ""},
        {"no blank after colon", "Content-Type:text/plain\r\n\r\nbody", 200, "text/plain", "",
         "body"},
        {"only the first end counts", "A: 1\r\n\r\nB: 2\r\n\r\nrest", 200, "text/html", "",
         "B: 2\r\n\r\nrest"},
        {"lines ended by bare LF", "Status: 404\nContent-Type: text/plain\n\nline 1\r\nline 2\n",
         404, "text/plain", "", "line 1\r\nline 2\n"},
        {"CR LF lines, bare LF end", "Content-Type: text/plain\r\n\nbody", 200, "text/plain", "",
         "body"},
        {"LF lines, CR LF end", "Content-Type: text/plain\n\r\n\r\nbody", 200, "text/plain", "",
         "\r\nbody"},
        {"the first empty line ends it", "A: 1\n\nB: 2\r\n\r\nrest", 200, "text/html", "",
         "B: 2\r\n\r\nrest"},
        {"empty header block", "\nbody", 200, "text/html", "", "body"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The view form and the form that takes the text over agree.
        for (const TCGIOutput& out :
             {SplitCGIOutput(c.text), SplitCGIOutput(std::string(c.text))}) {
            EXPECT_TRUE(out.HeaderFound);
            EXPECT_EQ(out.StatusCode, c.status);
            EXPECT_EQ(out.ContentType, c.contentType);
            EXPECT_EQ(out.Location, c.location);
            EXPECT_EQ(out.Body, c.body);
        }
    }
}

TEST(CGIOutput, AScriptsOwnStatusBesideLocationStaysWhereTheSplitKeepsIt) {
    struct Case {
        const char* name;
        std::string text;
        int always, keeps;
    };
    const Case kCases[] = {
        {"created", "Status: 201 Created\r\nLocation: /users/8\r\n\r\n", 302, 201},
        {"moved permanently", "Status: 301\nLocation: /new\n\n", 302, 301},
        {"no status", "Location: /x\r\n\r\n", 302, 302},
        {"status not a number", "Status: abc\r\nLocation: /x\r\n\r\n", 302, 302},
        {"status without location", "Status: 201\r\n\r\n", 201, 201},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SplitCGIOutput(c.text).StatusCode, c.always);
        EXPECT_EQ(SplitCGIOutput(c.text, TCGILocationStatus::KeepsOwn).StatusCode, c.keeps);
        EXPECT_EQ(SplitCGIOutput(std::string(c.text), TCGILocationStatus::KeepsOwn).StatusCode,
                  c.keeps);
    }
}

TEST(CGIOutput, OtherHeaderLinesAreKeptAsWrittenWithoutStatusAndContentType) {
    const TCGIOutput out = SplitCGIOutput(
        "Status: 404 Not Found\r\nContent-Type:text/html\r\nX-Powered-By: P\r\n"
        "content-type: second\r\n\tcontinued\r\nSTATUS: 500\r\nX-B:  2\r\n\r\nbody");
    EXPECT_EQ(out.StatusCode, 404);
    EXPECT_EQ(out.ContentType, "text/html");
    EXPECT_EQ(out.CustomHeaders.Lines(), (std::vector<std::string>{"X-Powered-By: P", "X-B:  2"}));
    EXPECT_EQ(out.CustomHeaders.Text(), "X-Powered-By: P\r\nX-B:  2\r\n");
}

TEST(CGIOutput, LinesEndedByBareLfGoOutAsCrLfLines) {
    const TCGIOutput out = SplitCGIOutput("X-A: 1\nContent-Type: text/plain\nX-B: 2\n\nbody");
    EXPECT_EQ(out.CustomHeaders.Text(), "X-A: 1\r\nX-B: 2\r\n");
    EXPECT_EQ(out.Body, "body");
}

TEST(CGIOutput, WithoutAnEmptyLineTheOutputIsNotUsed) {
    for (const std::string text : {"Content-Type: text/plain\nbody", "just text", "A: 1\r\n", ""}) {
        SCOPED_TRACE(text);
        const TCGIOutput out = SplitCGIOutput(text);
        EXPECT_FALSE(out.HeaderFound);
        EXPECT_EQ(out.ContentType, "text/html");
        EXPECT_EQ(out.StatusCode, 200);
        EXPECT_TRUE(out.Body.empty());
        EXPECT_TRUE(out.CustomHeaders.Empty());
    }
}

TEST(CGIOutput, BinaryBodyIsCopiedByteForByte) {
    std::string body;
    for (int i = 0; i < 512; ++i) body.push_back(static_cast<char>(i & 0xff));
    body += "\r\n\r\n";
    const TCGIOutput out = SplitCGIOutput("Content-Type: image/png\r\n\r\n" + body);
    EXPECT_EQ(out.Body, body);
    EXPECT_EQ(out.ContentType, "image/png");
}

TEST(CGIOutput, TakenOverTextGivesItsBufferToALargeBodyAndIsLeftEmpty) {
    std::string text = "Content-Type: application/octet-stream\r\n\r\n" + std::string(1 << 20, 'b');
    const char* buffer = text.data();
    const TCGIOutput out = SplitCGIOutput(std::move(text));
    EXPECT_EQ(out.Body, std::string(1 << 20, 'b'));
    EXPECT_EQ(out.Body.data(), buffer);
    EXPECT_TRUE(text.empty());

    // A large header block before a small body: every byte of both still arrives.
    std::string flood = std::string(1 << 20, 'f') + "Content-Type: text/plain\r\n\r\nend";
    const TCGIOutput small = SplitCGIOutput(std::move(flood));
    EXPECT_EQ(small.Body, "end");
    ASSERT_EQ(small.CustomHeaders.Count(), 1u);
    EXPECT_EQ(small.CustomHeaders[0].size(), (1u << 20) + 24);
    EXPECT_EQ(small.ContentType, "text/html");
}
