#include <future>

#include <gtest/gtest.h>

#include "Registry/RegistryRig.hpp"
#include "Registry/WritableRecordSource.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
using testing::eventually;
using testing::RegistryRig;
using testing::at;
using testing::sourceRow;
using testing::TestSource;
using V = std::vector<std::string>;
using Caps = SessionCapabilities;

const std::string pendingMessage = "Review the pending permission request on its card or on the Mac.";
const std::string tevraRefusal = "Tevra sessions are read-only on this host.";
const std::string unsupported = "This session does not support that";

// A prompt an agent's hook posted, held by the broker under a fixed id.
struct HeldHook : PermissionHook {
    std::string session;
    std::string requestID;
    HeldHook(std::string session, std::string requestID)
        : session(std::move(session)), requestID(std::move(requestID)) {}
    std::string sessionID() const override { return session; }
    std::optional<std::string> cwd() const override { return std::nullopt; }
    HookApproval approval(AgentKind, const std::optional<std::string>&, Date now) const override {
        PermissionRequest request;
        request.id = requestID;
        request.tool = "Bash";
        request.summary = "Run make";
        request.askedAt = now;
        return HookApproval{request, std::nullopt};
    }
    std::expected<std::string, HookReplyError> responseBody(const PermissionDecision&, AgentKind) const override {
        return std::string("{}");
    }
};

// Holds a request in the rig's broker until the rig shuts the broker down.
std::future<PermissionBroker::Outcome> hold(RegistryRig& rig, std::string agentSession, std::string requestID,
                                            AgentKind agent = AgentKind::claude) {
    auto hook = std::make_shared<const HeldHook>(std::move(agentSession), requestID);
    auto holding = asio::co_spawn(rig.pool.executor(),
                                  rig.broker->hold(hook, std::nullopt, at(0), agent, std::nullopt), asio::use_future);
    EXPECT_TRUE(eventually([&] { return rig.pool.run([&]() { return rig.broker->owns(requestID); }); }));
    return holding;
}

std::string describe(const SourceFailure& failure) {
    if (const auto* wire = std::get_if<WireError>(&failure)) {
        std::string input = !wire->noSessionInput ? "unset" : *wire->noSessionInput ? "none sent" : "some sent";
        return "wire " + std::string(boost::describe::enum_to_string(wire->code, "?")) + " \"" + wire->message +
               "\" input " + input;
    }
    const auto& error = std::get<SourceError>(failure);
    static const char* const kinds[] = {"unknownSession", "commandFailed", "readOnly", "notSupported", "stalePrompt"};
    return std::string("source ") + kinds[static_cast<int>(error.kind)] + " \"" + error.detail + "\"";
}
template <class T> std::string describe(const SourceResult<T>& result) {
    return result ? "ok" : describe(result.error());
}

std::string describe(const PermissionOwner& owner) {
    if (const auto* source = std::get_if<permissionowner::source>(&owner))
        return "source " + source->sessionSource->id() + " " + source->rawID;
    if (std::holds_alternative<permissionowner::broker>(owner)) return "broker";
    if (std::holds_alternative<permissionowner::stale>(owner)) return "stale";
    return "unknownSession";
}

PermissionRequest prompt(std::string id, std::string tool = "Screen") {
    PermissionRequest request;
    request.id = std::move(id);
    request.tool = std::move(tool);
    request.summary = "Allow?";
    return request;
}

SessionSummary agentRow(std::string rawID, std::string agentSessionID, std::string agent = "claude") {
    auto row = sourceRow(std::move(rawID), at(1), SessionState::working(), Caps::sendText);
    row.agent = std::move(agent);
    row.agentSessionID = std::move(agentSessionID);
    return row;
}

