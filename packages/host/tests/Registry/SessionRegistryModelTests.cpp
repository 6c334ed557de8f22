#include <gtest/gtest.h>

#include "Registry/RegistryRig.hpp"

namespace nuvik::host {
namespace {

using testing::RegistryRig;
using testing::TestSource;
using testing::at;
using testing::sourceRow;
using Caps = SessionCapabilities;

const std::string stillPending =
    "The previous switch is still awaiting confirmation. Check the terminal or send your next message before "
    "switching again.";

// A source whose screen the test sets.
class ScreenTestSource : public TestSource {
public:
    using TestSource::TestSource;
    void showScreen(std::string vt) {
        std::lock_guard lock(screenMutex_);
        vt_ = std::move(vt);
    }
    boost::asio::awaitable<SourceResult<std::optional<ScreenSnapshot>>> screen(std::string sessionID) override {
        ScreenSnapshot snapshot;
        snapshot.sessionId = sessionID;
        {
            std::lock_guard lock(screenMutex_);
            snapshot.vt = vt_;
        }
        co_return std::optional<ScreenSnapshot>{snapshot};
    }

private:
    std::mutex screenMutex_;
    std::string vt_;
};

SessionModel modelOf(std::optional<std::string> name, std::optional<std::string> effort = std::nullopt,
                     std::optional<Date> observedAt = std::nullopt) {
    SessionModel m;
    m.name = std::move(name);
    m.effort = std::move(effort);
    m.observedAt = observedAt;
    return m;
}

ModelChange change(ModelChangeField field, std::string value) { return ModelChange{field, std::move(value), false}; }

SessionSummary agentRow(std::string agent, std::optional<std::string> conversation = std::nullopt,
                        std::optional<SessionModel> model = std::nullopt) {
    auto row = sourceRow("a", at(1), SessionState::idle(), Caps::sendText | Caps::readScreen);
    row.agent = std::move(agent);
    row.agentSessionID = std::move(conversation);
    row.model = std::move(model);
    return row;
}

struct ModelRig {
    RegistryRig rig;
    std::shared_ptr<ScreenTestSource> source = std::make_shared<ScreenTestSource>("s");

    explicit ModelRig(SessionSummary row) {
        source->setRows({std::move(row)});
        rig.pool.run([r = rig.registry, s = source]() { return r->register_(s); });
        rig.refreshAll();
    }
    void show(SessionSummary row) {
        source->setRows({std::move(row)});
        rig.refreshAll();
    }
    std::optional<SessionModel> model() { return rig.session("s:a")->model; }
    std::expected<void, WireError> begin() {
        return rig.pool.run([r = rig.registry]() { return r->beginModelSwitch("s:a"); });
    }
    void end() {
        rig.pool.run([r = rig.registry]() { return r->endModelSwitch("s:a"); });
    }
    void markSent(ModelChange c, std::vector<SessionModel> baseline = {}) {
        rig.pool.run([r = rig.registry, c, baseline]() { return r->markModelSent("s:a", c, baseline); });
    }
    // One screen read through the registry, as streams and switches do.
    void readScreen(std::string vt) {
        source->showScreen(std::move(vt));
        auto read = rig.pool.run([r = rig.registry]() { return r->screen("s:a"); });
        ASSERT_TRUE(read);
        ASSERT_TRUE(*read);
        EXPECT_EQ((*read)->sessionId, "s:a");
    }
    bool pending() {
        return rig.pool.run([r = rig.registry]() { return r->hasPendingModelSwitch("s:a"); });
    }
};

TEST(RegistryModelSwitch, OneSwitchAtATimeUntilTheScreenConfirmsIt) {
    ModelRig m(agentRow("claude", std::nullopt, modelOf("claude-sonnet-4-5")));
    ASSERT_TRUE(m.begin());
    auto second = m.begin();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, WireErrorCode::refused);
    EXPECT_EQ(second.error().message, stillPending);
    // Ended before anything was typed: free again.
    m.end();
    ASSERT_TRUE(m.begin());

