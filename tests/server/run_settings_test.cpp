#include "server/run_settings.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

std::shared_ptr<const TServerSettings> WithRoot(const std::string& root) {
    auto settings = std::make_shared<TServerSettings>();
    settings->Root = root;
    return settings;
}

TEST(ActiveSettingsTest, ARequestKeepsItsValueAndTheNextOneSeesTheReplacement) {
    TActiveSettings active;
    active.Replace(WithRoot("/first"));
    const TServerSettings& first = active.ForRequest();
    EXPECT_EQ(first.Root, "/first");
    EXPECT_EQ(&active.ForRequest(), &first) << "no new value without a Replace";

    active.Replace(WithRoot("/second"));
    const TServerSettings& second = active.ForRequest();
    EXPECT_EQ(second.Root, "/second");
    // The value taken before the Replace is still whole for its request.
    EXPECT_EQ(first.Root, "/first");
    EXPECT_EQ(active.Current()->Root, "/second");

    // Another thread, and another holder, see their own current values.
    TActiveSettings other;
    other.Replace(WithRoot("/other"));
    std::string seen;
    std::thread([&] { seen = active.ForRequest().Root + " " + other.ForRequest().Root; }).join();
    EXPECT_EQ(seen, "/second /other");
    EXPECT_EQ(active.ForRequest().Root, "/second");
}

}  // namespace
