#include "engine/uri.h"

#include <gtest/gtest.h>

TEST(TIdURI, SplitsTargetsIntoTheirParts) {
    struct Case {
        const char* text;
        std::string scheme, user, password, host, port, path, document, params, fragment;
    };
    const Case kCases[] = {
        {"/dir/sub/page.php", "", "", "", "", "", "/dir/sub/", "page.php", "", ""},
        {"\\dir\\file.htm", "", "", "", "", "", "/dir/", "file.htm", "", ""},
        {"/a=b/c", "", "", "", "", "", "/", "a", "=b/c", ""},
        {"page#top", "", "", "", "", "", "", "page#top", "", ""},
        {"http://u:p@h:81/a/b.html", "http", "u", "p", "h", "81", "/a/", "b.html", "", ""},
        {"/x.php?a=1/2&b#frag", "", "", "", "", "", "/", "x.php", "?a=1/2&b", "frag"},
        {"http://h/d/p.htm#top", "http", "", "", "h", "", "/d/", "p.htm", "", "top"},
        {"http://h/p?q=1#f", "http", "", "", "h", "", "/", "p", "?q=1", "f"},
        {"http://:secret@h/", "http", "", "", "h", "", "/", "", "", ""},
        {"http://h", "http", "", "", "h", "", "/", "", "", ""},
        {"", "", "", "", "", "", "", "", "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        TIdURI uri(c.text);
        EXPECT_EQ(uri.SchemePart, c.scheme);
        EXPECT_EQ(uri.UserPart, c.user);
        EXPECT_EQ(uri.PasswordPart, c.password);
        EXPECT_EQ(uri.HostPart, c.host);
        EXPECT_EQ(uri.PortPart, c.port);
        EXPECT_EQ(uri.PathPart, c.path);
        EXPECT_EQ(uri.DocumentPart, c.document);
        EXPECT_EQ(uri.ParamPart, c.params);
        EXPECT_EQ(uri.FragmentPart, c.fragment);
    }
}
