#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Registry/RegistryRig.hpp"
#include "ScreenDialogs/ScreenFixtures.hpp"
#include "TerminalInput/InteractiveTerminal.hpp"
#include "TerminalInput/TerminalInputCheck.hpp"
#include "nuvik/permission/PermissionRequest.hpp"

namespace nuvik::host {
namespace {

using testing::RegistryRig;

// A source whose input screen the test sets, counting the reads.
class ScreenSource : public testing::TestSource {
public:
    using TestSource::TestSource;
    void showScreen(std::optional<std::string> screen) {
        std::lock_guard lock(screenMutex_);
        screen_ = std::move(screen);
    }
    int screenReads() const { return reads_; }
    boost::asio::awaitable<SourceResult<std::optional<std::string>>> inputScreen(std::string) override {
        ++reads_;
        std::lock_guard lock(screenMutex_);
        co_return screen_;
    }

private:
    std::mutex screenMutex_;
    std::optional<std::string> screen_ = std::string("$ ");
    std::atomic<int> reads_{0};
};

// A terminal with a screen of its own, or none (outer none).
class FakeTerminal : public InteractiveTerminal {
public:
    explicit FakeTerminal(std::optional<std::optional<std::string>> screen) : screen_(std::move(screen)) {}
    SourceResult<void> input(std::string) override { return {}; }
    boost::asio::awaitable<SourceResult<TerminalGrid>> screen() override { co_return TerminalGrid{}; }
    boost::asio::awaitable<SourceResult<bool>> change(std::chrono::steady_clock::time_point) override {
        co_return false;
    }
    boost::asio::awaitable<SourceResult<std::optional<std::optional<std::string>>>> inputScreen() override {
        co_return screen_;
    }
    std::optional<TerminalGrid> consumeCheckedGrid() override { return std::nullopt; }

private:
    std::optional<std::optional<std::string>> screen_;
};

struct CheckRig {
    RegistryRig rig;
    std::shared_ptr<ScreenSource> source;

    explicit CheckRig(std::vector<SessionSummary> rows = {testing::sourceRow("a")}) {
        source = std::make_shared<ScreenSource>("src", std::move(rows));
        rig.pool.run([r = rig.registry, s = source]() { return r->register_(s); });
        rig.refreshAll();
    }
    SourceResult<void> check(const std::shared_ptr<TerminalInputCheck>& check, bool adapterReadsScreen = false,
                             std::shared_ptr<InteractiveTerminal> terminal = nullptr) {
        return rig.pool.run(
            [check, adapterReadsScreen, terminal]() { return check->check(adapterReadsScreen, terminal); });
    }
    SourceResult<void> verify(std::string session) {
        return rig.pool.run([session]() { return TerminalInputCheck::verify(session); });
    }
};

WireError wireError(const SourceResult<void>& result) {
    EXPECT_FALSE(result);
    if (result) return {};
    const auto* wire = std::get_if<WireError>(&result.error());
    EXPECT_NE(wire, nullptr);
    return wire ? *wire : WireError{};
}

const std::string dialog = screens::claudeBashPrompt;

TEST(TerminalInputCheck, StripsOnlyWholeCSISequences) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"\x1b[1;31mDo you want to proceed?\x1b[0m", "Do you want to proceed?"},
        {"a\x1b(Bb", "a\x1b(Bb"},           // not a CSI: its ESC stays
        {"tail\x1b[12", "tail\x1b[12"},     // no final byte: kept as it is
        {"end\x1b", "end\x1b"},             // a lone ESC at the end
        {"plain text", "plain text"},
        {"\x1b[?2004hready\x1b[K", "ready"},
        {"x\x1b[31m\xff", "x\x1b[31m\xff"}, // what remains is no UTF-8: the input unchanged
    };
    for (const auto& c : cases) EXPECT_EQ(TerminalInputCheck::stripCSI(c.in), c.out) << c.in;
}

TEST(TerminalInputCheck, RequiresAScreenWithoutDialogBelowTheSizeLimit) {
    const std::size_t limit = TerminalInputCheck::maxScreenBytes;
    EXPECT_TRUE(TerminalInputCheck::requireClear(std::string(limit - 1, 'x')));
    for (const std::optional<std::string>& refused :
         {std::optional<std::string>(), std::optional<std::string>(std::string(limit, 'x')),
          std::optional<std::string>(dialog),
          std::optional<std::string>("\x1b[1;31mDo you want to proceed?\x1b[0m\n")}) {
        auto result = TerminalInputCheck::requireClear(refused);
        ASSERT_FALSE(result);
        EXPECT_EQ(std::get<WireError>(result.error()), TerminalInputCheck::unavailable);
    }
    EXPECT_EQ(TerminalInputCheck::unavailable.message, "Review the terminal on the Mac before typing.");
    EXPECT_EQ(TerminalInputCheck::unavailable.noSessionInput, true);
}

