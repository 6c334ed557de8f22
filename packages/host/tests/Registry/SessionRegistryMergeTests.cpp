#include <gtest/gtest.h>

#include "Registry/RegistryRig.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
using testing::RegistryRig;
using testing::at;
using testing::describe;
using testing::sourceRow;
using V = std::vector<std::string>;
using Caps = SessionCapabilities;
using Waits = std::map<std::string, std::string>;

HookSignal signalFor(std::string key, std::int64_t second, HookActivity activity = HookActivity::keep(),
                     SessionState state = SessionState::working()) {
    return HookSignal::make(std::move(key), AgentKind::claude, std::nullopt, std::nullopt, std::move(state),
                            at(second), false, std::move(activity));
}

struct Rig : RegistryRig {
    void record(HookSignal signal) {
        pool.run([r = registry, signal]() { return r->record(signal); });
    }
    std::optional<HookSignal> signal(std::string key) {
        return pool.run([r = registry, key]() { return r->signal(key); });
    }
    std::optional<std::string> activity(std::string key) {
        return pool.run([r = registry, key]() { return r->hookActivity(key); });
    }
    std::optional<UUID> revision(std::string key) {
        return pool.run([r = registry, key]() { return r->hookRevision(key); });
    }
};

TEST(SessionRegistryHooks, ActivityLinesFollowSetKeepAndClear) {
    Rig rig;
    struct Step {
        HookActivity activity;
        std::optional<std::string> line;
    };
    const std::vector<Step> steps = {
        {HookActivity::set("Editing main.cpp"), "Editing main.cpp"},
        {HookActivity::keep(), "Editing main.cpp"},
        {HookActivity::clear(), std::nullopt},
        {HookActivity::keep(), std::nullopt},
        {HookActivity::set("Running tests"), "Running tests"},
        {HookActivity::set("Reading"), "Reading"},
    };
    std::optional<UUID> previous;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        auto sent = signalFor("k", 0, steps[i].activity, i % 2 ? SessionState::idle() : SessionState::working());
        rig.record(sent);
        EXPECT_EQ(rig.activity("k"), steps[i].line);
        // The last signal replaces the one before and renews the revision.
        EXPECT_EQ(rig.signal("k"), sent);
        auto revision = rig.revision("k");
        ASSERT_TRUE(revision);
        EXPECT_NE(revision, previous);
        previous = revision;
    }
}

TEST(SessionRegistryHooks, SignalsExpireAfterSixHoursUnlessTheirSessionWaits) {
    struct Case {
        std::string name;
        std::int64_t age;
        bool waiting;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"just under six hours", 21599, false, true},
        {"exactly six hours", 21600, false, false},
        {"a day", 86400, false, false},
        {"a day, waiting on a permission", 86400, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto row = sourceRow("a");
        row.agentSessionID = "k";
        rig.add("s", {row});
        SessionRegistry::MergeSteps steps;
        if (c.waiting)
            steps.permissionWaits = [](const SessionRows&, const Waits&, const std::vector<HeldPermission>&,
                                     const SessionRegistry::HookMatchState&) {
                return Waits{{"s:a", "k"}};
            };
        rig.registry->setMergeSteps(std::move(steps));
        rig.record(signalFor("k", 0, HookActivity::set("Thinking")));
        rig.record(signalFor("other", 0));
        rig.setClock(c.age);
        rig.recompute();
        rig.recompute();
        EXPECT_EQ(rig.signal("k").has_value(), c.kept);
        EXPECT_EQ(rig.activity("k").has_value(), c.kept);
        EXPECT_EQ(rig.revision("k").has_value(), c.kept);
        EXPECT_EQ(rig.signal("other").has_value(), c.age < 21600);
    }
}