struct WriteRig : RegistryRig {
    using RegistryRig::RegistryRig;
    SourceResult<void> sendText(std::string text, std::string id, bool forReceipt) {
        return pool.run([r = registry, text, id, forReceipt]() { return r->send(text, id, forReceipt); });
    }
    SourceResult<void> sendKey(TerminalKey key, std::string id) {
        return pool.run([r = registry, key, id]() { return r->send(key, id); });
    }
    SourceResult<void> requireUnprompted(std::string id) {
        return pool.run([r = registry, id]() { return r->requireUnpromptedInput(id); });
    }
    std::string owner(std::string id, std::string permissionID) {
        return describe(pool.run([r = registry, id, permissionID]() { return r->permissionOwner(id, permissionID); }));
    }
    SourceResult<std::vector<TranscriptEntry>> subagent(std::string id, std::string subagentID, int limit = 50) {
        return pool.run([r = registry, id, subagentID, limit]() { return r->subagentTranscript(id, subagentID, limit); });
    }
    void record(HookSignal signal) {
        pool.run([r = registry, signal]() { return r->record(signal); });
    }
    bool hasSignal(std::string key) {
        return pool.run([r = registry, key]() { return r->signal(key); }).has_value();
    }
};

// The agent's answer to the write shows in the rows the write returns to.
TEST(SessionRegistryWrites, AWriteReachesItsSourceByRawIdAndReturnsAfterTheRefreshMerged) {
    struct Case {
        std::string name;
        std::function<SourceResult<void>(WriteRig&)> write;
        std::string call;
    };
    const std::vector<Case> cases = {
        {"text for a receipt", [](WriteRig& r) { return r.sendText("fix the build", "tmux:a", true); },
         "text a fix the build"},
        {"text without receipt", [](WriteRig& r) { return r.sendText("go on", "tmux:a", false); }, "text a go on"},
        {"a key", [](WriteRig& r) { return r.sendKey(TerminalKey::enter, "tmux:a"); }, "key a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRig rig;
        auto source = rig.add("tmux", {sourceRow("a", at(1), SessionState::idle(), Caps::sendText | Caps::sendKeys)});
        rig.refreshAll();
        source->setRows({sourceRow("a", at(2), SessionState::working(), Caps::sendText | Caps::sendKeys)});
        const auto seq = rig.currentSeq();

        auto written = c.write(rig);
        EXPECT_EQ(describe(written), "ok");
        EXPECT_EQ(source->calls(), V{c.call});
        EXPECT_EQ(source->discoveries(), 2);
        auto shown = rig.session("tmux:a");
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->state, SessionState::working());
        EXPECT_EQ(rig.currentSeq(), seq + 1);
    }
}

