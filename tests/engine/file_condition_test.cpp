#include "engine/file_condition.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int64_t kSecond = 1000000000;
// 2023-11-14 22:13:20.5 UTC.
constexpr int64_t kModified = 1700000000 * kSecond + kSecond / 2;
const TIdFileFacts kFile{1000, 0x1234, kModified};
const char* const kTag = "\"3e8-1234-17979cfe53f76500\"";
const char* const kDate = "Tue, 14 Nov 2023 22:13:20 GMT";
const char* const kSecondBefore = "Tue, 14 Nov 2023 22:13:19 GMT";
const int64_t kLater = kModified + 10 * kSecond;

std::string LineOf(const TIdFileDecision& d, const std::string& name) {
    for (const auto& [n, v] : d.Lines)
        if (n == name) return v;
    return "(none)";
}

std::string Names(const TIdFileDecision& d) {
    std::string names;
    for (const auto& line : d.Lines) names += (names.empty() ? "" : ",") + line.first;
    return names;
}

TEST(FileConditionTest, TagIsStrongAndMadeOfSizeInodeAndNanoseconds) {
    EXPECT_EQ(FileETag(kFile), kTag);
    TIdFileFacts touched = kFile;
    ++touched.ModifiedNs;
    EXPECT_NE(FileETag(touched), FileETag(kFile));
}

struct RangeCase {
    const char* name;
    std::string method, range, ifRange;
    int64_t size;
    int32_t status;
    int64_t offset, length;
    std::string contentRange;
};

