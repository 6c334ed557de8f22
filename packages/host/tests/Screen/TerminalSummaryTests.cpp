#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Git/WorktreeResolver.hpp"
#include "Screen/TerminalSummary.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::IoPool;
using testing::TemporaryDirectory;

// The real runner, counting its runs.
class CountingRunner final : public CommandRunner {
public:
    asio::awaitable<CommandOutcome> run(CommandRequest request) override {
        ++runs;
        auto running = real_.run(std::move(request));
        co_return co_await std::move(running);
    }
    std::atomic<int> runs{0};

private:
    ProcessCommandRunner real_;
};

const Date now{std::chrono::seconds(1'700'000'000)};
const Date created{std::chrono::seconds(1'600'000'000)};
const Date reported{std::chrono::seconds(1'650'000'000)};
const SessionCapabilities terminal = {SessionCapabilities::readScreen, SessionCapabilities::sendText,
                                      SessionCapabilities::sendKeys};

const std::string codexScreen = "output\n• Working (12s • esc to interrupt)\n  └ tests\n› Ask Codex\n";
const std::string geminiScreen = "answer\n⠋ Thinking about it...\n╭──────────╮\n│ > type │\n╰──────────╯\n";
const std::string statusScreen = "output\n✻ Pondering… (3s · esc to interrupt)\n> \n";
// Every kind of working line at once.
const std::string busyScreen = "⠋ Thinking about it...\n✻ Pondering… (3s)\n• Working (12s • esc to interrupt)\n› c\n";

TerminalSummary summary(std::optional<AgentKind> agent, std::optional<AgentEnrichment> enrichment = std::nullopt) {
    TerminalSummary s;
    s.id = "tmux:default:%3";
    s.source = "tmux";
    s.agent = agent;
    s.enrichment = std::move(enrichment);
    s.placeholder = "main:0.1";
    s.capabilities = terminal;
    return s;
}

AgentEnrichment enrichment(AgentKind agent, SessionState state, StatusSource source = StatusSource::hook) {
    AgentEnrichment e;
    e.agent = agent;
    e.state = std::move(state);
    e.statusSource = source;
    return e;
}

class TerminalSummaryTest : public ::testing::Test {
protected:
    SessionSummary make(const TerminalSummary& s, std::optional<std::string> screen = std::nullopt) {
        SessionSummary row;
        io.run([&]() -> asio::awaitable<void> {
            auto making = s.make(resolver, screen, now);
            row = co_await std::move(making);
        });
        return row;
    }

    TemporaryDirectory home;
    IoPool io;
    std::shared_ptr<CountingRunner> runner = std::make_shared<CountingRunner>();
    WorktreeResolver resolver{io.executor(), runner, "/usr/bin/git", 15s, std::make_shared<ContinuousClock>(),
                              Environment{{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}, {"GIT_CONFIG_NOSYSTEM", "1"}}};
};

TEST(TerminalSummary, NeedsTheScreenOnlyWhereTheAgentsFilesCannotTell) {
    auto withActivity = [](AgentEnrichment e) {
        e.activityLine = "Editing main.cpp";
        return e;
    };
    auto withTranscript = [](AgentEnrichment e) {
        e.transcriptPath = "/t.jsonl";
        return e;
    };
    const auto working = SessionState::working();
    const auto idle = SessionState::idle();
    const auto unknown = SessionState::unknown();
    struct Case {
        const char* name;
        TerminalSummary summary;
        bool needs;
    };
    const std::vector<Case> cases = {
        {"shell", summary(std::nullopt), false},
        {"claude without enrichment", summary(AgentKind::claude), false},
        {"opencode without enrichment", summary(AgentKind::opencode), false},
        {"claude idle", summary(AgentKind::claude, enrichment(AgentKind::claude, idle)), false},
        {"claude needs you",
         summary(AgentKind::claude, enrichment(AgentKind::claude, SessionState::needsYou(NeedsYouReason::permission))),
         false},
        {"claude working", summary(AgentKind::claude, enrichment(AgentKind::claude, working)), true},
        {"claude working with a line", summary(AgentKind::claude, withActivity(enrichment(AgentKind::claude, working))),
         false},
        {"codex without enrichment", summary(AgentKind::codex), true},
        {"codex unknown", summary(AgentKind::codex, enrichment(AgentKind::codex, unknown)), true},
        {"codex idle", summary(AgentKind::codex, enrichment(AgentKind::codex, idle)), false},
        {"codex working", summary(AgentKind::codex, enrichment(AgentKind::codex, working)), true},
        {"gemini without enrichment", summary(AgentKind::gemini), true},
        {"gemini idle without transcript", summary(AgentKind::gemini, enrichment(AgentKind::gemini, idle)), true},
        {"gemini idle with transcript",
         summary(AgentKind::gemini, withTranscript(enrichment(AgentKind::gemini, idle))), false},
        {"gemini unknown with transcript",
         summary(AgentKind::gemini, withTranscript(enrichment(AgentKind::gemini, unknown))), true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.summary.needsScreen(), c.needs) << c.name;
}

TEST_F(TerminalSummaryTest, APlainShellRow) {
    TerminalSummary s = summary(std::nullopt);
    s.cwd = "work/proj";
    s.paneTitle = " \n\t\u3000 ";
    const auto row = make(s);
    EXPECT_EQ(row, SessionSummary::make("tmux:default:%3", "proj", "shell", std::nullopt, "tmux", "work/proj",
                                        SessionState::idle(), StatusSource::heuristic, now, std::nullopt, std::nullopt,
                                        std::nullopt, terminal, std::nullopt, std::nullopt));
    EXPECT_EQ(runner->runs, 0);  // no repository lookup for a relative directory
}

TEST_F(TerminalSummaryTest, Titles) {
    struct Case {
        std::optional<std::string> paneTitle;
        std::optional<std::string> cwd;
        std::string placeholder;
        std::optional<std::string> enrichedTitle;
        std::string title;
    };
    const std::string ellipsis = "\u2026";
    const std::vector<Case> cases = {
        {std::string(300, 'a'), std::nullopt, "p", std::nullopt, std::string(199, 'a') + ellipsis},
        {" build \n  server\t", "dir", "p", std::nullopt, "build server"},
        {std::nullopt, std::nullopt, std::string(300, 'p'), std::nullopt, std::string(200, 'p')},
        {"  ", std::nullopt, "main:0.1", std::nullopt, "main:0.1"},
        {std::nullopt, "proj/sub/", "p", std::nullopt, "sub"},
        {"\n", "proj/" + std::string(300, 'd'), "p", std::nullopt, std::string(200, 'd')},
        {"pane title", "dir", "p", "T", "T"},
        {std::nullopt, std::nullopt, "p", "", ""},
    };
    for (const auto& c : cases) {
        TerminalSummary s = summary(c.enrichedTitle ? std::optional(AgentKind::claude) : std::nullopt);
        if (c.enrichedTitle) {
            s.enrichment = enrichment(AgentKind::claude, SessionState::idle());
            s.enrichment->title = c.enrichedTitle;
        }
        s.paneTitle = c.paneTitle;
        s.cwd = c.cwd;
        s.placeholder = c.placeholder;
        EXPECT_EQ(make(s).title, c.title) << c.paneTitle.value_or("(none)");
    }
    EXPECT_EQ(runner->runs, 0);
}

TEST_F(TerminalSummaryTest, CodexStateFromTheScreenOnlyWhileItsFilesSayNothing) {
    // Its files know the state: the screen changes nothing.
    auto idle = make(summary(AgentKind::codex, enrichment(AgentKind::codex, SessionState::idle(), StatusSource::stateFile)),
                     codexScreen);
    EXPECT_EQ(idle.state, SessionState::idle());
    EXPECT_EQ(idle.statusSource, StatusSource::stateFile);
    EXPECT_EQ(idle.inboxRow, std::nullopt);
    EXPECT_EQ(idle.agent, "codex");

    auto unknown = make(summary(AgentKind::codex, enrichment(AgentKind::codex, SessionState::unknown(),
                                                             StatusSource::stateFile)),
                        codexScreen);
    EXPECT_EQ(unknown.state, SessionState::working());
    EXPECT_EQ(unknown.statusSource, StatusSource::stateFile);  // the enrichment's, though the screen decided
    ASSERT_TRUE(unknown.inboxRow);
    EXPECT_EQ(unknown.inboxRow->activityLine, "Working · 12s");

    auto bare = make(summary(AgentKind::codex), codexScreen);
    EXPECT_EQ(bare.state, SessionState::working());
    EXPECT_EQ(bare.statusSource, StatusSource::heuristic);

    auto quiet = make(summary(AgentKind::codex), "› Ask Codex\n");
    EXPECT_EQ(quiet.state, SessionState::unknown());
    EXPECT_EQ(quiet.inboxRow, std::nullopt);
}

TEST_F(TerminalSummaryTest, GeminiReadsTheScreenWithoutATranscript) {
    auto noTranscript = make(summary(AgentKind::gemini, enrichment(AgentKind::gemini, SessionState::idle())), geminiScreen);
    EXPECT_EQ(noTranscript.state, SessionState::working());
    ASSERT_TRUE(noTranscript.inboxRow);
    EXPECT_EQ(noTranscript.inboxRow->activityLine, "Thinking about it...");
    EXPECT_FALSE(noTranscript.capabilities.contains(SessionCapabilities::readTranscript));

    AgentEnrichment known = enrichment(AgentKind::gemini, SessionState::idle());
    known.transcriptPath = "/home/u/.gemini/chat.json";
    auto withTranscript = make(summary(AgentKind::gemini, known), geminiScreen);
    EXPECT_EQ(withTranscript.state, SessionState::idle());
    EXPECT_EQ(withTranscript.inboxRow, std::nullopt);
    EXPECT_EQ(withTranscript.capabilities, terminal | SessionCapabilities::readTranscript);
}

TEST_F(TerminalSummaryTest, AWorkingAgentsActivityComesFromItsFilesElseItsStatusLine) {
    auto fromScreen = make(summary(AgentKind::claude, enrichment(AgentKind::claude, SessionState::working())), statusScreen);
    EXPECT_EQ(fromScreen.state, SessionState::working());
    ASSERT_TRUE(fromScreen.inboxRow);
    EXPECT_EQ(fromScreen.inboxRow->activityLine, "Pondering… · 3s");

    AgentEnrichment reportedLine = enrichment(AgentKind::claude, SessionState::working());
    reportedLine.activityLine = "$ make test";
    auto fromFiles = make(summary(AgentKind::claude, reportedLine), statusScreen);
    ASSERT_TRUE(fromFiles.inboxRow);
    EXPECT_EQ(fromFiles.inboxRow->activityLine, "$ make test");

    // Without enrichment nothing reads the screen.
    auto bare = make(summary(AgentKind::claude), statusScreen);
    EXPECT_EQ(bare.state, SessionState::unknown());
    EXPECT_EQ(bare.inboxRow, std::nullopt);
}

TEST_F(TerminalSummaryTest, AScreenThatIsNotNeededChangesNothing) {
    AgentEnrichment working = enrichment(AgentKind::claude, SessionState::working());
    working.activityLine = "Reading";
    AgentEnrichment gemini = enrichment(AgentKind::gemini, SessionState::idle());
    gemini.transcriptPath = "/g.json";
    const std::vector<TerminalSummary> summaries = {
        summary(std::nullopt),
        summary(AgentKind::claude),
        summary(AgentKind::opencode),
        summary(AgentKind::claude, enrichment(AgentKind::claude, SessionState::idle())),
        summary(AgentKind::claude, working),
        summary(AgentKind::codex, enrichment(AgentKind::codex, SessionState::idle())),
        summary(AgentKind::gemini, gemini),
    };
    for (const auto& s : summaries) {
        ASSERT_FALSE(s.needsScreen());
        EXPECT_EQ(make(s, busyScreen), make(s)) << (s.agent ? rawValue(*s.agent) : "shell");
    }
}

TEST_F(TerminalSummaryTest, TimesAndWhatTheEnrichmentCarries) {
    TerminalSummary s = summary(AgentKind::claude, enrichment(AgentKind::claude, SessionState::idle()));
    EXPECT_EQ(make(s).updatedAt, now);
    s.created = created;
    EXPECT_EQ(make(s).updatedAt, created);
    s.enrichment->updatedAt = reported;
    EXPECT_EQ(make(s).updatedAt, reported);

    s.enrichment->lastActivityAt = reported;
    s.enrichment->agentSessionID = "0f6c2a9e-0000-4000-8000-000000000001";
    s.enrichment->preview = "last reply";
    s.enrichment->transcriptPath = "/t.jsonl";
    s.enrichment->model = SessionModel{"opus", "high", std::nullopt, std::nullopt};
    std::vector<SubagentSummary> subagents;
    for (int i = 0; i < 13; ++i) subagents.push_back(SubagentSummary{"agent-" + std::to_string(i), "task", std::nullopt,
                                                                     SubagentSummary::Status::running, std::nullopt,
                                                                     std::nullopt, std::nullopt});
    s.enrichment->subagents = subagents;
    const auto row = make(s);
    EXPECT_EQ(row.inboxRow, (InboxRow{reported, std::nullopt, std::nullopt}));
    EXPECT_EQ(row.agentSessionID, s.enrichment->agentSessionID);
    EXPECT_EQ(row.preview, "last reply");
    EXPECT_EQ(row.model, s.enrichment->model);
    EXPECT_EQ(row.capabilities, terminal | SessionCapabilities::readTranscript);
    ASSERT_TRUE(row.subagents);
    EXPECT_EQ(row.subagents->size(), 12u);
    EXPECT_EQ(row.pendingPermission, std::nullopt);
    EXPECT_EQ(row.parentSessionId, std::nullopt);
}

TEST_F(TerminalSummaryTest, RepositoryOfAnAbsoluteDirectory) {
    const fs::path root = fs::canonical(home.path());
    const fs::path repo = root / "repo";
    const fs::path plain = root / "plain";
    fs::create_directories(repo / "src");
    fs::create_directories(plain);
    ProcessCommandRunner git;
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"init", "-q", "-b", "main", repo.string()},
          std::vector<std::string>{"-C", repo.string(), "-c", "user.name=T", "-c", "user.email=t@example.com", "commit",
                                   "-q", "--allow-empty", "-m", "start"}}) {
        CommandRequest request("/usr/bin/git", arguments, std::nullopt, 10s, 65'536,
                               {{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}, {"GIT_CONFIG_NOSYSTEM", "1"}}, false);
        auto outcome = io.run([&]() { return git.run(request); });
        ASSERT_TRUE(outcome);
        ASSERT_EQ(outcome->status, 0) << outcome->stderr_;
    }

    TerminalSummary s = summary(AgentKind::claude);
    s.cwd = (repo / "src").string();
    const auto inRepo = make(s);
    EXPECT_EQ(inRepo.repoRoot, repo.string());
    EXPECT_EQ(inRepo.branch, "main");
    EXPECT_EQ(inRepo.cwd, (repo / "src").string());
    EXPECT_EQ(inRepo.title, "src");

    const int before = runner->runs;
    s.cwd = plain.string();
    const auto outside = make(s);
    EXPECT_EQ(outside.repoRoot, std::nullopt);
    EXPECT_EQ(outside.branch, std::nullopt);
    EXPECT_EQ(runner->runs, before + 1);  // no branch is asked without a repository
}

}  // namespace
}  // namespace nuvik::host
