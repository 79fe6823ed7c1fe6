#include "server/listen_setting.h"

#include <gtest/gtest.h>

#include "server/server_config.h"

namespace {

TEST(ListenSetting, NamesAndLiteralsGiveTheirAddressesAndAnythingElseIsRefused) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        std::vector<std::string> addresses;
    };
    const Case kCases[] = {
        {"all", "all", true, {"0.0.0.0"}},
        {"empty is the default", "", true, {"0.0.0.0"}},
        {"all6", "ALL6", true, {"0.0.0.0", "::"}},
        {"local", " local ", true, {"127.0.0.1", "::1"}},
        {"one IPv4 literal", "127.0.0.2", true, {"127.0.0.2"}},
        {"blanks and commas",
         "127.0.0.2, ::1  192.0.2.2,,",
         true,
         {"127.0.0.2", "::1", "192.0.2.2"}},
        {"IPv6 in brackets, in its normal form", "[0:0:0:0:0:0:0:1]", true, {"::1"}},
        {"each address once", "::1 [::1] 127.0.0.1 127.0.0.1", true, {"::1", "127.0.0.1"}},
        {"a port", "127.0.0.1:8080", false, {}},
        {"a port after brackets", "[::1]:8080", false, {}},
        {"a host name", "localhost", false, {}},
        {"a name among literals", "127.0.0.1 all", false, {}},
        {"a short IPv4", "127.1", false, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> addresses = {"untouched"};
        std::string error;
        EXPECT_EQ(ParseListenSetting(c.text, addresses, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(addresses, c.addresses);
        } else {
            EXPECT_EQ(addresses, std::vector<std::string>{"untouched"});
            EXPECT_NE(error, "");
        }
    }
}

}  // namespace

TEST(ListenSetting, TheFileTheDialogAndTheOptionsShareItsCheckAndKeepAliveIsASwitch) {
    const TSettingKey* listen = FindSettingKey("LISTEN");
    ASSERT_NE(listen, nullptr);
    EXPECT_EQ(listen->OptionName(), "--listen");
    EXPECT_EQ(SettingValueProblem(*listen, "local"), "");
    EXPECT_EQ(SettingValueProblem(*listen, "[::1], 127.0.0.2"), "");
    EXPECT_NE(SettingValueProblem(*listen, "127.0.0.1:80"), "");
    const TSettingKey* keepAlive = FindSettingKey("KEEP_ALIVE");
    ASSERT_NE(keepAlive, nullptr);
    EXPECT_TRUE(keepAlive->IsSwitch());
    EXPECT_EQ(keepAlive->OptionName(), "--keep-alive");
    // Both start at what the server did before they existed.
    const TServerSettings defaults;
    EXPECT_EQ(defaults.Listen, "all");
    EXPECT_FALSE(defaults.KeepAlive);
    // A file that does not use them stays as it was.
    EXPECT_EQ(ServerConfigText(defaults, "").find("LISTEN"), std::string::npos);
    EXPECT_EQ(ServerConfigText(defaults, "").find("KEEP_ALIVE"), std::string::npos);
}
