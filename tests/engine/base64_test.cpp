#include "engine/base64.h"

#include <gtest/gtest.h>

#include "engine/base/exceptions.h"

TEST(Base64, DecodesPaddedAndUnpaddedQuads) {
    struct Case {
        const char* text;
        std::string decoded;
    };
    const Case cases[] = {
        {"", ""},
        {"YQ==", "a"},
        {"YWI=", "ab"},
        {"YWJj", "abc"},
        {"dTpwOng=", "u:p:x"},
        {"QWxhZGRpbjpvcGVuIHNlc2FtZQ==", "Aladdin:open sesame"},
        {"/+8=", "\xff\xef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DecodeBase64(c.text), c.decoded);
    }
}

TEST(Base64, UnevenLengthFails) {
    try {
        DecodeBase64("YWJ");
        FAIL() << "no exception";
    } catch (const EIdException& e) {
        EXPECT_STREQ(e.what(), "Uneven size in DecodeToStream.");
    }
}
