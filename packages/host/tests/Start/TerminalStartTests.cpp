#include <gtest/gtest.h>

#include "Start/TerminalStart.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host::testing {
namespace {

TEST(TerminalStartTest, RequireTargetNeedsAnExactId) {
    const std::vector<StartTarget> targets = {{"/tmp/tmux-0/default", "tmux", "tmux · default"},
                                              {"/tmp/tmux-0/work", "tmux", "tmux · work"}};
    EXPECT_TRUE(TerminalStart::requireTarget("/tmp/tmux-0/work", targets).has_value());
    const SourceFailure gone(
        WireError(WireErrorCode::notSupported, "That terminal is no longer available. Choose a terminal again."));
    for (const std::string id : {"/tmp/tmux-0/wor", "/tmp/tmux-0/work/", "", "tmux"})
        EXPECT_EQ(TerminalStart::requireTarget(id, targets).error(), gone) << id;
    EXPECT_EQ(TerminalStart::requireTarget("x", {}).error(), gone);
}

TEST(TerminalStartTest, RunTrimsOutputAndRefusesFailedOrCutRuns) {
    IoPool pool;
    auto runner = std::make_shared<ProcessCommandRunner>();
    const auto run = [&](std::string script, std::size_t cap) {
        CommandRequest request("/bin/sh", {"-c", std::move(script)}, std::nullopt, std::chrono::seconds(10), cap);
        return pool.run([request, runner]() { return TerminalStart::run(request, runner); });
    };
    auto ok = run("printf '  %%12\\t345 \\n\\n'", 4096);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, "%12\t345");

    const SourceFailure failed(SourceError::commandFailed("Terminal start failed"));
    EXPECT_EQ(run("echo %1; exit 3", 4096).error(), failed);
    // Exits 0, but its output filled the cap.
    EXPECT_EQ(run("printf '%%1234567890'", 8).error(), failed);
}

TEST(TerminalStartTest, OnlyARunThatNeverStartedProvesNothingStarted) {
    IoPool pool;
    auto runner = std::make_shared<ProcessCommandRunner>();
    CommandRequest missing("/nonexistent/terminal", {}, std::nullopt, std::chrono::seconds(5), 4096);
    auto neverRan = pool.run([missing, runner]() { return TerminalStart::run(missing, runner); });
    ASSERT_FALSE(neverRan.has_value());
    EXPECT_TRUE(TerminalStart::definitelyRejected(neverRan.error()));
    // The client sees a plain source failure either way.
    EXPECT_EQ(clientError(neverRan.error()), WireError(WireErrorCode::adapterFailed, "The session source failed"));

    CommandRequest slow("/bin/sleep", {"5"}, std::nullopt, std::chrono::milliseconds(100), 4096);
    auto timedOut = pool.run([slow, runner]() { return TerminalStart::run(slow, runner); });
    ASSERT_FALSE(timedOut.has_value());
    EXPECT_FALSE(TerminalStart::definitelyRejected(timedOut.error()));

    const std::vector<std::pair<SourceFailure, bool>> cases = {
        {SourceError::notSupported(), true},
        {WireError(WireErrorCode::notSupported, "This terminal cannot start agents. Start one on the host instead."),
         true},
        {SourceError::commandFailed("Terminal start failed"), false},
        {SourceError::commandFailed("tmux returned no pane"), false},
        {SourceError::unknownSession("tmux:s:%1"), false},
        {WireError(WireErrorCode::refused, "That folder no longer exists."), false},
    };
    for (const auto& [failure, rejected] : cases)
        EXPECT_EQ(TerminalStart::definitelyRejected(failure), rejected) << clientError(failure).message;
}

}  // namespace
}  // namespace nuvik::host::testing
