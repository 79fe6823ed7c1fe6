#include "engine/text_list.h"

#include <gtest/gtest.h>

#include "engine/base/date_time.h"
#include "engine/base/exceptions.h"
#include "engine/strings.h"

TEST(TextList, TextSplitsAtEveryLineEndAndJoinsWithCrLf) {
    TStringList list;
    list.SetText("a\r\nb\rc\nd");
    ASSERT_EQ(list.Count(), 4u);
    EXPECT_EQ(list[2], "c");
    EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\nd\r\n");
    list.SetText("x\r\n\r\ny\r\n");
    EXPECT_EQ(list.Count(), 3u);
    EXPECT_EQ(list[1], "");
}

TEST(TextList, NameValueLookupsIgnoreLetterCase) {
    TStringList list;
    list.Add("StartTime=12:00");
    list.Add("a=b=c");
    EXPECT_EQ(list.Values("STARTTIME"), "12:00");
    EXPECT_EQ(list.Values("A"), "b=c");
    list.SetValue("starttime", "13:00");
    EXPECT_EQ(list[0], "starttime=13:00");
    list.SetValue("new", "v");
    EXPECT_EQ(list[2], "new=v");
    list.SetValue("A", "");
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.IndexOfName("missing"), -1);
}

TEST(Strings, IntegerReadingFollowsThePlatformRules) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    const Case kCases[] = {
        {"42", true, 42},
        {" 42", true, 42},
        {"42 ", false, 0},
        {"-7", true, -7},
        {"+7", true, 7},
        {"0x50", true, 80},
        {"$ff", true, 255},
        {"abc", false, 0},
        {"", false, 0},
        {"2147483648", false, 0},
        {"-2147483648", true, INT32_MIN},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        int32_t value = 0;
        EXPECT_EQ(TryStrToInt(c.text, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(DateTime, EncodesAndDecodesDaysSinceTheEpochOfTheFormat) {
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(1994, 11, 6), 34644.0);
    TDateParts p = DecodeDateTime(EncodeDateTime(1994, 11, 6, 8, 49, 37, 250));
    EXPECT_EQ(p.Year, 1994);
    EXPECT_EQ(p.Month, 11);
    EXPECT_EQ(p.Day, 6);
    EXPECT_EQ(p.Hour, 8);
    EXPECT_EQ(p.Minute, 49);
    EXPECT_EQ(p.Second, 37);
    EXPECT_EQ(p.MilliSecond, 250);
    EXPECT_EQ(DayOfWeek(EncodeDate(1994, 11, 6)), 1);  // a Sunday
    EXPECT_THROW(EncodeDate(1994, 2, 30), EConvertError);
}

TEST(Exceptions, CarryTheirFixedTextAndClassName) {
    EIdCouldNotBindSocket e;
    EXPECT_STREQ(e.what(), "Could not bind socket. Address and port are already in use.");
    const Exception& base = e;
    EXPECT_STREQ(base.ClassName(), "EIdCouldNotBindSocket");
    EXPECT_EQ(InOutErrorText(ENOENT), "Invalid filename");
    EXPECT_EQ(InOutErrorText(5), "I/O error 5");
}
