// Terminal windows and input grants: who may type, for how long, how fast.
#include <gtest/gtest.h>

#include "InteractiveTerminal/TerminalOwners.hpp"
#include "TerminalInput/InteractiveTerminal.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using Instant = TerminalOwners::Instant;

// Takes bytes; nothing else of it is used by the owners->
class RecordingTerminal final : public InteractiveTerminal {
public:
    SourceResult<void> input(std::string bytes) override {
        written += bytes;
        return {};
    }
    asio::awaitable<SourceResult<TerminalGrid>> screen() override { co_return TerminalGrid{}; }
    asio::awaitable<SourceResult<bool>> change(std::chrono::steady_clock::time_point) override { co_return false; }
    asio::awaitable<SourceResult<std::optional<std::optional<std::string>>>> inputScreen() override {
        co_return std::optional<std::optional<std::string>>{};
    }
    std::optional<TerminalGrid> consumeCheckedGrid() override { return std::nullopt; }
    std::string written;
};

const TerminalOwners::Write direct = [](std::string_view bytes, InteractiveTerminal& terminal) {
    return terminal.input(std::string(bytes));
};

struct OwnersFixture : ::testing::Test {
    std::unique_ptr<TerminalOwners> owners = std::make_unique<TerminalOwners>();
    RecordingTerminal terminal;
    const Instant t0 = Instant{} + 1000s;
    const UUID phoneSocket = UUID::random(), padSocket = UUID::random();
    const UUID phoneWindow = UUID::random(), padWindow = UUID::random();
    const UUID instance = UUID::random();

    TerminalSelection selection(UUID window, std::string session = "rezoze:web", std::optional<UUID> on = {}) {
        return TerminalSelection{window, UUID::random(), std::move(session), on.value_or(instance), true};
    }
    static std::string errorText(const SourceFailure& failure) {
        if (const auto* source = std::get_if<SourceError>(&failure))
            return source->kind == SourceError::Kind::stalePrompt ? "stale" : "readOnly: " + source->detail;
        return "wire: " + std::get<WireError>(failure).message;
    }
    // Phone's window follows the session with its screen.
    void phoneFollows(const std::string& session = "rezoze:web") {
        owners->open("phone", phoneSocket, phoneWindow);
        owners->observe(phoneSocket, session, true);
    }
};

TEST_F(OwnersFixture, TakeNeedsTheDevicesOwnWindowFollowingTheSessionsScreen) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::string device;
        UUID window;
    };
    const std::vector<Case> cases = {
        {"no window at all", [] {}, "phone", phoneWindow},
        {"window of another device", [&] { phoneFollows(); }, "pad", phoneWindow},
        {"other nonce", [&] { phoneFollows(); }, "phone", padWindow},
        {"transcript only (screen not asked)",
         [&] {
             owners->open("phone", phoneSocket, phoneWindow);
             owners->observe(phoneSocket, "rezoze:web", false);
         },
         "phone", phoneWindow},
        {"unsubscribed after following",
         [&] {
             phoneFollows();
             owners->observe(phoneSocket, "rezoze:web", false);
         },
         "phone", phoneWindow},
        {"window closed", [&] {
             phoneFollows();
             owners->close(phoneSocket);
         },
         "phone", phoneWindow},
    };
    for (const auto& c : cases) {
        owners = std::make_unique<TerminalOwners>();
        c.setUp();
        auto lease = owners->take(selection(c.window), c.device, t0);
        ASSERT_FALSE(lease) << c.name;
        EXPECT_EQ(errorText(lease.error()), "stale") << c.name;
    }
    owners = std::make_unique<TerminalOwners>();
    phoneFollows();
    EXPECT_TRUE(owners->take(selection(phoneWindow), "phone", t0));
}

TEST_F(OwnersFixture, ASecondPaneOrAnotherDeviceOnTheInstanceWaitsUntilTheGrantLapses) {
    phoneFollows();
    owners->open("pad", padSocket, padWindow);
    owners->observe(padSocket, "rezoze:web", true);
    owners->observe(phoneSocket, "rezoze:other", true);

    auto first = owners->take(selection(phoneWindow), "phone", t0);
    ASSERT_TRUE(first);
    // Same window, even on another terminal instance; another window on the same instance.
    auto secondPane = owners->take(selection(phoneWindow, "rezoze:other", UUID::random()), "phone", t0 + 1s);
    auto otherDevice = owners->take(selection(padWindow), "pad", t0 + 1s);
    for (const auto* refused : {&secondPane, &otherDevice}) {
        ASSERT_FALSE(*refused);
        EXPECT_EQ(errorText(refused->error()), "readOnly: Another pane controls terminal input.");
    }
    // A turn keeps the first grant live; 5 s after its last turn it is gone.
    ASSERT_TRUE(owners->turn(*first, "", terminal, t0 + 3s, direct));
    EXPECT_FALSE(owners->take(selection(padWindow), "pad", t0 + 7999ms));
    auto taken = owners->take(selection(padWindow), "pad", t0 + 8s);
    ASSERT_TRUE(taken);
    EXPECT_EQ(owners->grantCount(), 1u);  // the lapsed grant was swept
    auto stale = owners->turn(*first, "x", terminal, t0 + 8s, direct);
    ASSERT_FALSE(stale);
    EXPECT_EQ(errorText(stale.error()), "stale");
    EXPECT_EQ(terminal.written, "");
}

