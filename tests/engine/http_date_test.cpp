#include "engine/http_date.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "engine/base/exceptions.h"
#include "engine/platform/time_zone.h"
#include "support/scoped_time_zone.h"

namespace {

const TDateTime kNov6 = EncodeDateTime(1994, 11, 6, 8, 49, 37);

// Texts compare better than fractions of a day.
std::string Show(TDateTime value) {
    if (value == 0) return "none";
    TDateParts p = DecodeDateTime(value);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day,
                  p.Hour, p.Minute, p.Second);
    return text;
}

}  // namespace

TEST(HttpDate, NamesReadBackWithoutRegardToCase) {
    EXPECT_EQ(DayNameNumber("sun"), 1);
    EXPECT_EQ(DayNameNumber("SAT"), 7);
    EXPECT_EQ(DayNameNumber("Sunday"), 0);
    EXPECT_EQ(DayNameNumber(""), 0);
    EXPECT_EQ(MonthNameNumber("jan"), 1);
    EXPECT_EQ(MonthNameNumber("DEC"), 12);
    EXPECT_EQ(MonthNameNumber("Foo"), 0);
}

TEST(HttpDate, InternetDateCarriesTheZoneInForceNow) {
    struct Case {
        const char* zone;
        const char* text;
    };
    const Case kCases[] = {
        {"UTC-1", "Sun, 6 Nov 1994 08:49:37 +0100"},
        {"UTC+5:30", "Sun, 6 Nov 1994 08:49:37 -0530"},
        {"UTC0", "Sun, 6 Nov 1994 08:49:37 +0000"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.zone);
        TScopedTimeZone zone(c.zone);
        EXPECT_EQ(FormatInternetDate(kNov6), c.text);
    }
}

TEST(HttpDate, GmtDateWritesTwoDigitDaysAndNoConversion) {
    TScopedTimeZone zone("UTC-1");
    EXPECT_EQ(FormatGmtDate(EncodeDateTime(2003, 2, 1, 4, 5, 6)), "Sat, 01 Feb 2003 04:05:06 GMT");
    EXPECT_EQ(FormatGmtDate(EncodeDateTime(994, 12, 31, 23, 59, 59, 999)),
              "Wed, 31 Dec 0994 23:59:59 GMT");
}

TEST(HttpDate, ZoneOffsetsFollowTheLocalZone) {
    struct Case {
        const char* zone;
        int offsetMinutes;
    };
    const Case kCases[] = {{"UTC-1", 60}, {"UTC+5:30", -330}, {"UTC0", 0}, {"UTC-13:45", 825}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.zone);
        TScopedTimeZone zone(c.zone);
        EXPECT_NEAR(LocalOffsetFromUtc() * 1440, c.offsetMinutes, 1e-6);
        EXPECT_NEAR(LocalToUtcShift() * 1440, -c.offsetMinutes, 1e-6);
    }
    EXPECT_EQ(FormatZoneOffset(0), "+0000");
    EXPECT_EQ(FormatZoneOffset(EncodeTime(1, 0, 0, 0)), "+0100");
    EXPECT_EQ(FormatZoneOffset(-EncodeTime(5, 30, 0, 0)), "-0530");
}

TEST(HttpDate, ParsesTheThreeDateFormsAndLeavesTheZone) {
    struct Case {
        const char* text;
        std::string date;
        const char* rest;  // nullptr: whatever a failed reading left
    };
    const Case kCases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06 08:49:37", "GMT"},
        {"Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-06 08:49:37", "GMT"},
        {"Sun Nov  6 08:49:37 1994", "1994-11-06 08:49:37", ""},
        {"Sun,06 Nov 1994", "1994-11-06 00:00:00", ""},
        {"  06 Nov 1994 08:49:37 +0200  ", "1994-11-06 08:49:37", "+0200"},
        {"Nov 6 1994", "1994-11-06 00:00:00", ""},
        {"01 Jan 79", "2079-01-01 00:00:00", ""},
        {"01 Jan 80", "1980-01-01 00:00:00", ""},
        {"01 Jan 99 1:2:3", "1999-01-01 01:02:03", ""},
        {"32 Nov 1994", "none", nullptr},
        {"06 Foo 1994", "none", nullptr},
        {"06 Nov 1994 24:00:00 GMT", "none", nullptr},
        {"06 Nov 1994 08:60:00 GMT", "none", nullptr},
        {"", "none", ""},
        {"   ", "none", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        EXPECT_EQ(Show(ParseHttpDate(text)), c.date);
        if (c.rest) {
            EXPECT_EQ(text, c.rest);
        }
    }
}

TEST(HttpDate, ZoneOffsetReadsSignedHoursAndMinutes) {
    EXPECT_NEAR(ParseZoneOffset("+0200") * 1440, 120, 1e-6);
    EXPECT_NEAR(ParseZoneOffset(" -0530 ") * 1440, -330, 1e-6);
    EXPECT_NEAR(ParseZoneOffset("+01001") * 1440, 60, 1e-6);
    for (const char* invalid : {"GMT", "+2400", "+0060", "+ab00", "", "0100"}) {
        SCOPED_TRACE(invalid);
        EXPECT_EQ(ParseZoneOffset(invalid), 0);
    }
}

TEST(HttpDate, DateTextBecomesLocalTime) {
    TScopedTimeZone zone("UTC-1");
    EXPECT_EQ(Show(HttpDateToLocal("Sun, 06 Nov 1994 08:49:37 +0200")), "1994-11-06 07:49:37");
    EXPECT_EQ(Show(HttpDateToLocal("Sun, 06 Nov 1994 08:49:37 GMT")), "1994-11-06 09:49:37");
    EXPECT_EQ(Show(HttpDateToLocal("Sun, 06 Nov 1994 08:49:37 UT")), "1994-11-06 09:49:37");
}

TEST(HttpDate, UnreadableDateStaysNoneInLocalTime) {
    TScopedTimeZone zone("UTC-1");
    EXPECT_EQ(HttpDateToLocal("not a date"), 0);
    EXPECT_EQ(HttpDateToLocal(""), 0);
    EXPECT_EQ(HttpDateToLocal("32 Nov 1994 08:00:00 +0200"), 0);
}

TEST(HttpDate, MissingZoneInformationFailsWithThePlatformsReason) {
    SetTimeZoneQueryForTesting([](int&, int& err) {
        err = EOVERFLOW;
        return false;
    });
    try {
        LocalOffsetFromUtc();
        ADD_FAILURE() << "no exception";
    } catch (const EIdFailedToRetreiveTimeZoneInfo& e) {
        EXPECT_STREQ(e.what(), "Failed attempting to retrieve time zone information.");
    }
    try {
        LocalToUtcShift();
        ADD_FAILURE() << "no exception";
    } catch (const EIdException& e) {
        EXPECT_STREQ(e.ClassName(), "EIdException");
        EXPECT_EQ(e.Message(), std::strerror(EOVERFLOW));
    }
    EXPECT_THROW(FormatInternetDate(kNov6), EIdFailedToRetreiveTimeZoneInfo);
    SetTimeZoneQueryForTesting(nullptr);
    EXPECT_NO_THROW(LocalOffsetFromUtc());
}