TEST(TerminalInputCheck, RefusesADialogAndTurnsLaterRefusalsIntoPartial) {
    CheckRig r;
    r.source->showScreen(dialog);
    auto first = std::make_shared<TerminalInputCheck>(r.rig.registry, "src:a");
    EXPECT_EQ(wireError(r.check(first)), TerminalInputCheck::unavailable);
    EXPECT_FALSE(first->attempted());

    auto second = std::make_shared<TerminalInputCheck>(r.rig.registry, "src:a");
    r.source->showScreen("$ ready");
    EXPECT_TRUE(r.check(second));
    EXPECT_TRUE(second->attempted());
    // Once something went through, a dialog means the draft may be half typed.
    r.source->showScreen(dialog);
    const WireError stopped = wireError(r.check(second));
    EXPECT_EQ(stopped, TerminalInputCheck::partial);
    EXPECT_EQ(stopped.message, "Input stopped. Check the draft on the Mac before retrying.");
    EXPECT_EQ(stopped.noSessionInput, false);
}

TEST(TerminalInputCheck, APendingPermissionOrUnknownSessionFailsBeforeAnyScreenRead) {
    SessionSummary waiting = testing::sourceRow("a");
    PermissionRequest request;
    request.id = "p1";
    request.tool = "Bash";
    waiting.pendingPermission = request;
    CheckRig r({waiting});

    auto check = std::make_shared<TerminalInputCheck>(r.rig.registry, "src:a");
    const WireError refused = wireError(r.check(check));
    EXPECT_EQ(refused.message, "Review the pending permission request on its card or on the Mac.");
    EXPECT_EQ(refused.noSessionInput, true);

    auto unknown = std::make_shared<TerminalInputCheck>(r.rig.registry, "src:gone");
    auto result = r.check(unknown);
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<SourceError>(result.error()), SourceError::unknownSession("src:gone"));
    EXPECT_EQ(r.source->screenReads(), 0);
}

TEST(TerminalInputCheck, AsksTheRecipientVerifierAroundTheScreenRead) {
    CheckRig r;
    auto calls = std::make_shared<testing::EventLog>();
    auto failAfterScreen = std::make_shared<std::atomic<bool>>(false);
    auto verifier = [calls, failAfterScreen](bool beforeScreen) -> boost::asio::awaitable<SourceResult<void>> {
        calls->add(beforeScreen ? "before" : "after");
        if (!beforeScreen && failAfterScreen->load())
            co_return std::unexpected(SourceFailure(WireError(WireErrorCode::stalePrompt, "sheet changed", true)));
        co_return SourceResult<void>{};
    };
    auto check = std::make_shared<TerminalInputCheck>(r.rig.registry, "src:a", verifier);
    EXPECT_TRUE(r.check(check));
    EXPECT_EQ(calls->events(), (std::vector<std::string>{"before", "after"}));

    auto fresh = std::make_shared<TerminalInputCheck>(r.rig.registry, "src:a", verifier);
    failAfterScreen->store(true);
    EXPECT_EQ(wireError(r.check(fresh)).message, "sheet changed");
    EXPECT_FALSE(fresh->attempted());
}

TEST(TerminalInputCheck, AnAdapterThatReadsTheScreenItselfSkipsTheScreen) {
    CheckRig r;
    r.source->showScreen(dialog);
    auto check = std::make_shared<TerminalInputCheck>(r.rig.registry, "src:a");
    EXPECT_TRUE(r.check(check, true));
    EXPECT_TRUE(check->attempted());
    EXPECT_EQ(r.source->screenReads(), 0);
}

TEST(TerminalInputCheck, ATerminalWithItsOwnScreenIsJudgedByIt) {
    CheckRig r;
    r.source->showScreen(dialog);
    auto clear = std::make_shared<FakeTerminal>(std::optional<std::string>("$ "));
    EXPECT_TRUE(r.check(std::make_shared<TerminalInputCheck>(r.rig.registry, "src:a"), false, clear));
    EXPECT_EQ(r.source->screenReads(), 0);

    // Inner none: the terminal's screen could not be read as text.
    auto unreadable = std::make_shared<FakeTerminal>(std::optional<std::optional<std::string>>(std::in_place, std::nullopt));
    EXPECT_EQ(wireError(r.check(std::make_shared<TerminalInputCheck>(r.rig.registry, "src:a"), false, unreadable)),
              TerminalInputCheck::unavailable);

    // Outer none: the source's screen decides.
    auto none = std::make_shared<FakeTerminal>(std::nullopt);
    EXPECT_EQ(wireError(r.check(std::make_shared<TerminalInputCheck>(r.rig.registry, "src:a"), false, none)),
              TerminalInputCheck::unavailable);
    EXPECT_EQ(r.source->screenReads(), 1);
}

TEST(TerminalInputCheck, VerifyRunsTheChecksBoundToTheSessionOnly) {
    CheckRig r;
    r.source->showScreen(dialog);
    // Nothing bound: nothing is read and typing may go on.
    EXPECT_TRUE(r.verify("src:a"));
    EXPECT_EQ(r.source->screenReads(), 0);
    {
        auto check = std::make_shared<TerminalInputCheck>(r.rig.registry, "src:a");
        auto binding = check->bind();
        EXPECT_EQ(wireError(r.verify("src:a")), TerminalInputCheck::unavailable);
        EXPECT_TRUE(r.verify("src:other"));
        TerminalInputCheck::Binding moved = std::move(binding);
        EXPECT_FALSE(r.verify("src:a"));
    }
    EXPECT_TRUE(r.verify("src:a"));
    EXPECT_EQ(TerminalInputCheck::publicID("tmux", "tmux:default:%1"), "tmux:default:%1");
    EXPECT_EQ(TerminalInputCheck::publicID("zmx", "work"), "zmx:work");
}

}  // namespace
}  // namespace nuvik::host
