#include <gtest/gtest.h>

#include "Sources/ZmxParsers.hpp"

namespace nuvik::host {
namespace {

TEST(ZmxParsersTests, ListingLines) {
    std::string full = "\u2192 name=dev\tpid=+12\tclients=2\tcreated=1700000000.5\tcwd=/w\tcmd=a=b\ttitle=T\tstatus=x\n";
    auto listing = ZmxParsers::listWithErrors(full + "\n  \t \nname=b\tpid=-3\tclients=many\tcreated=soon\n");
    ASSERT_EQ(listing.entries.size(), 2u);
    ZmxSessionEntry dev{"dev", 12, 2, 1700000000.5, "/w", "a=b", {{"title", "T"}}, true};
    EXPECT_EQ(listing.entries[0], dev);
    ZmxSessionEntry b{"b", -3, 0, std::nullopt, std::nullopt, std::nullopt, {}, false};
    EXPECT_EQ(listing.entries[1], b);
    EXPECT_TRUE(listing.erroredNames.empty());

    struct Case {
        const char* text;
        std::size_t entries;
        std::set<std::string> errored;
    } cases[] = {
        {"name=a\tpid=1\terr=broken\n", 0, {"a"}},
        {"name=-bad\tpid=1\terr=broken\n", 0, {}},
        {"name=a\n", 0, {}},
        {"pid=1\n", 0, {}},
        {"name=a\tpid=2147483648\n", 0, {}},
        {"name=a\tpid=12x\n", 0, {}},
        {"name a pid 1\n", 0, {}},
        {"name=a\tpid=1\nname=a\tpid=1\n", 2, {}},  // the same name twice stays twice
        {"\u00A0name=a\tpid=1\u3000\n", 1, {}},
        {"name=a\tpid=1\tpid=x\n", 0, {}},  // the later value wins
        {"", 0, {}},
    };
    for (const auto& c : cases) {
        auto parsed = ZmxParsers::listWithErrors(c.text);
        EXPECT_EQ(parsed.entries.size(), c.entries) << c.text;
        EXPECT_EQ(parsed.erroredNames, c.errored) << c.text;
    }
}

TEST(ZmxParsersTests, AddressableNames) {
    for (const char* good : {"a", "_x", ".hidden", "A1:b@c+d-e.f", "9"})
        EXPECT_TRUE(ZmxParsers::isAddressable(good)) << good;
    for (const char* bad : {"", ".", "..", "-a", "a b", "a/b", "é", ":a"}) EXPECT_FALSE(ZmxParsers::isAddressable(bad)) << bad;
    EXPECT_TRUE(ZmxParsers::isAddressable(std::string(128, 'a')));
    EXPECT_FALSE(ZmxParsers::isAddressable(std::string(129, 'a')));
}

}  // namespace
}  // namespace nuvik::host