    // The screen already confirmed opus once, before this switch.
    const auto baseline = std::vector<SessionModel>{modelOf("opus")};
    m.markSent(change(ModelChangeField::model, "opus"), baseline);
    m.end();
    EXPECT_EQ(m.begin().error().message, stillPending);
    auto marked = m.model();
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->name, "claude-sonnet-4-5");
    EXPECT_EQ(marked->pendingChange, change(ModelChangeField::model, "opus"));

    m.readScreen("Set model to opus\n");
    EXPECT_TRUE(m.pending()) << "a line from before the command proves nothing";
    m.readScreen("Set model to opus\nSet model to haiku\n");
    EXPECT_TRUE(m.pending()) << "the newest confirmation names another model";
    m.rig.setClock(20);
    m.readScreen("Set model to opus\nSet model to Opus 4.1\n");
    EXPECT_FALSE(m.pending());
    EXPECT_EQ(m.model(), modelOf("claude-opus-4-1", std::nullopt, at(20)));
    ASSERT_TRUE(m.begin());
}

TEST(RegistryModelSwitch, AnEffortConfirmationKeepsThePreviousModelName) {
    ModelRig m(agentRow("claude", std::nullopt, modelOf("opus", "low")));
    ASSERT_TRUE(m.begin());
    m.markSent(change(ModelChangeField::effort, "high"));
    m.readScreen("⏺ Set effort level to high\n");
    EXPECT_EQ(m.model(), modelOf("opus", "high", at(0)));
    auto row = m.rig.session("s:a");
    EXPECT_TRUE(row->capabilities.contains(Caps::switchModel));
}

TEST(RegistryModelSwitch, TheAgentsOwnNewerReportOvertakesAPendingSwitch) {
    struct Case {
        std::string name;
        std::optional<SessionModel> reported;
        bool stillPending;
    };
    const auto before = modelOf("gpt-6-sol", "low", at(1));
    const std::vector<Case> cases = {
        {"another model, observed after the command", modelOf("gpt-6-luna", "low", at(20)), false},
        {"the same setting observed again later", modelOf("gpt-6-sol", "low", at(20)), false},
        {"observed before the command", modelOf("gpt-6-luna", "low", at(5)), true},
        {"no observation time", modelOf("gpt-6-luna", "low"), true},
        {"unchanged report", before, true},
        {"no model at all", std::nullopt, true},
    };
    for (const auto& c : cases) {
        ModelRig m(agentRow("codex", std::nullopt, before));
        m.rig.setClock(10);
        m.markSent(change(ModelChangeField::model, "gpt-6-astra"));
        m.show(agentRow("codex", std::nullopt, c.reported));
        EXPECT_EQ(m.pending(), c.stillPending) << c.name;
        auto shown = m.model();
        if (c.stillPending) {
            ASSERT_TRUE(shown) << c.name;
            EXPECT_EQ(shown->pendingChange, change(ModelChangeField::model, "gpt-6-astra")) << c.name;
        } else {
            EXPECT_EQ(shown, c.reported) << c.name;
        }
    }
}

TEST(RegistryModelSwitch, AnEffortSwitchIsOvertakenOnlyByAReportedEffort) {
    ModelRig m(agentRow("codex", std::nullopt, modelOf("gpt-6-sol", "low", at(1))));
    m.rig.setClock(10);
    m.markSent(change(ModelChangeField::effort, "high"));
    m.show(agentRow("codex", std::nullopt, modelOf("gpt-6-luna", std::nullopt, at(20))));
    EXPECT_TRUE(m.pending());
    m.show(agentRow("codex", std::nullopt, modelOf("gpt-6-luna", "medium", at(21))));
    EXPECT_FALSE(m.pending());
}

