#include "cgi/php_debugger.h"

#include <gtest/gtest.h>

#include "engine/header_list.h"

TEST(PhpDebugger, TriggersAreXdebugsNamesInTheQueryOrACookie) {
    struct Case {
        const char* name;
        std::string query;
        std::vector<std::string> headers;
        bool trigger;
    };
    const Case cases[] = {
        {"nothing", "a=1", {"Accept: */*"}, false},
        {"session start in the query", "XDEBUG_SESSION_START=phpstorm", {}, true},
        {"trigger in the query without a value", "a=1&XDEBUG_TRIGGER", {}, true},
        {"session cookie among others", "", {"Cookie: a=1;  XDEBUG_SESSION=ide ; b=2"}, true},
        {"trigger cookie on a second Cookie line",
         "",
         {"Cookie: a=1", "cookie: XDEBUG_TRIGGER=x"},
         true},
        {"cookie names in the query are not triggers", "XDEBUG_SESSION=1", {}, false},
        {"query names as cookies are not triggers", "", {"Cookie: XDEBUG_SESSION_START=1"}, false},
        {"names differ in case", "xdebug_trigger=1", {"Cookie: xdebug_session=1"}, false},
        {"a trigger as a value only", "q=XDEBUG_TRIGGER", {"Cookie: c=XDEBUG_SESSION"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIdHeaderList headers;
        for (const std::string& line : c.headers) headers.Add(line);
        EXPECT_EQ(HasXdebugTrigger(c.query, headers), c.trigger);
    }
}

TEST(PhpDebugger, OnlyThisMachinesAddressesAreLoopback) {
    for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(IsLoopbackAddress(address)) << address;
    for (const char* address :
         {"192.168.1.5", "10.0.0.1", "::ffff:10.0.0.1", "fe80::1", "", "1270.0.0.1", "::2"})
        EXPECT_FALSE(IsLoopbackAddress(address)) << address;
}
