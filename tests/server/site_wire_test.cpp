// Named sites over the wire: the Host picks the site's folder, an unknown
// name gets 404 (with the list for this machine's clients), a site's own
// settings file is never served, and with no sites' folder every Host gets
// the web root as before.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/platform/host_addresses.h"
#include "live_server.h"
#include "raw_client.h"
#include "server/site_list.h"

namespace {

class SiteWire : public testing::Test {
  protected:
    void SetUp() override {
        Temp.Write("logs/.keep", "");
        Temp.Write("www/index.html", "root page");
        Temp.Write("sites/blog/index.html", "blog page");
        Temp.Write("sites/blog/.veskara.conf", "[CONFIG]\nINDEX=index.html\nPORT=1\n");
        Temp.Write("sites/shop/public/index.php", "<?php echo 'shop ', $_SERVER['REQUEST_URI'];");
        Temp.Write("www/uri.php", "<?php echo 'root ', $_SERVER['REQUEST_URI'];");
        Server = std::make_unique<LiveServer>(Temp.Path() + "/www", Temp.Path() + "/logs");
    }
    void StartWithSites(const std::string& folder) {
        Server->Settings.Sites = folder;
        std::vector<std::string> ignored;
        Server->Active.ReplaceSites(
            MakeSiteTable(ScanSites(folder), Server->Settings, Temp.Path(), ignored));
        Ignored = ignored;
        Server->Start();
    }
    HttpAnswer Get(const std::string& host, const std::string& path = "/") {
        return ParseAnswer(
            Exchange(Server->Port(), "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n"));
    }

