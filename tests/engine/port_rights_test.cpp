#include "engine/platform/port_rights.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(PortRightsTest, LowPortsNeedRootTheCapabilityOrALoweredStart) {
    struct Case {
        const char* name;
        TPortBindRights rights;
        int port;
        bool allowed;
    };
    const Case kCases[] = {
        {"root", {true, false, 1024}, 80, true},
        {"capability", {false, true, 1024}, 80, true},
        {"start lowered to 80", {false, false, 80}, 80, true},
        {"start lowered to 0", {false, false, 0}, 80, true},
        {"start at 81", {false, false, 81}, 80, false},
        {"normal user", {false, false, 1024}, 80, false},
        {"normal user, high port", {false, false, 1024}, 8080, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MayBindPort(c.rights, c.port), c.allowed);
    }
}

TEST(PortRightsTest, CapabilityIsReadFromTheEffectiveSet) {
    struct Case {
        const char* name;
        std::string status;
        bool has;
    };
    const Case kCases[] = {
        {"full set", "Name:\tx\nCapPrm:\t000001ffffffffff\nCapEff:\t000001ffffffffff\n", true},
        {"only bit 10", "CapInh:\t0\nCapEff:\t0000000000000400\n", true},
        {"empty set", "CapEff:\t0000000000000000\nCapBnd:\t000001ffffffffff\n", false},
        {"permitted but not effective", "CapPrm:\t0000000000000400\nCapEff:\t0\n", false},
        {"no line", "Name:\tx\n", false},
        {"no number", "CapEff:\tzz\n", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StatusHasNetBindService(c.status), c.has);
    }
}

TEST(PortRightsTest, SystemAnswerMatchesTheProcess) {
    const TPortBindRights rights = SystemPortBindRights();
    EXPECT_EQ(rights.Root, geteuid() == 0);
    EXPECT_GE(rights.UnprivilegedPortStart, 0);
}

}  // namespace