TEST(RegistryModelSwitch, ANewAgentOrConversationInTheRowDropsTheSwitchState) {
    // Confirmed settings and pending switches belong to one agent and conversation.
    struct Case {
        std::string name;
        SessionSummary next;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"same agent and conversation", agentRow("codex", "c1"), true},
        {"conversation learned later", agentRow("codex", std::nullopt), true},
        {"another conversation", agentRow("codex", "c2"), false},
        {"another agent", agentRow("claude", "c1"), false},
    };
    for (const auto& c : cases) {
        ModelRig m(agentRow("codex", "c1"));
        m.markSent(change(ModelChangeField::model, "gpt-6-sol"));
        m.readScreen("Model changed to gpt-6-sol high for this session only");
        ASSERT_EQ(m.model(), modelOf("gpt-6-sol", "high", at(0))) << c.name;
        m.markSent(change(ModelChangeField::effort, "low"));
        m.show(c.next);
        EXPECT_EQ(m.pending(), c.kept) << c.name;
        auto shown = m.model();
        if (c.kept) {
            ASSERT_TRUE(shown) << c.name;
            EXPECT_EQ(shown->name, "gpt-6-sol") << c.name;
            EXPECT_EQ(shown->pendingChange, change(ModelChangeField::effort, "low")) << c.name;
        } else {
            EXPECT_EQ(shown, std::nullopt) << c.name;
        }
    }
}

TEST(RegistryModelSwitch, AConfirmedSettingStandsUntilTheAgentReportsANewerOne) {
    ModelRig m(agentRow("claude", "c1", modelOf("sonnet", std::nullopt, at(1))));
    m.rig.setClock(10);
    m.markSent(change(ModelChangeField::model, "opus"));
    m.readScreen("Set model to opus");
    EXPECT_EQ(m.model(), modelOf("opus", std::nullopt, at(10)));
    // An older report of the agent does not undo what the screen showed.
    m.show(agentRow("claude", "c1", modelOf("sonnet", std::nullopt, at(5))));
    EXPECT_EQ(m.model(), modelOf("opus", std::nullopt, at(10)));
    m.show(agentRow("claude", "c1", modelOf("haiku", std::nullopt, at(11))));
    EXPECT_EQ(m.model(), modelOf("haiku", std::nullopt, at(11)));
    m.show(agentRow("claude", "c1", modelOf("sonnet", std::nullopt, at(5))));
    EXPECT_EQ(m.model(), modelOf("sonnet", std::nullopt, at(5)));
}