TEST(SessionRegistryWrites, RefusedWritesReachNoSourceAndChangeNothing) {
    WriteRig rig;
    auto pending = sourceRow("p", at(1), SessionState::working(), Caps::sendText | Caps::sendKeys);
    pending.pendingPermission = prompt("p1");
    auto tmux = rig.add("tmux", {sourceRow("a", at(1), SessionState::idle(), Caps::sendText | Caps::sendKeys),
                                 pending,
                                 sourceRow("q", at(1), SessionState::needsYou(NeedsYouReason::permission),
                                           Caps::sendText | Caps::sendKeys),
                                 sourceRow("r", at(1), SessionState::idle(), Caps::readScreen)});
    auto tevra = rig.add("tevra", {sourceRow("b", at(1), SessionState::idle(), Caps::readScreen)}, tevraRefusal);
    rig.refreshAll();
    // A session only hooks know: published, but with no source to write to.
    const std::string hookKey = "9A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9";
    rig.record(HookSignal::make(hookKey, AgentKind::claude, std::nullopt, std::string("/nowhere"),
                                SessionState::working(), at(1), false, HookActivity::keep()));
    const std::string hookRow = "hook:" + hookKey;
    ASSERT_TRUE(rig.session(hookRow));
    const auto seq = rig.currentSeq();

    const std::string refused = "wire refused \"" + pendingMessage + "\" input none sent";
    struct Case {
        std::string id;
        bool receipt;
        std::string failure;
    };
    const std::vector<Case> textCases = {
        {"tmux:p", false, refused},
        {"tmux:p", true, refused},
        {"tmux:q", false, refused},
        {"tmux:zz", false, "source unknownSession \"tmux:zz\""},
        {"tmux:zz", true, "wire unknownSession \"No such session\" input none sent"},
        {"tevra:b", false, "source readOnly \"" + tevraRefusal + "\""},
        {"tevra:b", true, "wire notSupported \"" + tevraRefusal + "\" input none sent"},
        {"tmux:r", true, "wire notSupported \"" + unsupported + "\" input none sent"},
        {hookRow, false, "source notSupported \"\""},
        {hookRow, true, "wire notSupported \"" + unsupported + "\" input none sent"},
    };
    for (const auto& c : textCases) {
        SCOPED_TRACE(c.id + (c.receipt ? " for a receipt" : ""));
        EXPECT_EQ(describe(rig.sendText("hello", c.id, c.receipt)), c.failure);
    }
    const std::vector<Case> keyCases = {
        {"tmux:p", false, refused},
        {"tmux:zz", false, "source unknownSession \"tmux:zz\""},
        {"tevra:b", false, "source readOnly \"" + tevraRefusal + "\""},
        {"tmux:r", false, "source notSupported \"\""},
    };
    for (const auto& c : keyCases) {
        SCOPED_TRACE(c.id + " key");
        EXPECT_EQ(describe(rig.sendKey(TerminalKey::ctrlC, c.id)), c.failure);
    }
    EXPECT_TRUE(tmux->calls().empty());
    EXPECT_TRUE(tevra->calls().empty());
    EXPECT_EQ(tmux->discoveries(), 1);
    EXPECT_EQ(tevra->discoveries(), 1);
    EXPECT_EQ(rig.currentSeq(), seq);
}

// What the source says reaches the caller as it is, receipt or not, and the
// source is not reloaded for a write it did not take.
TEST(SessionRegistryWrites, ASourcesFailurePassesUnchangedAndNoRefreshFollows) {
    const std::vector<SourceFailure> failures = {
        SourceError::commandFailed("tmux exited with 1"),
        SourceError::stalePrompt(),
        WireError(WireErrorCode::tooLarge, "The text is too long for this terminal."),
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(describe(failure));
        WriteRig rig;
        auto source = rig.add("tmux", {sourceRow("a", at(1), SessionState::idle(), Caps::sendText | Caps::sendKeys)});
        rig.refreshAll();
        source->failWrites(failure);
        EXPECT_EQ(describe(rig.sendText("hello", "tmux:a", true)), describe(failure));
        EXPECT_EQ(describe(rig.sendKey(TerminalKey::enter, "tmux:a")), describe(failure));
        EXPECT_EQ(source->calls(), (V{"text a hello", "key a"}));
        EXPECT_EQ(source->discoveries(), 1);
    }
}

// The broker holds a prompt for the session that no merge has shown yet:
// the check merges first and then refuses. With nothing held it does not
// merge at all.
TEST(SessionRegistryWrites, APromptTheBrokerJustTookInIsMergedBeforeInputIsRefused) {
    const std::string agentSession = "5C4B3A29-1807-4F6E-9D7B-0A1B2C3D4E5F";
    WriteRig rig({}, true);
    auto source = rig.add("tmux", {agentRow("a", agentSession)});
    rig.refreshAll();
    // Only a merge drops a signal this old: it shows whether one ran.
    rig.record(HookSignal::make("old", AgentKind::codex, std::nullopt, std::nullopt, SessionState::working(), at(0),
                                false, HookActivity::keep()));
    rig.setClock(7 * 3600);
    EXPECT_EQ(describe(rig.requireUnprompted("tmux:a")), "ok");
    EXPECT_TRUE(rig.hasSignal("old"));

    auto holding = hold(rig, agentSession, "hook-0b7a6c1d-2e3f-4a5b-8c9d-0e1f2a3b4c5d");
    ASSERT_TRUE(rig.registry->isUnprompted("tmux:a"));
    EXPECT_EQ(describe(rig.sendText("yes", "tmux:a", true)),
              "wire refused \"" + pendingMessage + "\" input none sent");
    EXPECT_FALSE(rig.hasSignal("old"));
    EXPECT_FALSE(rig.registry->isUnprompted("tmux:a"));
    auto shown = rig.session("tmux:a");
    ASSERT_TRUE(shown && shown->pendingPermission);
    EXPECT_EQ(shown->pendingPermission->id, "hook-0b7a6c1d-2e3f-4a5b-8c9d-0e1f2a3b4c5d");
    EXPECT_TRUE(source->calls().empty());
    EXPECT_EQ(describe(rig.requireUnprompted("tmux:zz")), "source unknownSession \"tmux:zz\"");
}

