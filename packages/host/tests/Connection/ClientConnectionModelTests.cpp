#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Connection/ConnectionRig.hpp"
#include "Connection/HelloedClient.hpp"
#include "Registry/RegistryTestSources.hpp"

namespace nuvik::host {
namespace {
using namespace std::chrono_literals;
using testing::at;
using testing::ConnectionRig;
using testing::HelloedClient;
using testing::sourceRow;
using testing::writeResult;
using Caps = SessionCapabilities;

const Date auditTime = *DateCoding::parse("2026-01-05T09:30:00Z");
const std::string stillPending =
    "The previous switch is still awaiting confirmation. Check the terminal or send your next message before "
    "switching again.";
const std::string notConfirmed =
    "Command sent; waiting for the agent to confirm. Check the terminal or send your next message. Further switches "
    "are blocked until a new setting is observed.";

AuditEntry line(std::string session, AuditKind kind, std::int64_t bytes, std::string result,
                std::optional<std::string> detail) {
    return AuditEntry{auditTime, "dev-1", std::move(session), kind, bytes, std::move(result), std::move(detail)};
}

SessionModel modelOf(std::optional<std::string> name, std::optional<std::string> effort = std::nullopt,
                     std::optional<Date> observedAt = std::nullopt) {
    SessionModel m;
    m.name = std::move(name);
    m.effort = std::move(effort);
    m.observedAt = observedAt;
    return m;
}

// An agent in a terminal: typing a command makes the test's reaction change
// what its screen shows or what it reports.
class AgentSource : public testing::TestSource {
public:
    using TestSource::TestSource;
    std::function<void(AgentSource&, const std::string& text)> onText;
    std::function<void(AgentSource&)> onKey;

    void showScreen(std::string vt) {
        std::lock_guard lock(screenMutex_);
        vt_ = std::move(vt);
    }
    boost::asio::awaitable<SourceResult<std::optional<ScreenSnapshot>>> screen(std::string sessionID) override {
        ScreenSnapshot snapshot;
        snapshot.sessionId = sessionID;
        std::lock_guard lock(screenMutex_);
        snapshot.vt = vt_;
        co_return std::optional<ScreenSnapshot>{snapshot};
    }
    boost::asio::awaitable<SourceResult<void>> send(std::string text, std::string sessionID) override {
        auto sending = TestSource::send(text, sessionID);
        auto sent = co_await std::move(sending);
        if (sent && onText) onText(*this, text);
        co_return sent;
    }
    boost::asio::awaitable<SourceResult<void>> send(TerminalKey key, std::string sessionID) override {
        auto sending = TestSource::send(key, sessionID);
        auto sent = co_await std::move(sending);
        if (sent && onKey) onKey(*this);
        co_return sent;
    }

private:
    std::mutex screenMutex_;
    std::string vt_;
};

SessionSummary agentRow(std::string agent, SessionState state = SessionState::idle(),
                        std::optional<SessionModel> model = std::nullopt,
                        Caps caps = Caps::sendText | Caps::sendKeys | Caps::readScreen) {
    auto row = sourceRow("a", at(1), std::move(state), caps);
    row.agent = std::move(agent);
    row.model = std::move(model);
    return row;
}

struct SwitchRig {
    ConnectionRig rig;
    std::shared_ptr<AgentSource> source = std::make_shared<AgentSource>("s");