TEST(RegistryModelSwitch, ClaudeStartModelsShowUntilTheRowReportsItsOwn) {
    ModelRig m(agentRow("claude", "conv-1"));
    m.rig.setClock(100);
    m.rig.pool.run([r = m.rig.registry]() { return r->recordClaudeStartModel("opus", "conv-1"); });
    m.rig.recompute();
    EXPECT_EQ(m.model(), modelOf("opus", std::nullopt, at(100)));
    // An older own report loses; one at the record's time wins and ends the record.
    m.show(agentRow("claude", "conv-1", modelOf("sonnet", std::nullopt, at(99))));
    EXPECT_EQ(m.model(), modelOf("opus", std::nullopt, at(100)));
    m.show(agentRow("claude", "conv-1", modelOf("sonnet", std::nullopt, at(100))));
    EXPECT_EQ(m.model(), modelOf("sonnet", std::nullopt, at(100)));
    m.show(agentRow("claude", "conv-1"));
    EXPECT_EQ(m.model(), std::nullopt);

    // None removes a record; records older than six hours go.
    m.rig.pool.run([r = m.rig.registry]() { return r->recordClaudeStartModel("haiku", "conv-1"); });
    m.rig.pool.run([r = m.rig.registry]() { return r->recordClaudeStartModel(std::nullopt, "conv-1"); });
    m.rig.recompute();
    EXPECT_EQ(m.model(), std::nullopt);
    m.rig.pool.run([r = m.rig.registry]() { return r->recordClaudeStartModel("haiku", "conv-1"); });
    m.rig.setClock(100 + 21'599);
    m.rig.recompute();
    EXPECT_EQ(m.model(), modelOf("haiku", std::nullopt, at(100)));
    m.rig.setClock(100 + 21'600);
    m.rig.recompute();
    EXPECT_EQ(m.model(), std::nullopt);
    // Codex rows never take a Claude record.
    m.rig.pool.run([r = m.rig.registry]() { return r->recordClaudeStartModel("opus", "conv-1"); });
    m.show(agentRow("codex", "conv-1"));
    EXPECT_EQ(m.model(), std::nullopt);
}

TEST(RegistryModelSwitch, ALaunchModelShowsUntilTheRowReportsOneOrStopsBelonging) {
    const auto terminal = UUID::random();
    auto launched = agentRow("codex");
    launched.terminalInstance = terminal;
    ModelRig m(launched);
    auto remember = [&](StartSettings settings, StartAgent agent, SessionSummary session) {
        m.rig.pool.run([r = m.rig.registry, settings, agent, session]() {
            return r->rememberLaunchModel(settings, agent, session);
        });
    };
    const StartSettings settings{"gpt-6-sol", "high", std::nullopt};
    auto published = *m.rig.session("s:a");

    // Nothing to keep: no model asked, another agent, a model shown already, nothing to tie it to.
    remember(StartSettings{std::nullopt, "high", std::nullopt}, StartAgent::codex, published);
    remember(settings, StartAgent::claude, published);
    auto withModel = published;
    withModel.model = modelOf("x");
    remember(settings, StartAgent::codex, withModel);
    auto untied = published;
    untied.terminalInstance.reset();
    remember(settings, StartAgent::codex, untied);
    EXPECT_EQ(m.model(), std::nullopt);

    remember(settings, StartAgent::codex, published);
    EXPECT_EQ(m.model(), modelOf("gpt-6-sol", "high"));
    // The conversation id the row reports later is kept with the record.
    auto identified = launched;
    identified.agentSessionID = "thread-1";
    m.show(identified);
    EXPECT_EQ(m.model(), modelOf("gpt-6-sol", "high"));
    auto otherThread = launched;
    otherThread.agentSessionID = "thread-2";
    m.show(otherThread);
    EXPECT_EQ(m.model(), std::nullopt) << "the record belonged to thread-1";

    m.show(launched);
    remember(settings, StartAgent::codex, *m.rig.session("s:a"));
    m.show([&] {
        auto reported = launched;
        reported.model = modelOf("gpt-6-luna", std::nullopt, at(3));
        return reported;
    }());
    m.show(launched);
    EXPECT_EQ(m.model(), std::nullopt) << "a reported model ends the record";
}

TEST(RegistryModelSwitch, TheSwitchCapabilityFollowsTheRowsReadiness) {
    struct Case {
        std::string name;
        std::string agent;
        SessionState state;
        Caps caps;
        bool offered;
    };
    const std::vector<Case> cases = {
        {"idle claude", "claude", SessionState::idle(), Caps::sendText, true},
        {"codex at its prompt", "codex", SessionState::needsYou(NeedsYouReason::input), Caps::sendText, true},
        {"working", "claude", SessionState::working(), Caps::sendText, false},
        {"read-only", "claude", SessionState::idle(), Caps::readScreen, false},
        {"opencode", "opencode", SessionState::idle(), Caps::sendText, false},
        {"source claims it but cannot", "opencode", SessionState::idle(), Caps::sendText | Caps::switchModel, false},
    };
    for (const auto& c : cases) {
        auto row = agentRow(c.agent);
        row.state = c.state;
        row.capabilities = c.caps;
        ModelRig m(row);
        EXPECT_EQ(m.rig.session("s:a")->capabilities.contains(Caps::switchModel), c.offered) << c.name;
    }
}

}  // namespace
}  // namespace nuvik::host