// Stands for the zmx source: it answers whether a session's record may be
// written now.
struct RecordCheckingSource : TestSource, WritableRecordSource {
    std::set<std::string> writable;
    testing::EventLog checked;
    RecordCheckingSource(std::string id, std::vector<SessionSummary> rows, std::set<std::string> writable)
        : TestSource(std::move(id), std::move(rows)), writable(std::move(writable)) {}
    boost::asio::awaitable<SourceResult<void>> verifyWritableRecord(std::string rawID) override {
        checked.add(rawID);
        if (writable.contains(rawID)) co_return SourceResult<void>{};
        co_return std::unexpected(SourceFailure(SourceError::readOnly("The terminal agent could not be verified.")));
    }
};

TEST(SessionRegistryWrites, PermissionOwnerFollowsItsRulesInOrder) {
    WriteRig rig({}, true);
    const std::string k1 = "11111111-1111-4111-8111-111111111111";
    const std::string k2 = "22222222-2222-4222-8222-222222222222";
    const std::string k3 = "33333333-3333-4333-8333-333333333333";
    const std::string k4 = "44444444-4444-4444-8444-444444444444";
    const std::string k5 = "55555555-5555-4555-8555-555555555555";
    const std::string k6 = "66666666-6666-4666-8666-666666666666";
    const std::string other = "99999999-9999-4999-8999-999999999999";

    auto withPrompt = [](SessionSummary row, std::string id) {
        row.pendingPermission = prompt(std::move(id), "Bash");
        return row;
    };
    auto scoped = withPrompt(sourceRow("e"), "screen-e");
    scoped.codexConversationScope = UUID::random();
    auto madeUpLooking = withPrompt(sourceRow("h"), "p-h");
    madeUpLooking.source = "hook";
    rig.add("tmux", {agentRow("a", k1),
                     withPrompt(agentRow("b", k2), "hook-b"),
                     withPrompt(agentRow("c", k3, "codex"), "hook-c"),
                     withPrompt(sourceRow("d"), "screen-d"),
                     scoped,
                     sourceRow("f")});
    rig.add("opencode", {withPrompt(agentRow("o", k4), "hook-o"), withPrompt(agentRow("o2", k4), "own-o2")});
    rig.add("roro", {withPrompt(sourceRow("r"), "p-r")});
    rig.add("x", {madeUpLooking});
    auto zmx = std::make_shared<RecordCheckingSource>(
        "zmx", std::vector<SessionSummary>{agentRow("z1", k5), agentRow("z2", k6)}, std::set<std::string>{"z1"});
    rig.pool.run([&]() { return rig.registry->register_(zmx); });

    std::vector<std::future<PermissionBroker::Outcome>> holds;
    holds.push_back(hold(rig, k1, "hook-a"));
    holds.push_back(hold(rig, other, "hook-b"));                  // held for another agent session
    holds.push_back(hold(rig, k3, "hook-c", AgentKind::claude));  // the row shows a codex agent
    holds.push_back(hold(rig, k4, "hook-o"));
    holds.push_back(hold(rig, k5, "hook-z1"));
    holds.push_back(hold(rig, k6, "hook-z2"));
    rig.refreshAll();
    for (auto [id, prompt] : std::vector<std::pair<std::string, std::string>>{
             {"tmux:a", "hook-a"}, {"tmux:b", "hook-b"}, {"tmux:c", "hook-c"}, {"zmx:z1", "hook-z1"}}) {
        auto shown = rig.session(id);
        ASSERT_TRUE(shown && shown->pendingPermission) << id;
        ASSERT_EQ(shown->pendingPermission->id, prompt) << id;
    }

    struct Case {
        std::string id;
        std::string permission;
        std::string owner;
    };
    const std::vector<Case> cases = {
        {"tmux:zz", "hook-a", "unknownSession"},
        {"tmux:e", "screen-e", "stale"},  // scoped to one Codex conversation
        {"tmux:f", "screen-f", "stale"},  // no prompt at all
        {"tmux:d", "screen-x", "stale"},  // not the open prompt
        {"x:h", "p-h", "stale"},          // a row of hooks alone
        {"roro:r", "p-r", "stale"},       // answered in Roro
        {"tmux:a", "hook-a", "broker"},
        {"tmux:b", "hook-b", "stale"},  // the broker holds it for another agent session
        {"tmux:c", "hook-c", "stale"},  // and here for another agent
        {"opencode:o", "hook-o", "stale"},
        {"opencode:o2", "own-o2", "source opencode o2"},
        {"tmux:d", "screen-d", "source tmux d"},
        {"zmx:z1", "hook-z1", "broker"},
        {"zmx:z2", "hook-z2", "stale"},  // its record can no longer be written
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " " + c.permission);
        EXPECT_EQ(rig.owner(c.id, c.permission), c.owner);
    }
    EXPECT_EQ(zmx->checked.events(), (V{"z1", "z2"}));
}