TEST_F(OwnersFixture, GrantsEndWithTheirWindowOrTheirSessionsScreen) {
    struct Case {
        const char* name;
        std::function<void()> end;
    };
    const std::vector<Case> cases = {
        {"socket closed", [&] { owners->close(phoneSocket); }},
        {"unsubscribed", [&] { owners->observe(phoneSocket, "rezoze:web", false); }},
        {"device opened another window", [&] { owners->open("phone", UUID::random(), UUID::random()); }},
        {"released", [] {}},
    };
    for (const auto& c : cases) {
        owners = std::make_unique<TerminalOwners>();
        phoneFollows();
        auto lease = owners->take(selection(phoneWindow), "phone", t0);
        ASSERT_TRUE(lease) << c.name;
        if (std::string(c.name) == "released")
            owners->release(*lease);
        else
            c.end();
        auto turned = owners->turn(*lease, "a", terminal, t0 + 1s, direct);
        ASSERT_FALSE(turned) << c.name;
        EXPECT_EQ(errorText(turned.error()), "stale") << c.name;
    }
    // Subscribing again does not bring a grant back.
    owners = std::make_unique<TerminalOwners>();
    phoneFollows();
    auto lease = owners->take(selection(phoneWindow), "phone", t0);
    owners->observe(phoneSocket, "rezoze:web", false);
    owners->observe(phoneSocket, "rezoze:web", true);
    EXPECT_FALSE(owners->turn(*lease, "", terminal, t0 + 1s, direct));
    // Another device's windows stay.
    owners->open("pad", padSocket, padWindow);
    owners->open("phone", UUID::random(), UUID::random());
    EXPECT_EQ(owners->windowCount(), 2u);
}

TEST_F(OwnersFixture, TurnsAreBoundedBySizeAndRateAndEveryTurnCounts) {
    phoneFollows();
    auto lease = owners->take(selection(phoneWindow), "phone", t0);
    ASSERT_TRUE(lease);
    // The largest turn passes; one byte more is refused and uses no slot.
    ASSERT_TRUE(owners->turn(*lease, std::string(8192, 'a'), terminal, t0, direct));
    auto oversized = owners->turn(*lease, std::string(8193, 'b'), terminal, t0, direct);
    ASSERT_FALSE(oversized);
    EXPECT_EQ(errorText(oversized.error()), "wire: Terminal input limit reached.");
    EXPECT_EQ(std::get<WireError>(oversized.error()).code, WireErrorCode::rateLimited);
    EXPECT_EQ(terminal.written.size(), 8192u);
    // 119 more (empty ones count too) make 120 within the second; the 121st fails.
    for (int i = 1; i < 120; ++i)
        ASSERT_TRUE(owners->turn(*lease, i % 2 ? "" : "c", terminal, t0 + std::chrono::milliseconds(i), direct)) << i;
    auto limited = owners->turn(*lease, "d", terminal, t0 + 999ms, direct);
    ASSERT_FALSE(limited);
    EXPECT_EQ(errorText(limited.error()), "wire: Terminal input limit reached.");
    EXPECT_EQ(terminal.written.find('d'), std::string::npos);
    // The window slides: a second after the first turn one slot is free again.
    EXPECT_TRUE(owners->turn(*lease, "e", terminal, t0 + 1000ms, direct));
}

TEST_F(OwnersFixture, AFailedWriteStillRenewsTheGrantAndNoWriterMeansNoInput) {
    phoneFollows();
    auto lease = owners->take(selection(phoneWindow), "phone", t0);
    ASSERT_TRUE(lease);
    const TerminalOwners::Write refusing = [](std::string_view, InteractiveTerminal&) -> SourceResult<void> {
        return std::unexpected(SourceFailure(WireError(WireErrorCode::refused, "Review the terminal on the Mac before typing.", true)));
    };
    auto refused = owners->turn(*lease, "x", terminal, t0 + 4s, refusing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(errorText(refused.error()), "wire: Review the terminal on the Mac before typing.");
    // Renewed at 4 s, so live at 8 s.
    EXPECT_TRUE(owners->turn(*lease, "", terminal, t0 + 8s, {}));
    EXPECT_FALSE(owners->turn(*lease, "y", terminal, t0 + 8s, {}));
    EXPECT_EQ(terminal.written, "");
}

TEST(PollChange, StepsFourMillisecondsOrUpToTheDeadline) {
    testing::IoPool pool;
    const auto now = std::chrono::steady_clock::now;
    EXPECT_TRUE(pool.run([&]() { return pollChange(now() + 50ms); }));
    EXPECT_FALSE(pool.run([&]() { return pollChange(now() + 2ms); }));
    EXPECT_FALSE(pool.run([&]() { return pollChange(now() - 1s); }));
}

}  // namespace
}  // namespace nuvik::host
