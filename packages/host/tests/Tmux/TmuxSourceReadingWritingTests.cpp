#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "Registry/RegistryRig.hpp"
#include "ScreenDialogs/ScreenDialog.hpp"
#include "ScreenDialogs/ScreenFixtures.hpp"
#include "TerminalInput/TerminalInputCheck.hpp"
#include "Tmux/TmuxRig.hpp"
#include "nuvik/permission/PermissionRequest.hpp"

namespace nuvik::host {
namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::TmuxRig;

bool hasTmux() { return fs::exists("/usr/bin/tmux"); }

std::string fileText(const fs::path& path) { return fs::exists(path) ? testing::readFile(path) : std::string(); }

bool settlesTo(const fs::path& path, const std::string& expected) {
    return testing::eventually([&] { return fileText(path) == expected; });
}

std::optional<SourceFailure> failureOf(const SourceResult<void>& result) {
    if (result) return std::nullopt;
    return result.error();
}

// A pane whose program echoes nothing and writes what it reads to `out`;
// with `bracketed`, it first asks the terminal for bracketed paste.
std::string catInto(const fs::path& out, bool bracketed) {
    std::string command;
    if (bracketed) command = "printf '\\033[?2004h'; ";
    command += "stty -echo; exec cat -v > '" + out.string() + "'";
    return command;
}

struct WriteRig {
    TmuxRig rig;
    std::shared_ptr<TmuxSource> source;
    std::string pane;
    std::string id;
    fs::path out;

    explicit WriteRig(bool bracketed = false, std::string before = {}) {
        out = rig.root() / "out";
        pane = rig.session("work", before + catInto(out, bracketed));
        id = "tmux:s:" + pane;
        source = rig.source(true);
        rig.discover(source);
        // The pane's program is ready once it has set up the terminal.
        testing::eventually([&] { return fs::exists(out); });
        rig.runner->clear();
    }
    SourceResult<void> send(std::string text) {
        return rig.pool.run([s = source, text, id = id]() { return s->send(text, id); });
    }
    SourceResult<void> paste(std::string text) {
        return rig.pool.run([s = source, text, id = id]() { return s->paste(text, id); });
    }
    SourceResult<void> key(TerminalKey key) {
        return rig.pool.run([s = source, key, id = id]() { return s->send(key, id); });
    }
    std::string buffers() { return rig.tmux({"list-buffers"}).value_or("?"); }
};

TEST(TmuxSourceWriting, PastesThroughANamedBufferThenPressesEnter) {
    if (!hasTmux()) GTEST_SKIP() << "tmux is not installed";
    WriteRig w(true);
    ASSERT_TRUE(w.send("fix the test\n"));
    // One bracketed paste holding the line feed, then Enter.
    EXPECT_TRUE(settlesTo(w.out, "^[[200~fix the test\n^[[201~\n")) << fileText(w.out);

    const auto runs = w.rig.runner->tmuxRuns();
    ASSERT_EQ(runs.size(), 3u);
    const std::string load = runs[0];
    ASSERT_TRUE(load.starts_with("load-buffer -b nuvik-")) << load;
    const std::string buffer = load.substr(std::string("load-buffer -b ").size(), 42);
    EXPECT_EQ(load, "load-buffer -b " + buffer + " -");
    EXPECT_EQ(UUID::parse(buffer.substr(6)).has_value(), true);
    for (char c : buffer) EXPECT_FALSE(c >= 'A' && c <= 'Z') << buffer;
    EXPECT_EQ(runs[1], "paste-buffer -p -r -d -b " + buffer + " -t " + w.pane);
    EXPECT_EQ(runs[2], "send-keys -t " + w.pane + " Enter");
    EXPECT_EQ(w.buffers(), "");
}

TEST(TmuxSourceWriting, TextCannotEndItsOwnBracketedPaste) {
    if (!hasTmux()) GTEST_SKIP() << "tmux is not installed";
    WriteRig w(true);
    ASSERT_TRUE(w.paste("a\x1b[201~b\r\nc"));
    ASSERT_TRUE(w.key(TerminalKey::enter));
    EXPECT_TRUE(settlesTo(w.out, "^[[200~ab\nc^[[201~\n")) << fileText(w.out);
}

TEST(TmuxSourceWriting, TextWithNothingPastableRunsNoCommand) {
    if (!hasTmux()) GTEST_SKIP() << "tmux is not installed";
    WriteRig w;
    EXPECT_TRUE(w.send(""));
    EXPECT_TRUE(w.send("\x01\x1b[200~\x7f"));
    EXPECT_TRUE(w.paste("\x1b[201~"));
    EXPECT_TRUE(w.rig.runner->runs().empty());
}

TEST(TmuxSourceWriting, PressesKeysByTheirTmuxNames) {
    if (!hasTmux()) GTEST_SKIP() << "tmux is not installed";
    WriteRig w;
    ASSERT_TRUE(w.key(TerminalKey::two));
    ASSERT_TRUE(w.key(TerminalKey::yes));
    ASSERT_TRUE(w.key(TerminalKey::enter));
    EXPECT_TRUE(settlesTo(w.out, "2y\n")) << fileText(w.out);
    ASSERT_TRUE(w.key(TerminalKey::ctrlC));
    EXPECT_EQ(w.rig.runner->tmuxRuns(),
              (std::vector<std::string>{"send-keys -t " + w.pane + " -l 2", "send-keys -t " + w.pane + " -l y",
                                        "send-keys -t " + w.pane + " Enter", "send-keys -t " + w.pane + " C-c"}));
}

TEST(TmuxSourceWriting, TwoRepliesToOnePaneAreSubmittedOneByOne) {
    if (!hasTmux()) GTEST_SKIP() << "tmux is not installed";
    WriteRig w;
    auto first = asio::co_spawn(w.rig.pool.executor(),
                                [s = w.source, id = w.id]() { return s->send("first", id); }, asio::use_future);
    auto second = asio::co_spawn(w.rig.pool.executor(),
                                 [s = w.source, id = w.id]() { return s->send("second", id); }, asio::use_future);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_TRUE(settlesTo(w.out, "first\nsecond\n") || settlesTo(w.out, "second\nfirst\n")) << fileText(w.out);
}

TEST(TmuxSourceWriting, AReplyForAnAgentThatExitedIsNotTypedIntoItsShell) {
    if (!hasTmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRig rig;
    const std::string claude = rig.fakeAgent("claude");
    const fs::path out = rig.root() / "out";
    const std::string pane = rig.session("work", claude + " 1000; stty -echo; exec cat -v > '" + out.string() + "'");
    const std::string id = "tmux:s:" + pane;
    auto source = rig.source(true);
    ASSERT_TRUE(testing::eventually([&] { return rig.discover(source).sessions.front().agent == "claude"; }));
    const auto agent = source->records().at(id).match.agentPid();
    ASSERT_TRUE(agent);
    ::kill(*agent, SIGTERM);
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(out); }));

    auto sent = rig.pool.run([source, id]() { return source->send("rm -rf build", id); });
    const auto failure = failureOf(sent);
    ASSERT_TRUE(failure);
    const auto* wire = std::get_if<WireError>(&*failure);
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->message, "The recipient or its state changed.");
    EXPECT_EQ(wire->noSessionInput, true);
    EXPECT_EQ(rig.tmux({"list-buffers"}), "");
    EXPECT_EQ(fileText(out), "");
}