TEST(SessionRegistryWrites, SubagentTranscriptsAreReadOnlyForListedSubagents) {
    WriteRig rig;
    SubagentSummary helper;
    helper.id = "s1";
    helper.title = "Runs the tests";
    auto listing = sourceRow("a", at(1), SessionState::working(), Caps::readTranscript);
    listing.subagents = std::vector<SubagentSummary>{helper};
    auto unreadable = sourceRow("c", at(1), SessionState::working(), Caps::sendText);
    unreadable.subagents = std::vector<SubagentSummary>{helper};
    auto source = rig.add("tmux", {listing, sourceRow("n", at(1), SessionState::working(), Caps::readTranscript),
                                   unreadable});
    rig.refreshAll();

    const std::string noSubagent = "wire unknownSession \"No such subagent in this session\" input unset";
    struct Refusal {
        std::string id;
        std::string subagent;
        std::string failure;
    };
    const std::vector<Refusal> refusals = {
        {"tmux:zz", "s1", "source unknownSession \"tmux:zz\""},
        {"tmux:a", "s2", noSubagent},
        {"tmux:n", "s1", noSubagent},
        {"tmux:c", "s1", "source notSupported \"\""},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.id + " " + c.subagent);
        EXPECT_EQ(describe(rig.subagent(c.id, c.subagent)), c.failure);
    }
    EXPECT_TRUE(source->calls().empty());

    TranscriptEntry entry;
    entry.id = "m1";
    entry.role = TranscriptEntry::Role::assistant;
    entry.text = "All 42 tests pass.";
    source->answerSubagents(std::vector<TranscriptEntry>{entry});
    auto entries = rig.subagent("tmux:a", "s1", 20);
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries, std::vector<TranscriptEntry>{entry});
    EXPECT_EQ(source->calls(), V{"subagent a s1 20"});

    struct Answer {
        SourceFailure fromSource;
        std::string failure;
    };
    const std::vector<Answer> answers = {
        {SourceError::unknownSession("a"), noSubagent},
        {SourceError::commandFailed("log unreadable"), "source commandFailed \"log unreadable\""},
        {SourceError::notSupported(), "source notSupported \"\""},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.failure);
        source->answerSubagents(std::unexpected(a.fromSource));
        EXPECT_EQ(describe(rig.subagent("tmux:a", "s1")), a.failure);
    }
}

}  // namespace
}  // namespace nuvik::host
