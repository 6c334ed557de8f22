#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/resources/SessionResources.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik {
namespace {

using test::wire;
using test::read;

ListeningPort port(std::int64_t number, std::string host, std::optional<std::string> name = std::nullopt,
                   std::optional<std::int32_t> pid = std::nullopt) {
    return ListeningPort{number, std::move(host), std::move(name), pid};
}

TEST(SessionResources, JSON) {
    SessionResources report{DateCoding::parse("2026-12-17T08:20:05Z").value(),
                            {{"s1", {12.5, 1048576, 3, 1, std::vector<ListeningPort>{port(3000, "127.0.0.1", "node", 42)}}},
                             {"s2", {std::nullopt, 0, 0, 0, std::nullopt}}}};
    const std::string text =
        R"({"asOf":"2026-12-17T08:20:05Z","sessions":{"s1":{"cpuPercent":12.5,"listeningPorts":[{"host":"127.0.0.1",)"
        R"("pid":42,"port":3000,"processName":"node"}],"memoryBytes":1048576,"processes":3,"unreadable":1},)"
        R"("s2":{"memoryBytes":0,"processes":0,"unreadable":0}}})";
    EXPECT_EQ(wire(report), text);
    auto back = read<SessionResources>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, report);

    // Decoding does not sanitise.
    auto raw = read<ListeningPort>(R"({"port":70000,"host":" LocalHost "})");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->host, " LocalHost ");

    const char* refused[] = {
        R"({"memoryBytes":-1,"processes":0,"unreadable":0})",
        R"({"memoryBytes":1.5,"processes":0,"unreadable":0})",
        R"({"memoryBytes":1,"processes":0})",
        R"({"memoryBytes":1,"processes":0,"unreadable":0,"listeningPorts":[{"port":1,"host":"*","pid":2147483648}]})",
    };
    for (const char* t : refused) EXPECT_FALSE(read<SessionResourceUsage>(t)) << t;
    EXPECT_FALSE(read<SessionResources>(R"({"sessions":{}})"));
}

TEST(SessionResources, NonFiniteCPUFailsEncodingLoudly) {
    SessionResourceUsage usage{std::numeric_limits<double>::quiet_NaN(), 1, 1, 0, std::nullopt};
    EXPECT_FALSE(WireCoding::wireEncoder().encode(usage));
}

TEST(ListeningPort, DerivedTexts) {
    EXPECT_EQ(port(8080, "::1").id(), "::1:8080");
    EXPECT_EQ(port(8080, "::1").label(), ":8080");
    EXPECT_EQ(port(8080, "0.0.0.0").label(), ":8080");
    EXPECT_EQ(port(8080, "::1").targetLoopbackHost(), "::1");
    EXPECT_EQ(port(8080, "*").targetLoopbackHost(), "127.0.0.1");
    EXPECT_EQ(port(8080, "[::1]").targetLoopbackHost(), "127.0.0.1");
}

TEST(ListeningPort, SinglePortRule) {
    const std::string seventy(70, 'p');
    struct Case {
        const char* name;
        ListeningPort in;
        std::optional<ListeningPort> out;
    } cases[] = {
        {"port 0", port(0, "127.0.0.1"), std::nullopt},
        {"port above range", port(65536, "127.0.0.1"), std::nullopt},
        {"highest port", port(65535, "*"), port(65535, "*")},
        {"localhost refused", port(80, "localhost"), std::nullopt},
        {"LAN address refused", port(80, "192.168.1.4"), std::nullopt},
        {"bracketed ::1 with blanks", port(80, " [::1]\n"), port(80, "::1")},
        {"[::] is wildcard", port(80, "[::]"), port(80, "*")},
        {":: is wildcard", port(80, "::"), port(80, "*")},
        {"capitals and NBSP", port(80, "\xC2\xA0" "0.0.0.0\t"), port(80, "0.0.0.0")},
        {"control-only name", port(80, "*", "\x1B\x07 \t\xC2\x85"), port(80, "*")},
        {"controls dropped inside", port(80, "*", " no\x1B[31mde \xC2\x9B"), port(80, "*", "no[31mde")},
        {"long name cut", port(80, "*", seventy), port(80, "*", std::string(64, 'p'))},
        {"pid 0 dropped", port(80, "*", std::nullopt, 0), port(80, "*")},
        {"negative pid dropped", port(80, "*", std::nullopt, -4), port(80, "*")},
        {"pid kept", port(80, "*", std::nullopt, 7), port(80, "*", std::nullopt, 7)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.in.sanitized(), c.out) << c.name;

    std::string flags;
    for (int i = 0; i < 70; ++i) flags += "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // 70 flags, 140 scalars
    auto cut = port(80, "*", flags).sanitized();
    ASSERT_TRUE(cut && cut->processName);
    EXPECT_EQ(text::graphemeCount(*cut->processName), 64u);
}

TEST(ListeningPort, ListRule) {
    using L = std::vector<ListeningPort>;
    struct Case {
        const char* name;
        L in, out;
    } cases[] = {
        {"empty", {}, {}},
        {"nothing acceptable", {port(0, "127.0.0.1"), port(70000, "*"), port(22, "localhost"), port(22, "10.0.0.2")}, {}},
        {"specific replaces wildcard", {port(80, "0.0.0.0", "a"), port(80, "127.0.0.1")}, {port(80, "127.0.0.1")}},
        {"specific stays before wildcard", {port(80, "127.0.0.1", "web"), port(80, "0.0.0.0", "x"), port(80, "*", "y")},
         {port(80, "127.0.0.1", "web")}},
        {"named wildcard replaces unnamed specific", {port(80, "127.0.0.1"), port(80, "*", "node")}, {port(80, "*", "node")}},
        {"first of equals stays", {port(80, "*", "a"), port(80, "0.0.0.0", "b")}, {port(80, "*", "a")}},
        {"families kept apart", {port(80, "::1"), port(80, "127.0.0.1")}, {port(80, "127.0.0.1"), port(80, "::1")}},
        {"wildcard v6 shares the v4 key", {port(80, "[::]"), port(80, "::1", "n")}, {port(80, "*"), port(80, "::1", "n")}},
        {"sorted by port", {port(9000, "*"), port(22, "127.0.0.1"), port(80, "*")},
         {port(22, "127.0.0.1"), port(80, "*"), port(9000, "*")}},
    };
    for (const auto& c : cases) EXPECT_EQ(ListeningPort::sanitizedList(c.in), c.out) << c.name;

    L twenty;
    for (int i = 20; i >= 1; --i) twenty.push_back(port(4000 + i, "127.0.0.1"));
    auto kept = ListeningPort::sanitizedList(twenty);
    ASSERT_EQ(kept.size(), 16u);
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].port, 4001 + static_cast<std::int64_t>(i));
}

}  // namespace
}  // namespace nuvik
