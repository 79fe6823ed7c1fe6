#include "server/caught_mail.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "live_server.h"

namespace {

TEST(CaughtMail, HeaderValuesDecodeTheirEncodedWordsAndCharsets) {
    const struct {
        std::string Value, Expected;
    } cases[] = {
        {"Plain subject", "Plain subject"},
        {"=?UTF-8?B?SGVsbG8gV8O2cmxk?=", "Hello W\xc3\xb6rld"},
        {"=?iso-8859-1?q?caf=E9_au_lait?=", "caf\xc3\xa9 au lait"},
        // Blanks between two encoded words are no text; other text is.
        {"=?UTF-8?Q?a?= \r\n =?UTF-8?Q?b?=", "ab"},
        {"=?UTF-8?Q?a?= and =?UTF-8?Q?b?=", "a and b"},
        {"Re: =?utf-8?B?w6k=?= ok", "Re: \xc3\xa9 ok"},
        {"=?windows-1252?Q?=80uro?=",
         "\xe2\x82\xac"
         "uro"},
        {"=?ISO-8859-15?Q?=A4?=", "\xe2\x82\xac"},
        {"=?UTF-8*en?B?w6k=?=", "\xc3\xa9"},
        // Raw bytes: UTF-8 when valid, else the common Western charset.
        {"Gr\xc3\xbc\xc3\x9f"
         "e",
         "Gr\xc3\xbc\xc3\x9f"
         "e"},
        {"Gr\xfc\xdf"
         "e",
         "Gr\xc3\xbc\xc3\x9f"
         "e"},
        // Not encoded words: left as they are.
        {"=?utf-8?x?abc?=", "=?utf-8?x?abc?="},
        {"=?utf-8?Q?a b?=", "=?utf-8?Q?a b?="},
        {"=?utf-8?Q?unended", "=?utf-8?Q?unended"},
        // Bytes no charset allows become the replacement character.
        {"=?UTF-8?B?/w==?=", "\xef\xbf\xbd"},
        {"=?UTF-8?Q?=ED=A0=80?=", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeHeaderValue(c.Value), c.Expected) << c.Value;
}

// What PHP's mail() hands over for a page that sends a text part, an HTML
// alternative and an attachment, in CR LF lines as most mail libraries write.
const char kMixedMessage[] =
    "To: Ann <ann@example.test>\r\n"
    "Subject: =?UTF-8?Q?Caf=C3=A9_report?=\r\n"
    "From: Bob <bob@example.test>\r\n"
    "Cc: carl@example.test\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed;\r\n"
    " boundary=\"outer-b\"\r\n"
    "\r\n"
    "This is a multi-part message.\r\n"
    "--outer-b\r\n"
    "Content-Type: multipart/alternative; boundary=inner\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: text/plain; charset=UTF-8\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Caf=C3=A9 is open.   \r\n"
    "A long line that goes =\r\n"
    "on here.\r\n"
    "--inner\r\n"
    "Content-Type: text/html; charset=\"iso-8859-1\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "PHA+Q2Fm6SBpcyA8Yj5vcGVuPC9iPi48L3A+\r\n"
    "--inner--\r\n"
    "--outer-b\r\n"
    "Content-Type: application/pdf; name=\"=?UTF-8?B?UsOpc3Vtw6kucGRm?=\"\r\n"
    "Content-Disposition: attachment\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0xLjQK\r\n"
    "--outer-b\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Disposition: attachment;\r\n"
    " filename*0*=UTF-8''notes%20f%C3%BCr;\r\n"
    " filename*1=\" you.txt\"\r\n"
    "\r\n"
    "abc\r\n"
    "--outer-b--\r\n"
    "epilogue\r\n";

TEST(CaughtMail, AMixedMessageGivesItsTextItsHtmlAndItsAttachmentsByName) {
    const TMailMessage m = ParseMailMessage(kMixedMessage);
    EXPECT_EQ(m.From, "Bob <bob@example.test>");
    EXPECT_EQ(m.To, "Ann <ann@example.test>");
    EXPECT_EQ(m.Cc, "carl@example.test");
    EXPECT_EQ(m.Subject, "Caf\xc3\xa9 report");
    EXPECT_EQ(m.Text, "Caf\xc3\xa9 is open.\nA long line that goes on here.");
    EXPECT_EQ(m.Html, "<p>Caf\xc3\xa9 is <b>open</b>.</p>");
    ASSERT_EQ(m.Attachments.size(), 2u);
    EXPECT_EQ(m.Attachments[0].Name, "R\xc3\xa9sum\xc3\xa9.pdf");
    EXPECT_EQ(m.Attachments[0].ContentType, "application/pdf");
    EXPECT_EQ(m.Attachments[0].Size, 9);
    EXPECT_EQ(m.Attachments[1].Name, "notes f\xc3\xbcr you.txt");
    EXPECT_EQ(m.Attachments[1].Size, 3);
    EXPECT_EQ(m.Headers.front().first, "To");
    EXPECT_EQ(m.Headers[5].first, "Content-Type");
}

TEST(CaughtMail, OddMessagesStillGiveWhatTheyHold) {
    // mail() with nothing but its own headers, LF lines, Latin-1 text.
    TMailMessage m = ParseMailMessage(
        "To: ann@example.test\nSubject: Hi\nX-Folded: one\n\ttwo\n"
        "Content-Type: text/plain; charset=ISO-8859-1\n\nLine one\nGr\xfc\xdf"
        "e\n");
    EXPECT_EQ(m.Text,
              "Line one\nGr\xc3\xbc\xc3\x9f"
              "e\n");
    EXPECT_EQ(m.Headers[2].second, "one two");
    EXPECT_TRUE(m.Attachments.empty());

    // A message cut short: no closing boundary, the last part runs to the end.
    m = ParseMailMessage(
        "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nfirst\n--b\n"
        "Content-Type: image/png; name=dot.png\nContent-Transfer-Encoding: base64\n\niVBO");
    EXPECT_EQ(m.Text, "first");
    ASSERT_EQ(m.Attachments.size(), 1u);
    EXPECT_EQ(m.Attachments[0].Name, "dot.png");
    EXPECT_EQ(m.Attachments[0].Size, 3);

    // A forwarded message is one attachment, named after its subject.
    m = ParseMailMessage(
        "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/rfc822\n\n"
        "Subject: Old news\n\nbody\n--b--\n");
    ASSERT_EQ(m.Attachments.size(), 1u);
    EXPECT_EQ(m.Attachments[0].Name, "Old news.eml");
    EXPECT_TRUE(m.Text.empty());

    // Nesting past any mail program's is cut, not followed.
    std::string deep;
    for (int i = 0; i < 5000; ++i) {
        const std::string b = "b" + std::to_string(i);
        deep += "Content-Type: multipart/mixed; boundary=" + b + "\n\n--" + b + "\n";
    }
    deep += "\ninnermost\n";
    m = ParseMailMessage(deep);
    EXPECT_EQ(m.Text.find("innermost"), std::string::npos);

    // No headers at all, and nothing at all.
    EXPECT_EQ(ParseMailMessage("\nonly a body\n").Text, "only a body\n");
    EXPECT_TRUE(ParseMailMessage("").Text.empty());
}

std::string Message(const std::string& subject) {
    return "To: ann@example.test\nSubject: " + subject + "\nFrom: bob@example.test\n\nbody\n";
}

TEST(CaughtMail, TheFolderIsListedNewestFirstReadingOnlyWhatIsNew) {
    TempFolder tmp;
    const std::string folder = tmp.Path() + "/mail";
    tmp.Write("mail/1798215012327-1n1-10.eml", Message("first"));
    tmp.Write("mail/1798215019999-1n3-10.eml", Message("=?UTF-8?Q?th=C3=AErd?="));
    tmp.Write("mail/1798215015000-1n2-10.eml", Message("second"));
    tmp.Write("mail/.1798215020000-1n4-10.eml.part", Message("being written"));
    tmp.Write("mail/notes.txt", "no message");
    std::filesystem::create_symlink("/etc/passwd", folder + "/1798215030000-x-1.eml");

    TCaughtMailList list(folder);
    EXPECT_TRUE(list.Refresh());
    ASSERT_EQ(list.Messages().size(), 3u);
    EXPECT_EQ(list.Messages()[0].Subject, "th\xc3\xaerd");
    EXPECT_EQ(list.Messages()[0].KeptUnixMs, 1798215019999);
    EXPECT_EQ(list.Messages()[1].Subject, "second");
    EXPECT_EQ(list.Messages()[2].From, "bob@example.test");
    EXPECT_EQ(list.Messages()[2].To, "ann@example.test");
    EXPECT_EQ(list.Messages()[2].Size, static_cast<int64_t>(Message("first").size()));
    EXPECT_FALSE(list.Refresh());

    tmp.Write("mail/1798215040000-1n5-10.eml", Message("fourth"));
    EXPECT_TRUE(list.Refresh());
    EXPECT_EQ(list.Messages()[0].Subject, "fourth");

    // Past the count the program keeps, the newest are listed.
    for (int i = 0; i < 1000; ++i)
        tmp.Write("mail/" + std::to_string(1700000000000 + i) + "-old-1.eml", Message("old"));
    EXPECT_TRUE(list.Refresh());
    ASSERT_EQ(list.Messages().size(), kCaughtMailMaxCount);
    EXPECT_EQ(list.Messages()[0].Subject, "fourth");
    EXPECT_EQ(list.Messages().back().FileName, "1700000000004-old-1.eml");

    EXPECT_FALSE(TCaughtMailList(tmp.Path() + "/none").Refresh());
}

TEST(CaughtMail, OneMessageIsReadWholeWithinItsBound) {
    TempFolder tmp;
    const std::string folder = tmp.Path() + "/mail";
    const std::string path = tmp.Write("mail/1-t-1.eml", kMixedMessage);
    TCaughtMailRead read = ReadCaughtMail(folder, "1-t-1.eml");
    ASSERT_TRUE(read.Ok) << read.Error;
    EXPECT_EQ(read.Source, kMixedMessage);
    EXPECT_EQ(read.Message.Attachments.size(), 2u);

    for (const char* name : {"../1-t-1.eml", "1-t-1.txt", ".1-t-1.eml", "missing.eml"}) {
        read = ReadCaughtMail(folder, name);
        EXPECT_FALSE(read.Ok) << name;
        EXPECT_FALSE(read.Error.empty()) << name;
    }

    std::filesystem::resize_file(path, kCaughtMailMaxBytes + 1);
    read = ReadCaughtMail(folder, "1-t-1.eml");
    EXPECT_FALSE(read.Ok);
    EXPECT_TRUE(read.Source.empty());
    EXPECT_NE(read.Error.find("10 MiB"), std::string::npos) << read.Error;
    std::filesystem::resize_file(path, kCaughtMailMaxBytes);
    EXPECT_TRUE(ReadCaughtMail(folder, "1-t-1.eml").Ok);
}

}  // namespace
