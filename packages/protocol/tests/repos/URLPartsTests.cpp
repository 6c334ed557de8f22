// The URL splitter behind the address rules.
#include <gtest/gtest.h>

#include "nuvik/repos/URLParts.hpp"

namespace nuvik {
namespace {

TEST(URLParts, SplitsSchemeAuthorityAndRestAsWritten) {
    auto p = parseURL("HTTPS://u:p%41@Example.com:8443/a/b?q=1#f");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->scheme, "HTTPS");
    EXPECT_TRUE(p->hasAuthority);
    EXPECT_EQ(p->userInfo, "u:p%41");
    EXPECT_EQ(p->host, "Example.com");
    EXPECT_EQ(p->port, "8443");
    EXPECT_EQ(p->rest, "/a/b?q=1#f");
    EXPECT_EQ(p->textWithoutUserInfo(), "HTTPS://Example.com:8443/a/b?q=1#f");

    auto v6 = parseURL("ssh://git@[::1]:22/r.git");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "[::1]");
    EXPECT_EQ(v6->textWithoutUserInfo(), "ssh://[::1]:22/r.git");

    auto noAuthority = parseURL("mailto:a@b.c");
    ASSERT_TRUE(noAuthority);
    EXPECT_FALSE(noAuthority->hasAuthority);
    EXPECT_EQ(noAuthority->textWithoutUserInfo(), "mailto:a@b.c");
}

TEST(URLParts, RefusesTextsThatAreNotURLs) {
    for (const char* text : {"", "no scheme here", "/just/a/path", "1http://x", "https://exa mple.com/", "https://x.com/a b",
                             "https://x.com/\n", "https://x.com/%zz", "https://x.com/%4", "https://x.com:80a/",
                             "https://[::1/", "https://x.com/é", "https://x.com/a#b#c", ":x", "git@github.com:o/r.git"})
        EXPECT_FALSE(parseURL(text)) << text;
}

}  // namespace
}  // namespace nuvik
