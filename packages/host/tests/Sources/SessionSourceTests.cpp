#include <gtest/gtest.h>

#include "Sources/SessionSource.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {
namespace asio = boost::asio;
using testing::IoPool;

// Implements only what every source must; keeps every default. Its screen
// and newest history page are set by the test.
class PlainSource : public SessionSource {
public:
    const std::string& id() const override { return id_; }
    asio::awaitable<SourceResult<std::vector<SessionSummary>>> discover() override {
        co_return std::vector<SessionSummary>{};
    }
    std::optional<ChangeStream> changes() override { return std::nullopt; }
    asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> transcript(std::string, int) override {
        co_return std::vector<TranscriptEntry>{};
    }
    asio::awaitable<SourceResult<std::optional<ScreenSnapshot>>> screen(std::string sessionID) override {
        screenAskedFor = sessionID;
        co_return screenAnswer;
    }
    asio::awaitable<SourceResult<void>> send(std::string, std::string) override { co_return SourceResult<void>{}; }
    asio::awaitable<SourceResult<void>> send(TerminalKey, std::string) override { co_return SourceResult<void>{}; }
    asio::awaitable<SourceResult<void>> answer(std::string, PermissionDecision, std::string) override {
        co_return SourceResult<void>{};
    }

    SourceResult<std::optional<ScreenSnapshot>> screenAnswer = std::optional<ScreenSnapshot>{};
    std::string screenAskedFor;

private:
    std::string id_ = "plain";
};

// Serves the newest page of history only, as some sources do.
class NewestPageSource : public PlainSource {
public:
    using SessionSource::terminalHistory;
    asio::awaitable<SourceResult<std::optional<TerminalHistory>>> terminalHistory(std::string sessionID) override {
        co_return std::optional<TerminalHistory>(TerminalHistory{"page of " + sessionID, 80, std::nullopt});
    }
};

const SourceFailure notSupported = SourceError::notSupported();

TEST(SessionSource, HistoryDefaults) {
    IoPool io;
    PlainSource plain;
    NewestPageSource newest;
    SessionSource& p = plain;
    SessionSource& n = newest;
    const TerminalHistoryCursor cursor{std::string(64, 'a'), 10};
    EXPECT_EQ(io.run(p.terminalHistory("s")).error(), notSupported);
    EXPECT_EQ(io.run(p.terminalHistory("s", std::nullopt)).error(), notSupported);
    EXPECT_EQ(io.run(p.terminalHistory("s", cursor)).error(), notSupported);

    auto page = io.run(n.terminalHistory("s", std::nullopt));
    ASSERT_TRUE(page && *page);
    EXPECT_EQ((*page)->text, "page of s");
    EXPECT_EQ(io.run(n.terminalHistory("s", cursor)).error(), notSupported);
    EXPECT_EQ(clientError(notSupported), WireError(WireErrorCode::notSupported, "This session does not support that"));
}

TEST(SessionSource, InputScreenFollowsTheScreen) {
    IoPool io;
    PlainSource source;
    SessionSource& s = source;

    ScreenSnapshot snapshot;
    snapshot.sessionId = "7";
    snapshot.vt = "\x1b[1mhello\x1b[0m";
    source.screenAnswer = std::optional<ScreenSnapshot>(snapshot);
    EXPECT_EQ(io.run(s.inputScreen("7")).value(), std::optional<std::string>("\x1b[1mhello\x1b[0m"));
    EXPECT_EQ(source.screenAskedFor, "7");

    snapshot.vt = "";
    source.screenAnswer = std::optional<ScreenSnapshot>(snapshot);
    EXPECT_EQ(io.run(s.inputScreen("7")).value(), std::optional<std::string>(""));

    // No snapshot is absent, not an empty text.
    source.screenAnswer = std::optional<ScreenSnapshot>{};
    EXPECT_EQ(io.run(s.inputScreen("7")).value(), std::optional<std::string>{});

    for (const SourceFailure& failure :
         {SourceFailure(SourceError::unknownSession("7")), SourceFailure(SourceError::commandFailed("tmux: exit 1")),
          SourceFailure(WireError(WireErrorCode::refused, "No."))}) {
        source.screenAnswer = std::unexpected(failure);
        EXPECT_EQ(io.run(s.inputScreen("7")).error(), failure);
    }
}

TEST(SessionSource, OtherDefaults) {
    IoPool io;
    PlainSource source;
    SessionSource& s = source;
    EXPECT_EQ(io.run(s.startTargets("/work")).value(), std::vector<StartTarget>{});
    EXPECT_EQ(io.run(s.start(AgentLaunch{}, "t")).error(),
              SourceFailure(WireError(WireErrorCode::notSupported,
                                      "This terminal cannot start agents. Start one on the host instead.")));
    // The shared worktree starter: a catalog entry that is no git repository takes no branch.
    EXPECT_EQ(io.run(s.createStartWorktree(RepoEntry{}, "feature")).error(),
              SourceFailure(WireError(WireErrorCode::refused, "Enter a new branch name for this repository.")));
    EXPECT_EQ(io.run(s.paste("x", "s")).error(), notSupported);
    EXPECT_EQ(io.run(s.approvalEvidence("p", "s")).error(), notSupported);
    EXPECT_EQ(io.run(s.subagentTranscript("s", "a", 10)).error(), notSupported);
    EXPECT_EQ(s.writeRefusal(), std::nullopt);
    EXPECT_TRUE(io.run(s.processRoots()).empty());
}

TEST(SessionSource, ErrorsReachTheClientAsFixedSentences) {
    struct Case {
        SourceFailure failure;
        WireError expected;
    };
    const WireError own(WireErrorCode::rateLimited, "Slow down.", true);
    const std::vector<Case> cases{
        {SourceError::unknownSession("tmux:%3"), {WireErrorCode::unknownSession, "No such session"}},
        // The detail stays in the host.
        {SourceError::commandFailed("tmux: no server running on /tmp/x"),
         {WireErrorCode::adapterFailed, "The session source failed"}},
        {SourceError::readOnly("Open the session in its app to type."),
         {WireErrorCode::notSupported, "Open the session in its app to type."}},
        {SourceError::notSupported(), {WireErrorCode::notSupported, "This session does not support that"}},
        {SourceError::stalePrompt(), {WireErrorCode::stalePrompt, "That prompt is no longer open"}},
        {own, own},
    };
    for (const auto& c : cases) EXPECT_EQ(clientError(c.failure), c.expected);

    EXPECT_EQ(clientError(std::make_exception_ptr(std::runtime_error("boom"))),
              WireError(WireErrorCode::adapterFailed, "The session source failed"));
    EXPECT_EQ(clientError(std::make_exception_ptr(SourceError::stalePrompt())),
              WireError(WireErrorCode::stalePrompt, "That prompt is no longer open"));
    EXPECT_EQ(clientError(std::make_exception_ptr(own)), own);
}

TEST(SessionSource, ErrorEquality) {
    EXPECT_NE(SourceError::readOnly("Use the app."), SourceError::readOnly("Use the terminal."));
    EXPECT_EQ(SourceError::notSupported(), SourceError::notSupported());
    EXPECT_EQ(SourceError::unknownSession("a"), SourceError::unknownSession("a"));
    EXPECT_NE(SourceError::unknownSession("a"), SourceError::commandFailed("a"));
}

}  // namespace
}  // namespace nuvik::host
