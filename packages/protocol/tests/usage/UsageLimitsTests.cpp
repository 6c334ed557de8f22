#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/usage/UsageLimits.hpp"

namespace nuvik::test {
namespace {

using namespace std::chrono_literals;
using O = UsageWindowObservation;
const Date now = DateCoding::parse("2026-12-17T12:00:00Z").value();

UsageWindow window(std::string agent, std::string id = "w") {
    UsageWindow w;
    w.id = std::move(id);
    w.agent = std::move(agent);
    return w;
}

TEST(UsageWindow, ObservationTable) {
    struct Case {
        const char* name;
        UsageWindow w;
        O expected;
    };
    auto make = [](std::string agent, std::optional<double> used, std::optional<double> last,
                   std::optional<Date> captured, std::optional<Date> resets) {
        auto w = window(std::move(agent));
        w.percentUsed = used;
        w.lastKnownPercent = last;
        w.capturedAt = captured;
        w.resetsAt = resets;
        return w;
    };
    Date future = now + 2h, past = now - 1s;
    Case cases[] = {
        {"reset at now", make("claude", 50, 40, now - 10s, now), {O::Reset{}}},
        {"reset passed, unknown agent", make("other", 50, std::nullopt, std::nullopt, past), {O::Reset{}}},
        {"claude fresh", make("claude", 50, std::nullopt, now - 3599s, future), {O::Current{50}}},
        {"claude future capture", make("claude", 50, std::nullopt, now + 60s, std::nullopt), {O::Current{50}}},
        {"claude stale", make("claude", 50, std::nullopt, now - 3600s, future), {O::LastKnown{50, now - 3600s}}},
        {"claude stale no reset", make("claude", 50, std::nullopt, now - 3600s, std::nullopt), {O::Unknown{}}},
        {"claude stale nothing", make("claude", std::nullopt, std::nullopt, now - 7200s, future), {O::Unknown{}}},
        {"claude last known fresh", make("claude", 50, 70, now - 10s, future), {O::LastKnown{70, now - 10s}}},
        {"claude last known stale", make("claude", 50, 70, now - 9000s, future), {O::LastKnown{70, now - 9000s}}},
        {"claude last known no reset", make("claude", 50, 70, now - 10s, std::nullopt), {O::Unknown{}}},
        {"claude no capture", make("claude", 12, 70, std::nullopt, future), {O::Current{12}}},
        {"Claude is another agent", make("Claude", 12, std::nullopt, now - 9000s, future), {O::Current{12}}},
        {"codex old capture", make("codex", 33, std::nullopt, now - 90000s, future), {O::Current{33}}},
        {"gemini nothing", make("gemini", std::nullopt, std::nullopt, now, std::nullopt), {O::Unknown{}}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.w.observation(now), c.expected) << c.name;
    EXPECT_EQ(O{O::Reset{}}.percent(), std::nullopt);
    EXPECT_EQ(O{O::Unknown{}}.percent(), std::nullopt);
    EXPECT_EQ((O{O::LastKnown{4.5, now}}.percent()), 4.5);
}

TEST(UsageWindow, WindowIdentity) {
    auto pair = [](UsageWindow a, UsageWindow b) { return a.matchesAccountWindow(b, now); };
    auto with = [](UsageWindow w, auto change) {
        change(w);
        return w;
    };
    auto claude = with(window("claude", "claude:weekly_all"), [](auto& w) { w.windowMinutes = 10080; });
    EXPECT_TRUE(pair(claude, claude));
    EXPECT_FALSE(pair(claude, with(claude, [](auto& w) { w.id = "claude:weekly_opus"; })));
    EXPECT_FALSE(pair(claude, with(claude, [](auto& w) { w.model = "opus"; })));
    EXPECT_FALSE(pair(claude, with(claude, [](auto& w) { w.windowMinutes = 300; })));
    EXPECT_FALSE(pair(with(claude, [](auto& w) { w.plan = "max"; }), with(claude, [](auto& w) { w.plan = "pro"; })));
    EXPECT_TRUE(pair(with(claude, [](auto& w) { w.plan = "max"; }), claude)) << "plan on one side only";

    auto codex = with(window("codex", "codex:acct:primary"), [](auto& w) { w.windowMinutes = 300; });
    EXPECT_TRUE(pair(codex, with(codex, [](auto& w) { w.id = "codex:acct:secondary"; })));
    EXPECT_TRUE(pair(codex, with(codex, [](auto& w) { w.id = "codex::acct:other"; }))) << "empty parts dropped";
    EXPECT_FALSE(pair(codex, with(codex, [](auto& w) { w.id = "codex:other:primary"; })));
    EXPECT_TRUE(pair(with(codex, [](auto& w) { w.id = "a"; }), with(codex, [](auto& w) { w.id = "b"; })));
    EXPECT_TRUE(pair(codex, with(codex, [](auto& w) { w.model = "gpt"; })));
    EXPECT_FALSE(pair(with(codex, [](auto& w) { w.model = "a"; }), with(codex, [](auto& w) { w.model = "b"; })));
    auto codexNoLength = window("codex", "codex:acct:primary");
    EXPECT_FALSE(pair(codexNoLength, with(codexNoLength, [](auto& w) { w.id = "codex:acct:secondary"; })));

    auto gemini = with(window("gemini", "gemini:1"), [](auto& w) { w.windowMinutes = 1440; });
    EXPECT_TRUE(pair(gemini, with(gemini, [](auto& w) { w.id = "gemini:2"; })));
    EXPECT_FALSE(pair(gemini, with(gemini, [](auto& w) { w.agent = "codex"; })));
}

TEST(UsageWindow, AccountWindowResets) {
    auto base = window("codex", "codex:a");
    auto at = [&](std::optional<Date> resets, std::optional<double> last = std::nullopt) {
        auto w = base;
        w.resetsAt = resets;
        w.percentUsed = 10;
        w.lastKnownPercent = last;
        return w;
    };
    EXPECT_TRUE(at(now + 1000s).matchesAccountWindow(at(now + 1300s), now));
    EXPECT_FALSE(at(now + 1000s).matchesAccountWindow(at(now + 1301s), now));
    EXPECT_TRUE(at(now - 5s).matchesAccountWindow(at(now + 1301s), now));
    EXPECT_TRUE(at(std::nullopt).matchesAccountWindow(at(now + 1301s), now));

    base = window("claude", "claude:5h");
    auto stale = [&](std::optional<Date> resets) {
        auto w = at(resets);
        w.capturedAt = now - 4000s;
        return w;
    };
    EXPECT_FALSE(stale(now + 1000s).matchesAccountWindow(at(now + 1301s), now)) << "last known needs close resets";
    EXPECT_TRUE(stale(now + 1000s).matchesAccountWindow(at(now + 1300s), now));
    EXPECT_TRUE(at(std::nullopt).matchesAccountWindow(at(now + 10s, 40), now)) << "without capture, not last known";
}

TEST(UsageLimits, WireForms) {
    auto only = read<UsageLimits>(R"({"asOf":"2026-12-17T12:00:00Z","windows":[{"id":"claude:5h","agent":"claude"}]})");
    ASSERT_TRUE(only);
    EXPECT_EQ(only->windows.at(0), window("claude", "claude:5h"));
    EXPECT_EQ(wire(*only), R"({"asOf":"2026-12-17T12:00:00Z","windows":[{"agent":"claude","id":"claude:5h"}]})");

    auto w = window("codex", "codex:a:primary");
    w.windowMinutes = 300;
    w.model = "gpt-5";
    w.percentUsed = 12.5;
    w.lastKnownPercent = 140.5;
    w.resetsAt = now + 3600s;
    w.plan = "pro";
    w.capturedAt = now;
    w.history = std::vector<UsageWindowSample>{{now - 60s, 11.25}};
    UsageLimits limits{{w}, now};
    auto text = wire(limits);
    EXPECT_EQ(text, R"({"asOf":"2026-12-17T12:00:00Z","windows":[{"agent":"codex","capturedAt":"2026-12-17T12:00:00Z",)"
                    R"("history":[{"at":"2026-12-17T11:59:00Z","percent":11.25}],"id":"codex:a:primary",)"
                    R"("lastKnownPercent":140.5,"model":"gpt-5","percentUsed":12.5,"plan":"pro",)"
                    R"("resetsAt":"2026-12-17T13:00:00Z","windowMinutes":300}]})");
    EXPECT_EQ(read<UsageLimits>(text), limits);

    for (const char* bad : {R"({"windows":[]})", R"({"asOf":"2026-12-17T12:00:00Z"})",
                            R"({"asOf":"2026-12-17T12:00:00Z","windows":[{"id":"x"}]})",
                            R"({"asOf":"2026-12-17T12:00:00Z","windows":[{"agent":"x"}]})",
                            R"({"asOf":"2026-12-17T12:00:00Z","windows":[{"id":"x","agent":"y","percentUsed":"5"}]})"})
        EXPECT_FALSE(read<UsageLimits>(bad)) << bad;
}

}  // namespace
}  // namespace nuvik::test