TEST(SessionRegistryHooks, AWaitNoHookCanNameWinsOverSourceAndHooks) {
    Rig rig;
    PermissionRequest request;
    request.id = "p1";
    auto nameless = sourceRow("a", at(1), SessionState::working(), Caps::sendText | Caps::answerPermission);
    nameless.pendingPermission = request;
    nameless.statusSource = StatusSource::programStatus;
    auto named = sourceRow("b", at(1), SessionState::working(), Caps::sendText | Caps::answerPermission);
    named.agentSessionID = "kb";
    auto namelessToo = sourceRow("c", at(1));
    rig.add("s", {nameless, named, namelessToo});

    std::set<std::string> unidentifiedSeen;
    SessionRegistry::MergeSteps steps;
    steps.permissionWaits = [](const SessionRows&, const Waits&, const std::vector<HeldPermission>&,
                                     const SessionRegistry::HookMatchState&) {
        return Waits{{"s:a", "ka"}, {"s:b", "kb"}, {"s:c", "kb"}, {"s:gone", "kg"}};
    };
    steps.mergeHooks = [&](SessionRows& rows, const std::vector<HeldPermission>&,
                           const std::set<std::string>& unidentified, const SessionRegistry::HookMatchState&) {
        unidentifiedSeen = unidentified;
        // A hook that says the nameless row is idle loses to the wait.
        rows["s:a"].state = SessionState::idle();
        SessionRegistry::HookMerge merge;
        merge.matchedKeys["s:b"] = "kb";
        return merge;
    };
    rig.registry->setMergeSteps(std::move(steps));
    rig.refreshAll();

    EXPECT_EQ(unidentifiedSeen, (std::set<std::string>{"ka", "kg"}));
    for (const std::string id : {"s:a", "s:c"}) {
        SCOPED_TRACE(id);
        auto row = rig.session(id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->state, SessionState::needsYou(NeedsYouReason::permission));
        EXPECT_EQ(row->statusSource, StatusSource::hook);
        EXPECT_FALSE(row->pendingPermission);
        EXPECT_FALSE(row->capabilities.contains(Caps::answerPermission));
        EXPECT_TRUE(row->capabilities.contains(Caps::sendText));
        EXPECT_FALSE(rig.registry->isUnprompted(id));
    }
    auto b = rig.session("s:b");
    EXPECT_EQ(b->state, SessionState::working());
    EXPECT_TRUE(b->capabilities.contains(Caps::answerPermission));
    EXPECT_EQ(rig.pool.run([&]() { return rig.registry->hookKey("s:b"); }), "kb");
    EXPECT_FALSE(rig.pool.run([&]() { return rig.registry->hookKey("s:a"); }));
}

// record() returns once its merge has published, so a follower already holds
// the row the signal changed.
TEST(SessionRegistryHooks, RecordReturnsAfterItsMergePublished) {
    Rig rig;
    auto row = sourceRow("a", at(1), SessionState::working());
    row.agentSessionID = "k";
    rig.add("s", {row});
    SessionRegistry::MergeSteps steps;
    steps.mergeHooks = [](SessionRows& rows, const std::vector<HeldPermission>&, const std::set<std::string>&,
                          const SessionRegistry::HookMatchState& state) {
        SessionRegistry::HookMerge merge;
        for (auto& [id, r] : rows)
            if (r.agentSessionID)
                if (auto s = state.signals.find(*r.agentSessionID); s != state.signals.end()) {
                    r.state = s->second.state;
                    merge.matchedKeys[id] = s->first;
                }
        return merge;
    };
    rig.registry->setMergeSteps(std::move(steps));
    rig.refreshAll();
    auto subscription = rig.connect(rig.currentSeq());
    rig.record(signalFor("k", 2, HookActivity::keep(), SessionState::needsYou(NeedsYouReason::question)));
    EXPECT_EQ(rig.session("s:a")->state, SessionState::needsYou(NeedsYouReason::question));
    EXPECT_EQ(describe(rig.closeAndDrain(subscription)), V{"updated s:a 1002"});
}

}  // namespace
}  // namespace nuvik::host
