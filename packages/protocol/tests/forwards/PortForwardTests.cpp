// Port-forward records and the validation of a tunnel's target.
#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/forwards/PortForward.hpp"

namespace nuvik {
namespace {

using test::wire;
using test::read;

std::string repeat(std::string_view piece, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += piece;
    return s;
}

TEST(PortForward, ValidatedAcceptsOnlyNumericLoopbackAndTrims) {
    using Opt = std::optional<std::string>;
    struct Case {
        std::string host;
        std::int64_t port;
        Opt session;
        std::optional<PortForwardRequest> expected;
    } cases[] = {
        {" 127.0.0.1\n", 3000, std::nullopt, PortForwardRequest{"127.0.0.1", 3000, std::nullopt}},
        {"\u2028::1\u00a0", 1, Opt("\ts1\n"), PortForwardRequest{"::1", 1, "s1"}},
        {"127.0.0.1", 65535, Opt(repeat("e\u0301", 256)), PortForwardRequest{"127.0.0.1", 65535, repeat("e\u0301", 256)}},
        {"localhost", 80, std::nullopt, std::nullopt},
        {"[::1]", 80, std::nullopt, std::nullopt},
        {"127.0.0.2", 80, std::nullopt, std::nullopt},
        {"0:0:0:0:0:0:0:1", 80, std::nullopt, std::nullopt},
        {"", 80, std::nullopt, std::nullopt},
        {"8.8.8.8", 80, std::nullopt, std::nullopt},
        {"127.0.0.1", 0, std::nullopt, std::nullopt},
        {"127.0.0.1", 65536, std::nullopt, std::nullopt},
        {"127.0.0.1", -1, std::nullopt, std::nullopt},
        {"127.0.0.1", 80, Opt("   "), std::nullopt},
        {"127.0.0.1", 80, Opt(""), std::nullopt},
        {"127.0.0.1", 80, Opt(repeat("a", 257)), std::nullopt},
        {"127.0.0.1", 80, Opt("a\tb"), std::nullopt},
        {"127.0.0.1", 80, Opt("ab\x01"), std::nullopt},
        {"127.0.0.1", 80, Opt("a\u0085b"), std::nullopt},
        {"127.0.0.1", 80, Opt("a\x7f"), std::nullopt},
        {"127.0.0.1", 80, Opt("a\xff"), std::nullopt},
    };
    for (const auto& c : cases) {
        PortForwardRequest r{c.host, c.port, c.session};
        EXPECT_EQ(r.validated(), c.expected) << c.host << " " << c.port << " " << c.session.value_or("<none>");
    }
}

TEST(PortForward, RecordsDecodeOnlyTheShape) {
    auto req = read<PortForwardRequest>(R"({"host":"93.184.216.34","port":80})");
    ASSERT_TRUE(req);
    EXPECT_EQ(*req, (PortForwardRequest{"93.184.216.34", 80, std::nullopt}));
    EXPECT_FALSE(req->validated());
    EXPECT_EQ(wire(PortForwardRequest{"::1", 8080, "s"}), R"({"host":"::1","port":8080,"sessionId":"s"})");
    EXPECT_FALSE(read<PortForwardRequest>(R"({"host":"::1"})"));
    EXPECT_FALSE(read<PortForwardRequest>(R"({"host":"::1","port":"80"})"));

    auto okOnly = read<PortForwardReply>(R"({"ok":true})");
    ASSERT_TRUE(okOnly);
    EXPECT_EQ(*okOnly, (PortForwardReply{true, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(wire(PortForwardReply{false, "No session listens on that port", std::nullopt, std::nullopt}),
              R"({"error":"No session listens on that port","ok":false})");
    EXPECT_EQ(wire(PortForwardReply{true, std::nullopt, "127.0.0.1", 3000}),
              R"({"ok":true,"targetHost":"127.0.0.1","targetPort":3000})");
    EXPECT_FALSE(read<PortForwardReply>(R"({"error":"x"})"));
}

TEST(PortForward, CloseReasonsUseTheirRawTextsStrictly) {
    using R = PortForwardCloseReason;
    struct Case {
        R reason;
        const char* raw;
    } cases[] = {{R::invalidTarget, "invalid-target"}, {R::tunnelLimitReached, "tunnel-limit"},
                 {R::connectFailed, "connect-failed"}, {R::idleTimeout, "idle-timeout"},
                 {R::unauthorized, "unauthorized"},    {R::peerClosed, "peer-closed"}};
    for (const auto& c : cases) {
        EXPECT_EQ(rawValue(c.reason), c.raw);
        EXPECT_EQ(fromRawValue<R>(c.raw), c.reason);
        EXPECT_EQ(wire(c.reason), std::string("\"") + c.raw + "\"");
        EXPECT_EQ(read<R>(std::string("\"") + c.raw + "\""), c.reason);
    }
    EXPECT_FALSE(read<R>(R"("invalidTarget")"));
    EXPECT_FALSE(read<R>(R"("closed")"));
    EXPECT_EQ(fromRawValue<R>("idleTimeout"), std::nullopt);
}

}  // namespace
}  // namespace nuvik