    explicit SwitchRig(SessionSummary row) {
        rig.pair("dev-1");
        source->setRows({std::move(row)});
        rig.registryRig.pool.run([r = rig.registryRig.registry, s = source]() { return r->register_(s); });
        rig.registryRig.refreshAll();
    }
    std::optional<SessionModel> model() { return rig.registryRig.session("s:a")->model; }
};

ClientFrame setModel(std::string requestId, ModelChangeField field, std::string value, bool interrupt = false) {
    return clientframe::setModel{std::move(requestId), "s:a", ModelChange{field, std::move(value), interrupt}};
}

TEST(ModelSwitchRequest, TheScreensNewConfirmationCompletesTheSwitchOnce) {
    SwitchRig s(agentRow("claude", SessionState::idle(), modelOf("claude-sonnet-4-5")));
    // An earlier switch's line is still on screen.
    s.source->showScreen("⏺ Set model to opus\n");
    s.source->onText = [](AgentSource& agent, const std::string&) {
        agent.showScreen("⏺ Set model to opus\n> /model opus\n⏺ Set model to Opus 4.1\n");
    };
    {
        HelloedClient client(s.rig, "dev-1");
        EXPECT_EQ(client.exchange(setModel("m1", ModelChangeField::model, "opus")),
                  std::vector<ServerFrame>{writeResult("m1")});
        // The same request again: the remembered answer, nothing typed.
        EXPECT_EQ(client.exchange(setModel("m1", ModelChangeField::model, "opus")),
                  std::vector<ServerFrame>{writeResult("m1")});
        EXPECT_EQ(s.source->calls(), std::vector<std::string>{"text a /model opus"});
        auto shown = s.model();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->name, "claude-opus-4-1");
        EXPECT_FALSE(shown->pendingChange);
        // Confirmed: the next switch is admitted.
        s.source->onText = [](AgentSource& agent, const std::string&) {
            agent.showScreen("⏺ Set effort level to high\n");
        };
        EXPECT_EQ(client.exchange(setModel("m2", ModelChangeField::effort, "high")),
                  std::vector<ServerFrame>{writeResult("m2")});
        EXPECT_EQ(s.model()->effort, "high");
        EXPECT_EQ(s.model()->name, "claude-opus-4-1");
    }
    EXPECT_EQ(s.rig.auditLines(),
              (std::vector<AuditEntry>{line("s:a", AuditKind::setModel, 4, "requested", "model"),
                                       line("s:a", AuditKind::setModel, 4, "ok", "model"),
                                       line("s:a", AuditKind::setModel, 4, "requested", "effort"),
                                       line("s:a", AuditKind::setModel, 4, "ok", "effort")}));
}

TEST(ModelSwitchRequest, RefusalsTypeNothingAndLeaveTheSessionFree) {
    struct Case {
        std::string name;
        SessionSummary row;
        ClientFrame frame;
        WireError error;
    };
    const std::vector<Case> cases = {
        {"an agent that cannot switch", agentRow("opencode"), setModel("r1", ModelChangeField::model, "opus"),
         WireError(WireErrorCode::notSupported, "Model switching is not supported for this agent.")},
        {"a bad name", agentRow("claude"), setModel("r2", ModelChangeField::model, "../opus"),
         WireError(WireErrorCode::refused, "Use 1–128 ASCII letters, digits, dots, underscores, slashes, colons or "
                                           "hyphens; start with a letter or digit.")},
        {"a pending permission", agentRow("claude", SessionState::needsYou(NeedsYouReason::permission)),
         setModel("r3", ModelChangeField::model, "opus"),
         WireError(WireErrorCode::refused, "Resolve the pending request before switching model or effort.")},
        {"claude at work, even when asked to interrupt", agentRow("claude", SessionState::working()),
         setModel("r4", ModelChangeField::model, "opus", true),
         WireError(WireErrorCode::refused,
                   "Wait for the agent to finish its current turn before switching model or effort.")},
        {"codex at work without interrupting", agentRow("codex", SessionState::working()),
         setModel("r5", ModelChangeField::model, "gpt-6-luna"),
         WireError(WireErrorCode::refused,
                   "Wait for the agent's input prompt, or choose Interrupt and switch while it is working.")},
        {"an unknown effort", agentRow("claude"), setModel("r6", ModelChangeField::effort, "ultra"),
         WireError(WireErrorCode::refused, "That effort level is not supported.")},
    };
    for (const auto& c : cases) {
        SwitchRig s(c.row);
        HelloedClient client(s.rig, "dev-1");
        const auto requestId = std::get<clientframe::setModel>(c.frame).requestId;
        EXPECT_EQ(client.exchange(c.frame), std::vector<ServerFrame>{writeResult(requestId, c.error)}) << c.name;
        EXPECT_TRUE(s.source->calls().empty()) << c.name;
        // No busy mark was left behind.
        auto again = s.rig.registryRig.pool.run(
            [r = s.rig.registryRig.registry]() { return r->beginModelSwitch("s:a"); });
        EXPECT_TRUE(again) << c.name;
    }
}

TEST(ModelSwitchRequest, AWorkingCodexIsInterruptedFirstWhenAsked) {
    SwitchRig s(agentRow("codex", SessionState::working(), modelOf("gpt-6-sol")));
    s.source->onKey = [](AgentSource& agent) {
        agent.setRows({agentRow("codex", SessionState::needsYou(NeedsYouReason::input), modelOf("gpt-6-sol"))});
    };
    s.source->onText = [](AgentSource& agent, const std::string&) {
        agent.showScreen("• Model changed to gpt-6-luna for this session only\n");
    };
    {
        HelloedClient client(s.rig, "dev-1");
        EXPECT_EQ(client.exchange(setModel("i1", ModelChangeField::model, "gpt-6-luna", true)),
                  std::vector<ServerFrame>{writeResult("i1")});
    }
    EXPECT_EQ(s.source->calls(), (std::vector<std::string>{"key a", "text a /model gpt-6-luna"}));
    EXPECT_EQ(s.model()->name, "gpt-6-luna");
    EXPECT_EQ(s.rig.auditLines(),
              (std::vector<AuditEntry>{line("s:a", AuditKind::setModel, 10, "requested", "model"),
                                       line("s:a", AuditKind::interrupt, 0, "ok", std::nullopt),
                                       line("s:a", AuditKind::setModel, 10, "ok", "model")}));
}

TEST(ModelSwitchRequest, AnAgentThatStaysBusyAfterTheInterruptIsRefused) {
    SwitchRig s(agentRow("codex", SessionState::working()));
    s.rig.config->interruptWait = std::chrono::duration<double>(1);
    std::atomic<bool> done{false};
    std::thread ticking([&] {
        while (!done) {
            s.rig.clock->advance(100ms);
            std::this_thread::sleep_for(2ms);
        }
    });
    {
        HelloedClient client(s.rig, "dev-1");
        EXPECT_EQ(client.exchange(setModel("i1", ModelChangeField::model, "gpt-6-luna", true)),
                  std::vector<ServerFrame>{writeResult(
                      "i1", WireError(WireErrorCode::refused, "Wait for the agent's input prompt, or choose Interrupt "
                                                              "and switch while it is working."))});
    }
    done = true;
    ticking.join();
    EXPECT_EQ(s.source->calls(), std::vector<std::string>{"key a"});
}

TEST(ModelSwitchRequest, TheAgentsOwnReportDecidesWhenTheScreenCannotBeRead) {
    struct Case {
        std::string name;
        std::string reported;
        std::optional<WireError> error;
    };
    const std::vector<Case> cases = {
        {"the asked model", "gpt-6-luna", std::nullopt},
        {"another model", "gpt-6-astra",
         WireError(WireErrorCode::refused, "The agent reported a different setting. Check the terminal.")},
    };
    for (const auto& c : cases) {
        SwitchRig s(agentRow("codex", SessionState::idle(), modelOf("gpt-6-sol", std::nullopt, at(-5)),
                             Caps::sendText | Caps::sendKeys));
        s.rig.registryRig.setClock(10);
        s.source->onText = [reported = c.reported](AgentSource& agent, const std::string&) {
            agent.setRows({agentRow("codex", SessionState::idle(), modelOf(reported, std::nullopt, at(11)),
                                    Caps::sendText | Caps::sendKeys)});
        };
        HelloedClient client(s.rig, "dev-1");
        EXPECT_EQ(client.exchange(setModel("o1", ModelChangeField::model, "gpt-6-luna")),
                  std::vector<ServerFrame>{writeResult("o1", c.error)})
            << c.name;
        EXPECT_EQ(s.model()->name, c.reported) << c.name;
    }
}

TEST(ModelSwitchRequest, WithoutAConfirmationTheSwitchStaysPendingAndBlocksTheNext) {
    SwitchRig s(agentRow("claude", SessionState::idle(), modelOf("sonnet")));
    std::atomic<bool> done{false};
    std::thread ticking([&] {
        while (!done) {
            s.rig.clock->advance(100ms);
            std::this_thread::sleep_for(2ms);
        }
    });
    {
        HelloedClient client(s.rig, "dev-1");
        EXPECT_EQ(client.exchange(setModel("p1", ModelChangeField::model, "opus")),
                  std::vector<ServerFrame>{
                      writeResult("p1", WireError(WireErrorCode::needsConfirmation, notConfirmed))});
        EXPECT_EQ(s.model()->pendingChange, (ModelChange{ModelChangeField::model, "opus", false}));
        EXPECT_EQ(client.exchange(setModel("p2", ModelChangeField::model, "haiku")),
                  std::vector<ServerFrame>{writeResult("p2", WireError(WireErrorCode::refused, stillPending))});
        // A late confirmation on the screen still completes the first switch.
        s.source->showScreen("Set model to opus\n");
        auto read = s.rig.registryRig.pool.run([r = s.rig.registryRig.registry]() { return r->screen("s:a"); });
        ASSERT_TRUE(read);
        EXPECT_EQ(s.model()->name, "opus");
        EXPECT_EQ(client.exchange(setModel("p3", ModelChangeField::model, "haiku")).size(), 1u);
    }
    done = true;
    ticking.join();
    EXPECT_EQ(s.source->calls(), (std::vector<std::string>{"text a /model opus", "text a /model haiku"}));
}

TEST(ModelSwitchRequest, ATypingFailureIsReportedAndTheMarkStays) {
    SwitchRig s(agentRow("claude"));
    s.source->failWrites(SourceFailure(SourceError::commandFailed("pane gone")));
    HelloedClient client(s.rig, "dev-1");
    EXPECT_EQ(client.exchange(setModel("f1", ModelChangeField::model, "opus")),
              std::vector<ServerFrame>{
                  writeResult("f1", WireError(WireErrorCode::adapterFailed, "The session source failed"))});
    EXPECT_EQ(client.exchange(setModel("f2", ModelChangeField::model, "opus")),
              std::vector<ServerFrame>{writeResult("f2", WireError(WireErrorCode::refused, stillPending))});
}

}  // namespace
}  // namespace nuvik::host