    TempFolder Temp;
    std::unique_ptr<LiveServer> Server;
    std::vector<std::string> Ignored;
};

TEST_F(SiteWire, TheHostPicksTheSiteAndOtherNamesGetTheWebRoot) {
    StartWithSites(Temp.Path() + "/sites");
    struct Case {
        const char* host;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"blog.localhost", 200, "blog page"}, {"BLOG.localhost.:8080", 200, "blog page"},
        {"localhost", 200, "root page"},      {"127.0.0.1:8080", 200, "root page"},
        {"[::1]:8080", 200, "root page"},     {"example.org", 200, "root page"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const HttpAnswer answer = Get(c.host);
        EXPECT_EQ(answer.Status, c.status);
        EXPECT_EQ(answer.Body, c.body);
    }
    // No Host at all.
    const HttpAnswer bare = ParseAnswer(Exchange(Server->Port(), "GET / HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(bare.Body, "root page");
    ASSERT_EQ(Ignored.size(), 1u);
    EXPECT_NE(Ignored[0].find("may not set PORT"), std::string::npos) << Ignored[0];
}

TEST_F(SiteWire, AnUnknownNameGets404WithTheSitesForThisMachinesClients) {
    StartWithSites(Temp.Path() + "/sites");
    for (const char* host : {"nosuch.localhost:8080", "a.blog.localhost"}) {
        SCOPED_TRACE(host);
        const HttpAnswer answer = Get(host);
        EXPECT_EQ(answer.Status, 404);
        EXPECT_NE(answer.Body.find("No such site"), std::string::npos);
    }
    const HttpAnswer listed = Get("nosuch.localhost:8080");
    EXPECT_NE(listed.Body.find("href=\"//blog.localhost:8080/\""), std::string::npos)
        << listed.Body;
    EXPECT_NE(listed.Body.find("//shop.localhost:8080/"), std::string::npos);
}

TEST_F(SiteWire, AClientFromAnotherMachineGetsThe404WithoutTheList) {
    std::string outward;
    for (const TInterfaceAddress& a : ListInterfaceAddresses())
        if (a.Active && !a.IPv4.empty() && a.IPv4.rfind("127.", 0) != 0) outward = a.IPv4;
    if (outward.empty()) GTEST_SKIP() << "this machine has no address but loopback";
    Server->Server->Bindings[0].IP = outward;
    StartWithSites(Temp.Path() + "/sites");
    // Connected to the machine's own outward address, the client comes from it too.
    RawClient client(Server->Port(), outward.c_str());
    client.Send("GET / HTTP/1.0\r\nHost: nosuch.localhost\r\n\r\n");
    const HttpAnswer answer = ParseAnswer(client.ReadAll());
    EXPECT_EQ(answer.Status, 404);
    EXPECT_NE(answer.Body.find("No such site"), std::string::npos);
    EXPECT_EQ(answer.Body.find("blog"), std::string::npos) << answer.Body;
}

TEST_F(SiteWire, ASitesSettingsFileIsNeverServed) {
    StartWithSites(Temp.Path() + "/sites");
    for (const char* path : {"/.veskara.conf", "/.VESKARA.CONF"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Get("blog.localhost", path).Status, 404);
    }
}

TEST_F(SiteWire, ASiteWithPublicIndexPhpIsServedFromPublicAsAnApplication) {
    if (access("/usr/bin/php-cgi", X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    StartWithSites(Temp.Path() + "/sites");
    // The application mode's CGI block: REQUEST_URI is the target as sent.
    const HttpAnswer answer = Get("shop.localhost", "/index.php?page=2");
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Body, "shop /index.php?page=2");
    // The web root keeps the described block.
    EXPECT_EQ(Get("localhost", "/uri.php?page=2").Body, "root /uri.php");
}

// The head without its Date, which differs from one answer to the next.
std::string Undated(const HttpAnswer& answer) {
    std::string head = answer.Head;
    const std::size_t date = head.find("Date: ");
    if (date != std::string::npos) head.erase(date, head.find("\r\n", date) + 2 - date);
    return head + answer.Body;
}

TEST_F(SiteWire, AnApplicationSitesScriptsTakeEveryMethodWhileOtherHostsRefuseThemAsBefore) {
    if (access("/usr/bin/php-cgi", X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    Temp.Write("sites/shop/public/method.php",
               "<?php echo $_SERVER['REQUEST_METHOD'], ' ', file_get_contents('php://input');");
    Temp.Write("sites/shop/public/style.css", "a{}");
    const auto ask = [](int port, const std::string& line, const std::string& host,
                        const std::string& rest = "Content-Length: 4\r\n\r\nbody") {
        return ParseAnswer(Exchange(
            port, line + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" + rest));
    };
    // What the web root answers with no sites at all.
    Temp.Write("plain-logs/.keep", "");
    LiveServer plain(Temp.Path() + "/www", Temp.Path() + "/plain-logs");
    plain.Start();
    const HttpAnswer refused = ask(plain.Port(), "PUT /uri.php", "localhost");
    ASSERT_EQ(refused.Status, 501);

    StartWithSites(Temp.Path() + "/sites");
    struct Case {
        const char* line;
        const char* host;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"PUT /method.php", "shop.localhost", 200, "PUT body"},
        {"DELETE /method.php", "shop.localhost:8080", 200, "DELETE body"},
        {"PATCH /method.php", "SHOP.localhost.", 200, "PATCH body"},
        {"OPTIONS /style.css", "shop.localhost", 204, ""},
        {"DELETE /style.css", "shop.localhost", 405, nullptr},
        // Hosts that are not in the mode get the engine's own refusal.
        {"PUT /uri.php", "localhost", 501, nullptr},
        {"PUT /index.html", "blog.localhost", 501, nullptr},
        {"PUT /x", "nosuch.localhost", 501, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " at " + c.host);
        const HttpAnswer answer = ask(Server->Port(), c.line, c.host);
        EXPECT_EQ(answer.Status, c.status) << answer.Head;
        if (c.body != nullptr) {
            EXPECT_EQ(answer.Body, c.body);
        }
        if (c.status == 501) {
            EXPECT_EQ(Undated(answer), Undated(refused));
        }
        if (c.status == 204 || c.status == 405) {
            EXPECT_EQ(HeaderValue(answer, "Allow"), "GET, HEAD, POST, OPTIONS");
        }
    }
    // A header that fails before its Host is known is judged as the web root's,
    // so the method's refusal comes first, as it did.
    const HttpAnswer broken =
        ask(Server->Port(), "PUT /uri.php", "localhost", "Content-Length: x\r\n\r\n");
    EXPECT_EQ(Undated(broken), Undated(refused));
}

TEST_F(SiteWire, WithoutASitesFolderEveryHostGetsTheWebRoot) {
    StartWithSites("");
    EXPECT_EQ(Get("blog.localhost").Body, "root page");
    EXPECT_EQ(Get("nosuch.localhost").Status, 200);
}

}  // namespace