TEST(TmuxSourceReading, CapturesTheScreenWithItsEscapeSequences) {
    if (!hasTmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRig rig;
    const std::string pane = rig.session("work", "printf '\\033[31mred alert\\033[0m\\n'; exec sleep 1000");
    const std::string id = "tmux:s:" + pane;
    auto source = rig.source(true);
    rig.discover(source);
    ASSERT_TRUE(testing::eventually([&] { return rig.capture(pane).starts_with("red alert"); }));

    const auto snapshot = rig.pool.run([source, id]() { return source->screen(id); }).value();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->sessionId, id);
    EXPECT_EQ(snapshot->columns, 100);
    EXPECT_EQ(snapshot->rows, 30);
    EXPECT_NE(snapshot->vt.find("\x1b[31mred alert"), std::string::npos) << snapshot->vt;
    EXPECT_EQ(snapshot->capturedAt, rig.at(0));
    const auto plain = rig.pool.run([source, id]() { return source->inputScreen(id); }).value();
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->starts_with("red alert\n"));

    // The server died: the escape-sequence capture fails, the plain one is none.
    rig.tmux({"kill-server"});
    auto failed = rig.pool.run([source, id]() { return source->screen(id); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(std::get<SourceError>(failed.error()), SourceError::commandFailed("tmux capture-pane exited 1"));
    EXPECT_EQ(rig.pool.run([source, id]() { return source->inputScreen(id); }).value(), std::nullopt);
}

TEST(TmuxSourceReading, FindsANewPaneWithOneDiscoveryAndRefusesOtherIds) {
    if (!hasTmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRig rig;
    auto source = rig.source(true);
    rig.discover(source);
    const std::string pane = rig.session("late", "exec sleep 1000");
    const std::string id = "tmux:s:" + pane;
    auto found = rig.pool.run([source, id]() { return source->record(id); });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pane.paneId, pane);

    auto never = rig.pool.run([source]() { return source->record("tmux:s:%999"); });
    ASSERT_FALSE(never);
    EXPECT_EQ(std::get<SourceError>(never.error()), SourceError::unknownSession("tmux:s:%999"));

    rig.runner->clear();
    auto foreign = rig.pool.run([source]() { return source->send("hello", "zmx:work"); });
    ASSERT_FALSE(foreign);
    EXPECT_EQ(std::get<SourceError>(foreign.error()), SourceError::unknownSession("zmx:work"));
    EXPECT_TRUE(rig.runner->runs().empty());

    auto shellTranscript = rig.pool.run([source, id]() { return source->transcript(id, 10); });
    ASSERT_FALSE(shellTranscript);
    EXPECT_EQ(std::get<SourceError>(shellTranscript.error()), SourceError::notSupported());
}

TEST(TmuxSourceReading, ReadsTranscriptsThroughTheAgentsAdapter) {
    if (!hasTmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRig rig;
    const std::string claude = rig.fakeAgent("claude");
    const std::string codex = rig.fakeAgent("codex");
    const std::string claudePane = rig.session("c", claude + " 1000; exec sleep 1000");
    const std::string codexPane = rig.session("x", codex + " 1000; exec sleep 1000");
    auto calls = std::make_shared<testing::EventLog>();

    AgentAdapters adapters;
    adapters.claudeEnrich = [](std::vector<std::int32_t> pids) -> asio::awaitable<AgentAdapters::Enrichments> {
        AgentAdapters::Enrichments bound;
        for (auto pid : pids) {
            auto e = AgentEnrichment::make(AgentKind::claude, SessionState::idle(), StatusSource::hook, "c-1");
            e.transcriptPath = "/t/claude.jsonl";
            bound[pid] = e;
        }
        co_return bound;
    };
    adapters.codexEnrich = [](std::vector<CodexProcess> processes) -> asio::awaitable<AgentAdapters::Enrichments> {
        AgentAdapters::Enrichments bound;
        for (const auto& p : processes) {
            auto e = AgentEnrichment::make(AgentKind::codex, SessionState::idle(), StatusSource::heuristic);
            e.transcriptPath = "/t/rollout.jsonl";
            bound[p.pid] = e;
        }
        co_return bound;
    };
    adapters.claudeTranscript = [calls](std::string path, int limit,
                                        TranscriptReading reading) -> asio::awaitable<AgentAdapters::Entries> {
        calls->add(path + " " + std::to_string(limit) + " " + std::to_string(reading.tailBytes.value_or(0)));
        TranscriptEntry entry;
        entry.id = "e1";
        entry.text = "hello";
        co_return AgentAdapters::Entries{entry};
    };
    adapters.claudeSubagentTranscript = [calls](std::string parent, std::string subagent,
                                                int) -> asio::awaitable<std::optional<AgentAdapters::Entries>> {
        calls->add("sub " + parent + " " + subagent);
        co_return std::nullopt;
    };
    auto source = rig.source(rig.configuration(), adapters);
    ASSERT_TRUE(testing::eventually([&] {
        auto rows = rig.discover(source).sessions;
        return rows.size() == 2 && rows[0].agent != "" && rows[1].agent != "";
    }));

    const std::string claudeID = "tmux:s:" + claudePane;
    const std::string codexID = "tmux:s:" + codexPane;
    auto entries = rig.pool.run([source, claudeID]() {
        return source->transcript(claudeID, 5, TranscriptReading{4096, nullptr});
    });
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(entries->front().text, "hello");

    auto missing = rig.pool.run([source, claudeID]() { return source->subagentTranscript(claudeID, "agent-7", 5); });
    ASSERT_FALSE(missing);
    EXPECT_EQ(std::get<SourceError>(missing.error()), SourceError::unknownSession("agent-7"));
    EXPECT_EQ(calls->events(), (std::vector<std::string>{"/t/claude.jsonl 5 4096", "sub /t/claude.jsonl agent-7"}));

    // A Codex pane without a session id cannot name its subagents' parent.
    auto orphan = rig.pool.run([source, codexID]() { return source->subagentTranscript(codexID, "t-2", 5); });
    ASSERT_FALSE(orphan);
    EXPECT_EQ(std::get<SourceError>(orphan.error()), SourceError::unknownSession("t-2"));
    // The Codex adapter has no transcript reader here.
    auto unread = rig.pool.run([source, codexID]() { return source->transcript(codexID, 5); });
    ASSERT_FALSE(unread);
    EXPECT_EQ(std::get<SourceError>(unread.error()), SourceError::notSupported());
}

TEST(TmuxSourceReading, AnswersNoPermissionAndScreenPromptsAreApprovedOnTheMac) {
    if (!hasTmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRig rig;
    const fs::path prompt = rig.root() / "prompt.txt";
    std::ofstream(prompt) << screens::claudeBashPrompt;
    const std::string pane = rig.session("work", "cat '" + prompt.string() + "'; exec sleep 1000");
    const std::string id = "tmux:s:" + pane;
    auto source = rig.source(true);
    rig.discover(source);
    ASSERT_TRUE(testing::eventually([&] { return rig.capture(pane).find("Do you want to proceed?") != std::string::npos; }));

    const auto screen = rig.pool.run([source, id]() { return source->inputScreen(id); }).value();
    ASSERT_TRUE(screen);
    const auto dialog = ScreenDialog::parse(*screen);
    ASSERT_TRUE(dialog);
    ASSERT_FALSE(dialog->choices.empty());
    const auto approve = dialog->key(PermissionDecision(PermissionDecisionAnswer{dialog->choices.front()}));
    ASSERT_FALSE(approve);
    EXPECT_EQ(approve.error().message, "Approve this screen-only request on the Mac.");

    for (const PermissionDecision& decision :
         {PermissionDecision(PermissionDecisionAllow{}), PermissionDecision(PermissionDecisionDeny{})}) {
        rig.runner->clear();
        auto answered = rig.pool.run([source, id, decision]() { return source->answer("screen-1", decision, id); });
        ASSERT_FALSE(answered);
        EXPECT_EQ(std::get<SourceError>(answered.error()), SourceError::notSupported());
        EXPECT_TRUE(rig.runner->runs().empty());
    }
}

// Through the registry, with a check bound as a client write binds one.
struct GuardedRig : WriteRig {
    testing::RegistryRig registry;

    explicit GuardedRig(std::string before = {}) : WriteRig(false, std::move(before)) {
        registry.pool.run([r = registry.registry, s = source]() { return r->register_(s); });
        registry.refreshAll();
        rig.runner->clear();
    }
    SourceResult<void> guardedSend(std::string text, TerminalInputCheck::VerifyRecipient verifier = {}) {
        auto check = std::make_shared<TerminalInputCheck>(registry.registry, id, std::move(verifier));
        auto binding = check->bind();
        return registry.pool.run([r = registry.registry, text, id = id]() { return r->send(text, id, true); });
    }
};

TEST(TmuxSourceWriting, TheInputCheckLetsAClearPromptThrough) {
    if (!hasTmux()) GTEST_SKIP() << "tmux is not installed";
    GuardedRig g;
    ASSERT_TRUE(g.guardedSend("ship it"));
    EXPECT_TRUE(settlesTo(g.out, "ship it\n")) << fileText(g.out);
}

TEST(TmuxSourceWriting, APromptOnScreenStopsTheWriteBeforeThePaste) {
    if (!hasTmux()) GTEST_SKIP() << "tmux is not installed";
    const std::string screen = "printf 'Bash command\\n\\nDo you want to proceed?\\n> 1. Yes\\n  2. No\\n'; ";
    GuardedRig g(screen);
    ASSERT_TRUE(testing::eventually([&] { return g.rig.capture(g.pane).find("proceed?") != std::string::npos; }));
    auto sent = g.guardedSend("yes do it");
    const auto failure = failureOf(sent);
    ASSERT_TRUE(failure);
    EXPECT_EQ(std::get<WireError>(*failure), TerminalInputCheck::unavailable);
    const auto runs = g.rig.runner->tmuxRuns();
    ASSERT_FALSE(runs.empty());
    for (const auto& run : runs) {
        EXPECT_FALSE(run.starts_with("paste-buffer")) << run;
        EXPECT_FALSE(run.starts_with("send-keys")) << run;
    }
    EXPECT_TRUE(runs.back().starts_with("delete-buffer -b nuvik-")) << runs.back();
    EXPECT_EQ(g.buffers(), "");
    EXPECT_EQ(fileText(g.out), "");
}

TEST(TmuxSourceWriting, APromptBeforeEnterLeavesTheTextUnsent) {
    if (!hasTmux()) GTEST_SKIP() << "tmux is not installed";
    GuardedRig g;
    auto verifications = std::make_shared<std::atomic<int>>(0);
    // The recipient changes once the text stands in the prompt.
    auto verifier = [verifications](bool) -> asio::awaitable<SourceResult<void>> {
        if (++*verifications > 2)
            co_return std::unexpected(SourceFailure(WireError(WireErrorCode::stalePrompt, "changed", true)));
        co_return SourceResult<void>{};
    };
    auto sent = g.guardedSend("half a thought", verifier);
    const auto failure = failureOf(sent);
    ASSERT_TRUE(failure);
    EXPECT_EQ(std::get<WireError>(*failure), TerminalInputCheck::partial);
    for (const auto& run : g.rig.runner->tmuxRuns()) EXPECT_FALSE(run.starts_with("send-keys")) << run;
    // Pasted, not submitted: cat has no line to write yet.
    ASSERT_TRUE(g.key(TerminalKey::enter));
    EXPECT_TRUE(settlesTo(g.out, "half a thought\n")) << fileText(g.out);
}

}  // namespace
}  // namespace nuvik::host