TEST(FileConditionTest, RangesGiveTheirPartTheWholeFileOrUnsatisfiable) {
    const int64_t big = int64_t(5) << 32;  // 20 GiB: past every 32-bit count
    const RangeCase kCases[] = {
        {"no range", "GET", "", "", 1000, 200, 0, 1000, "(none)"},
        {"first-last", "GET", "bytes=0-99", "", 1000, 206, 0, 100, "bytes 0-99/1000"},
        {"first-last inside", "GET", "bytes=500-599", "", 1000, 206, 500, 100,
         "bytes 500-599/1000"},
        {"last past the end is cut", "GET", "bytes=900-5000", "", 1000, 206, 900, 100,
         "bytes 900-999/1000"},
        {"first-", "GET", "bytes=990-", "", 1000, 206, 990, 10, "bytes 990-999/1000"},
        {"-suffix", "GET", "bytes=-10", "", 1000, 206, 990, 10, "bytes 990-999/1000"},
        {"suffix longer than the file", "GET", "bytes=-5000", "", 1000, 206, 0, 1000,
         "bytes 0-999/1000"},
        {"one byte", "GET", "bytes=0-0", "", 1000, 206, 0, 1, "bytes 0-0/1000"},
        {"blanks and case", "GET", " Bytes = 10 - 19 ", "", 1000, 206, 10, 10, "bytes 10-19/1000"},
        {"empty list elements", "GET", "bytes=,0-9,", "", 1000, 206, 0, 10, "bytes 0-9/1000"},
        {"first at the end", "GET", "bytes=1000-", "", 1000, 416, 0, 0, "bytes */1000"},
        {"first past the end", "GET", "bytes=2000-3000", "", 1000, 416, 0, 0, "bytes */1000"},
        {"empty suffix", "GET", "bytes=-0", "", 1000, 416, 0, 0, "bytes */1000"},
        {"empty file", "GET", "bytes=0-", "", 0, 416, 0, 0, "bytes */0"},
        {"two ranges give the whole file", "GET", "bytes=0-9,20-29", "", 1000, 200, 0, 1000,
         "(none)"},
        {"two unsatisfiable ranges", "GET", "bytes=2000-,3000-", "", 1000, 416, 0, 0,
         "bytes */1000"},
        {"last before first is ignored", "GET", "bytes=20-10", "", 1000, 200, 0, 1000, "(none)"},
        {"not a number is ignored", "GET", "bytes=a-b", "", 1000, 200, 0, 1000, "(none)"},
        {"no dash is ignored", "GET", "bytes=10", "", 1000, 200, 0, 1000, "(none)"},
        {"another unit is ignored", "GET", "items=0-9", "", 1000, 200, 0, 1000, "(none)"},
        {"HEAD ignores the range", "HEAD", "bytes=0-9", "", 1000, 200, 0, 1000, "(none)"},
        {"64-bit first-last", "GET", "bytes=17179869184-21474836479", "", big, 206,
         int64_t(4) << 32, int64_t(1) << 32, "bytes 17179869184-21474836479/21474836480"},
        {"64-bit suffix", "GET", "bytes=-4294967297", "", big, 206, big - 4294967297, 4294967297,
         "bytes 17179869183-21474836479/21474836480"},
        {"a number past 63 bits is beyond the file", "GET", "bytes=99999999999999999999-", "", 1000,
         416, 0, 0, "bytes */1000"},
        {"a last past 63 bits is cut to the end", "GET", "bytes=5-99999999999999999999", "", 1000,
         206, 5, 995, "bytes 5-999/1000"},
        {"If-Range with the tag", "GET", "bytes=0-9", kTag, 1000, 206, 0, 10, "bytes 0-9/1000"},
        {"If-Range with another tag", "GET", "bytes=0-9", "\"other\"", 1000, 200, 0, 1000,
         "(none)"},
        {"If-Range with a weak tag", "GET", "bytes=0-9", std::string("W/") + kTag, 1000, 200, 0,
         1000, "(none)"},
        {"If-Range with the date", "GET", "bytes=0-9", kDate, 1000, 206, 0, 10, "bytes 0-9/1000"},
        {"If-Range with an older date", "GET", "bytes=0-9", kSecondBefore, 1000, 200, 0, 1000,
         "(none)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TIdFileFacts facts = kFile;
        facts.Size = c.size;
        TIdFileConditions conditions;
        conditions.Method = c.method;
        conditions.Range = c.range;
        conditions.IfRange = c.ifRange;
        // The tag of the If-Range cases is the 1000-byte file's.
        const TIdFileDecision d = DecideFileAnswer(facts, conditions, kLater);
        EXPECT_EQ(d.Status, c.status);
        EXPECT_EQ(d.Offset, c.offset);
        EXPECT_EQ(d.Length, c.length);
        EXPECT_EQ(LineOf(d, "Content-Range"), c.contentRange);
        EXPECT_EQ(LineOf(d, "Accept-Ranges"), "bytes");
        EXPECT_EQ(LineOf(d, "Cache-Control"), "no-cache");
    }
}

struct RevalidationCase {
    const char* name;
    std::string method, ifNoneMatch, ifModifiedSince, range;
    int64_t now;
    int32_t status;
};

TEST(FileConditionTest, RevalidationAnswersNotModifiedOnlyForTheSameFile) {
    const std::string otherTag = "\"3e8-1234-17979cfe53f76501\"";
    const RevalidationCase kCases[] = {
        {"same tag", "GET", kTag, "", "", kLater, 304},
        {"same tag on HEAD", "HEAD", kTag, "", "", kLater, 304},
        {"same tag among others", "GET", "\"x\", " + otherTag + " ," + kTag, "", "", kLater, 304},
        {"weak form of the tag still matches", "GET", std::string("W/") + kTag, "", "", kLater,
         304},
        {"any tag", "GET", "*", "", "", kLater, 304},
        {"a tag of the file a nanosecond earlier", "GET", otherTag, "", "", kLater, 200},
        {"a tag wins over a matching date", "GET", otherTag, kDate, "", kLater, 200},
        {"a tag matches even when just written", "GET", kTag, "", "", kModified + 1, 304},
        {"same date", "GET", "", kDate, "", kLater, 304},
        {"same date on HEAD", "HEAD", "", kDate, "", kLater, 304},
        {"a later date", "GET", "", "Tue, 14 Nov 2023 22:13:25 GMT", "", kLater, 304},
        {"an earlier date", "GET", "", kSecondBefore, "", kLater, 200},
        {"the date of a file written within the last second", "GET", "", kDate, "",
         kModified + kSecond - 1, 200},
        {"a date in the future", "GET", "", "Wed, 15 Nov 2023 22:13:20 GMT", "", kLater, 200},
        {"the obsolete date forms", "GET", "", "Tuesday, 14-Nov-23 22:13:20 GMT", "", kLater, 304},
        {"the C library date form", "GET", "", "Tue Nov 14 22:13:20 2023", "", kLater, 304},
        {"no date at all", "GET", "", "yesterday", "", kLater, 200},
        {"not modified wins over a range", "GET", kTag, "", "bytes=0-9", kLater, 304},
        {"modified: the range holds", "GET", otherTag, "", "bytes=0-9", kLater, 206},
        {"other methods are not revalidated", "POST", kTag, kDate, "", kLater, 200},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TIdFileConditions conditions;
        conditions.Method = c.method;
        conditions.IfNoneMatch = c.ifNoneMatch;
        conditions.IfModifiedSince = c.ifModifiedSince;
        conditions.Range = c.range;
        const TIdFileDecision d = DecideFileAnswer(kFile, conditions, c.now);
        EXPECT_EQ(d.Status, c.status);
        if (c.status == 304) {
            EXPECT_EQ(d.Length, 0);
            EXPECT_EQ(Names(d),
                      c.now == kLater ? "Last-Modified,ETag,Cache-Control" : "ETag,Cache-Control");
        }
    }
}

TEST(FileConditionTest, EveryAnswerCarriesItsValidatorsInOrder) {
    TIdFileConditions get;
    get.Method = "GET";
    TIdFileDecision d = DecideFileAnswer(kFile, get, kLater);
    EXPECT_EQ(Names(d), "Accept-Ranges,Last-Modified,ETag,Cache-Control");
    EXPECT_EQ(LineOf(d, "Last-Modified"), kDate);
    EXPECT_EQ(LineOf(d, "ETag"), kTag);
    get.Range = "bytes=1-2";
    d = DecideFileAnswer(kFile, get, kLater);
    EXPECT_EQ(Names(d), "Accept-Ranges,Content-Range,Last-Modified,ETag,Cache-Control");
}

TEST(FileConditionTest, AFileWrittenWithinTheLastSecondGetsNoDateToRevalidateBy) {
    // Its second may still see another write, which the date would not show.
    TIdFileConditions get;
    get.Method = "GET";
    EXPECT_EQ(Names(DecideFileAnswer(kFile, get, kModified + kSecond - 1)),
              "Accept-Ranges,ETag,Cache-Control");
    EXPECT_EQ(Names(DecideFileAnswer(kFile, get, kModified + kSecond)),
              "Accept-Ranges,Last-Modified,ETag,Cache-Control");
}

TEST(FileConditionTest, AnIfRangeDateOfAFileJustWrittenNeverGrantsTheRange) {
    // The date names a second in which the file may be written again.
    TIdFileConditions conditions;
    conditions.Method = "GET";
    conditions.Range = "bytes=0-9";
    conditions.IfRange = kDate;
    EXPECT_EQ(DecideFileAnswer(kFile, conditions, kModified + kSecond / 2).Status, 200);
    EXPECT_EQ(DecideFileAnswer(kFile, conditions, kModified + kSecond).Status, 206);
}

}  // namespace
