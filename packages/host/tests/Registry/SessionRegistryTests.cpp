#include "Registry/SessionRegistry.hpp"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "KeepAwake/DurationClock.hpp"
#include "Permissions/PermissionBroker.hpp"
#include "Registry/DeltaLog.hpp"
#include "Registry/RegistryRig.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {
using testing::eventually;

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::RegistryRig;
using testing::at;
using testing::describe;
using testing::sourceRow;
using V = std::vector<std::string>;

ServerFrame updatedFrame(std::uint64_t seq) { return serverframe::sessionUpdated{seq, sourceRow("x")}; }

TEST(DeltaLog, AnswersOnlyWithinItsWindow) {
    DeltaLog log(3, 100);
    for (int i = 0; i < 5; ++i) log.append(updatedFrame(log.nextSeq()));  // 101..105; holds 103..105
    struct Case {
        std::uint64_t after;
        std::optional<std::vector<std::uint64_t>> seqs;
    };
    const std::vector<Case> cases = {
        {105, std::vector<std::uint64_t>{}},
        {104, std::vector<std::uint64_t>{105}},
        {102, std::vector<std::uint64_t>{103, 104, 105}},
        {101, std::nullopt},  // 102 was overwritten
        {106, std::nullopt},  // ahead of the log
        {0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        auto frames = log.frames(c.after);
        ASSERT_EQ(frames.has_value(), c.seqs.has_value());
        if (!frames) continue;
        std::vector<std::uint64_t> seqs;
        for (const auto& f : *frames) seqs.push_back(std::get<serverframe::sessionUpdated>(f).seq);
        EXPECT_EQ(seqs, *c.seqs);
    }
    EXPECT_EQ(DeltaLog(0, 1).capacity(), 1);
    EXPECT_EQ(DeltaLog(-4, 1).capacity(), 1);
}

TEST(SessionRegistry, StartSequenceIsGivenOrTheWallClockInMilliseconds) {
    testing::IoPool pool;
    SessionRegistry::Options given;
    given.startSeq = 500;
    auto withStart = SessionRegistry::make(pool.executor(), given);
    EXPECT_EQ(pool.run([&]() { return withStart->currentSeq(); }), 500u);

    auto ms = [] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    };
    const auto before = ms();
    auto clocked = SessionRegistry::make(pool.executor(), {});
    const auto after = ms();
    const auto seq = pool.run([&]() { return clocked->currentSeq(); });
    EXPECT_GE(seq, before);
    EXPECT_LE(seq, after);
}

// A new run never hands out a number an earlier run may have used, even when
// the clock now reads earlier than it did then.
TEST(SessionRegistry, SequenceNumbersStayAboveEveryEarlierRun) {
    testing::TemporaryDirectory dir;
    testing::IoPool pool;
    const std::filesystem::path state = dir.path();
    const std::uint64_t farAhead = 40'000'000'000'000;  // a clock that ran far ahead
    std::ofstream(state / "session-sequence") << farAhead << "\n";

    SessionRegistry::Options options;
    options.stateDirectory = state;
    auto registry = SessionRegistry::make(pool.executor(), options);
    const auto start = pool.run([&]() { return registry->currentSeq(); });
    EXPECT_EQ(start, farAhead + 1);
    // The file now reserves numbers beyond this run's start.
    std::ifstream in(state / "session-sequence");
    std::uint64_t reserved = 0;
    in >> reserved;
    EXPECT_GT(reserved, start);

    // A client of the earlier run whose last number was near the end of it
    // gets a snapshot, not frames of this run.
    auto source = std::make_shared<testing::TestSource>("tmux", std::vector<SessionSummary>{sourceRow("a")});
    pool.run([&]() { return registry->register_(source); });
    pool.run([&]() { return registry->refreshAll(); });
    auto subscription = pool.run([&]() { return registry->connect(farAhead - 1); });
    EXPECT_EQ(describe(subscription.initial), V{"snapshot " + std::to_string(farAhead + 2) + " tmux:a"});

    // The next run starts above this run's reservation.
    auto next = SessionRegistry::make(pool.executor(), options);
    EXPECT_GT(pool.run([&]() { return next->currentSeq(); }), reserved);
}

TEST(SessionRegistry, RegisteringAnIdAgainReplacesTheSourceAndItsLoadState) {
    RegistryRig rig;
    auto first = rig.add("tmux");
    rig.add("zmx");
    rig.pool.run([&]() { return rig.registry->remove("zmx"); });
    EXPECT_TRUE(rig.pool.run([&]() { return rig.registry->missingResumeSources(); }).contains("zmx"));
    rig.add("zmx");
    EXPECT_FALSE(rig.pool.run([&]() { return rig.registry->missingResumeSources(); }).contains("zmx"));
    rig.refreshAll();
    auto before = rig.pool.run([&]() { return rig.registry->loadState("tmux"); });
    ASSERT_TRUE(before);
    EXPECT_EQ(before->startedSeq, 1u);
    EXPECT_EQ(before->storedSeq, 1u);
    ASSERT_TRUE(rig.pool.run([&]() { return rig.registry->inventory("tmux"); }));

    auto second = rig.add("tmux");
    EXPECT_EQ(rig.pool.run([&]() { return rig.registry->sourceIDs(); }), (V{"zmx", "tmux"}));
    auto after = rig.pool.run([&]() { return rig.registry->loadState("tmux"); });
    ASSERT_TRUE(after);
    EXPECT_EQ(after->startedSeq, 0u);
    EXPECT_EQ(after->storedSeq, 0u);
    EXPECT_NE(after->epoch, before->epoch);
    EXPECT_FALSE(rig.pool.run([&]() { return rig.registry->inventory("tmux"); }));
    EXPECT_TRUE(rig.pool.run([&]() { return rig.registry->inventory("zmx"); }));

    rig.refreshAll();
    EXPECT_EQ(first->discoveries(), 1);
    EXPECT_EQ(second->discoveries(), 1);
}

TEST(SessionRegistry, SessionsAreNewestFirstThenById) {
    RegistryRig rig;
    rig.add("s", {sourceRow("b", at(10)), sourceRow("c", at(20)), sourceRow("a", at(10)), sourceRow("d", at(5))});
    rig.refreshAll();
    EXPECT_EQ(rig.sessionIDs(), (V{"s:c", "s:a", "s:b", "s:d"}));
    ASSERT_TRUE(rig.session("s:a"));
    EXPECT_FALSE(rig.session("a"));
}

TEST(SessionRegistry, StartLoadsFollowsAndStopEndsEverything) {
    SessionRegistry::Options options;
    options.refreshInterval = 1h;  // only the start and the change signals load
    RegistryRig rig(options);
    auto early = rig.add("early", {sourceRow("a")});
    // Not started: nothing follows the source yet.
    early->signal();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(early->discoveries(), 0);
    EXPECT_EQ(early->waitingFollowers(), 0u);

    rig.pool.run([&]() { return rig.registry->start(); });
    EXPECT_EQ(rig.sessionIDs(), V{"early:a"});
    ASSERT_TRUE(eventually([&] { return early->waitingFollowers() == 1; }));
    early->signal();
    ASSERT_TRUE(eventually([&] { return early->discoveries() == 2 && early->waitingFollowers() == 1; }));

    auto late = rig.add("late", {sourceRow("b")});
    ASSERT_TRUE(eventually([&] { return late->waitingFollowers() == 1; }));
    late->signal();
    ASSERT_TRUE(eventually([&] { return late->discoveries() == 1; }));
    ASSERT_TRUE(eventually([&] { return rig.sessionIDs() == V{"early:a", "late:b"}; }));

    auto subscription = rig.connect(std::nullopt);
    rig.pool.run([&]() { return rig.registry->stop(); });
    EXPECT_TRUE(rig.drain(subscription).empty());  // the stream ended
    EXPECT_EQ(rig.sessionIDs(), (V{"early:a", "late:b"}));

    // No follower and no refresh loop is left.
    ASSERT_TRUE(eventually([&] { return early->waitingFollowers() == 0 && late->waitingFollowers() == 0; }));
    early->signal();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(early->discoveries(), 2);
    // Operations still work on a stopped registry.
    rig.pool.run([&]() { return rig.registry->refresh("early"); });
    EXPECT_EQ(early->discoveries(), 3);
}

TEST(SessionRegistry, RefreshesEveryIntervalUntilStopped) {
    SessionRegistry::Options options;
    options.refreshInterval = 10ms;
    RegistryRig rig(options);
    auto source = rig.add("s", {sourceRow("a")});
    rig.pool.run([&]() { return rig.registry->start(); });
    ASSERT_TRUE(eventually([&] { return source->discoveries() >= 4; }));
    rig.pool.run([&]() { return rig.registry->stop(); });
    const int stopped = source->discoveries();
    std::this_thread::sleep_for(60ms);
    // A refresh already under way may still finish; no new one starts.
    EXPECT_LE(source->discoveries(), stopped + 1);
}

// A refresh of an id nobody registered does not merge: an expired hook
// signal survives it, and the next real merge drops it.
TEST(SessionRegistry, RefreshOfAnUnknownSourceDoesNothing) {
    RegistryRig rig;
    auto source = rig.add("s", {sourceRow("a")});
    rig.pool.run([&]() {
        return rig.registry->record(HookSignal::make("k", AgentKind::claude, std::nullopt, std::nullopt,
                                                     SessionState::working(), at(0), false, HookActivity::keep()));
    });
    rig.setClock(7 * 3600);
    rig.pool.run([&]() { return rig.registry->refresh("nobody"); });
    EXPECT_EQ(source->discoveries(), 0);
    EXPECT_TRUE(rig.pool.run([&]() { return rig.registry->signal("k"); }));
    rig.pool.run([&]() { return rig.registry->refreshAfterWrite("s"); });
    EXPECT_EQ(source->discoveries(), 1);
    EXPECT_FALSE(rig.pool.run([&]() { return rig.registry->signal("k"); }));
}

// The provider's callback holds the registry weakly and merges when called.
TEST(SessionRegistry, PullRequestChangesMergeWhileTheRegistryLives) {
    struct Provider : PullRequestProvider {
        std::function<asio::awaitable<void>()> onChange;
        void setOnChange(std::function<asio::awaitable<void>()> callback) override { onChange = std::move(callback); }
    };
    auto provider = std::make_shared<Provider>();
    std::weak_ptr<SessionRegistry> weak;
    {
        RegistryRig rig;
        weak = rig.registry;
        rig.pool.run([&]() { return rig.registry->use(provider); });
        ASSERT_TRUE(provider->onChange);
        // Observable through expiry: only a merge drops an old signal.
        rig.pool.run([&]() {
            return rig.registry->record(HookSignal::make("k", AgentKind::codex, std::nullopt, std::nullopt,
                                                         SessionState::working(), at(0), false, HookActivity::keep()));
        });
        rig.setClock(7 * 3600);
        rig.pool.run([&]() { return provider->onChange(); });
        EXPECT_FALSE(rig.pool.run([&]() { return rig.registry->signal("k"); }));
    }
    // The callback does not keep the registry, and does nothing without it.
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
    testing::IoPool pool;
    pool.run([&]() { return provider->onChange(); });
}

struct HeldHook : PermissionHook {
    std::string session;
    explicit HeldHook(std::string s) : session(std::move(s)) {}
    std::string sessionID() const override { return session; }
    std::optional<std::string> cwd() const override { return std::nullopt; }
    HookApproval approval(AgentKind, const std::optional<std::string>&, Date now) const override {
        PermissionRequest request;
        request.id = "hook-7f0c2a4e-58a1-4f6e-9d7b-0a1b2c3d4e5f";
        request.tool = "Bash";
        request.summary = "Run make";
        request.askedAt = now;
        return HookApproval{request, std::nullopt};
    }
    std::expected<std::string, HookReplyError> responseBody(const PermissionDecision&, AgentKind) const override {
        return std::string("{}");
    }
};

// A request the broker takes in reaches the matching row without anyone
// asking; its end clears the row again.
TEST(SessionRegistry, FollowsThePermissionBrokersHeldRequests) {
    const std::string agentSession = "5C4B3A29-1807-4F6E-9D7B-0A1B2C3D4E5F";
    testing::IoPool pool;
    auto broker = PermissionBroker::make(pool.executor(), 120s, std::make_shared<ContinuousClock>());
    SessionRegistry::Options options;
    options.broker = broker;
    options.refreshInterval = 1h;
    options.startSeq = 1;
    auto registry = SessionRegistry::make(pool.executor(), options);
    auto row = sourceRow("a", at(1), SessionState::working(), SessionCapabilities::sendText);
    row.agentSessionID = agentSession;
    auto source = std::make_shared<testing::TestSource>("s", std::vector<SessionSummary>{row});
    pool.run([&]() { return registry->register_(source); });
    pool.run([&]() { return registry->start(); });
    EXPECT_TRUE(registry->isUnprompted("s:a"));

    auto hook = std::make_shared<const HeldHook>(agentSession);
    auto holding = asio::co_spawn(pool.executor(),
                                  broker->hold(hook, std::nullopt, at(2), AgentKind::claude, std::nullopt),
                                  asio::use_future);
    ASSERT_TRUE(eventually([&] { return !registry->isUnprompted("s:a"); }));
    auto shown = pool.run([&]() { return registry->session("s:a"); });
    ASSERT_TRUE(shown && shown->pendingPermission);
    EXPECT_EQ(shown->pendingPermission->id, "hook-7f0c2a4e-58a1-4f6e-9d7b-0a1b2c3d4e5f");

    pool.run([&]() { return broker->shutdown(); });
    holding.get();
    ASSERT_TRUE(eventually([&] { return registry->isUnprompted("s:a"); }));
    pool.run([&]() { return registry->stop(); });
}

TEST(SessionRegistry, StartsNormallyOverAnUnreadableParkingFile) {
    testing::TemporaryDirectory dir;
    std::ofstream(std::filesystem::path(dir.path()) / "parking.json") << "{not json";
    SessionRegistry::Options options;
    options.stateDirectory = dir.path();
    options.refreshInterval = 1h;
    RegistryRig rig(options);
    rig.add("s", {sourceRow("a")});
    rig.pool.run([&]() { return rig.registry->start(); });
    auto row = rig.session("s:a");
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->parking);
    EXPECT_EQ(rig.registry->resumeClaimFile(), std::filesystem::path(dir.path()) / "resume-claims.json");
    EXPECT_EQ(rig.registry->parkingFile(), std::filesystem::path(dir.path()) / "parking.json");
}

// Publishing

TEST(SessionRegistryPublishing, ConnectStartsFromWhatTheClientMissed) {
    SessionRegistry::Options options;
    options.deltaCapacity = 3;
    RegistryRig rig(options);
    auto source = rig.add("s", {sourceRow("a", at(1)), sourceRow("b", at(2))});
    rig.refreshAll();  // 1001 a, 1002 b
    source->setRows({sourceRow("a", at(3)), sourceRow("b", at(4))});
    rig.refreshAll();  // 1003 a, 1004 b
    ASSERT_EQ(rig.currentSeq(), 1004u);

    struct Case {
        std::optional<std::uint64_t> lastSeq;
        V initial;
    };
    const V snapshot{"snapshot 1004 s:b s:a"};
    const std::vector<Case> cases = {
        {std::nullopt, snapshot},
        {1004, {}},
        {1003, {"updated s:b 1004"}},
        {1001, {"updated s:b 1002", "updated s:a 1003", "updated s:b 1004"}},
        {1000, snapshot},  // older than the ring holds
        {1005, snapshot},  // ahead of this run
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastSeq ? std::to_string(*c.lastSeq) : "none");
        auto subscription = rig.connect(c.lastSeq);
        EXPECT_EQ(describe(subscription.initial), c.initial);
        EXPECT_TRUE(rig.closeAndDrain(subscription).empty());
    }
}

TEST(SessionRegistryPublishing, OneMergePublishesConsecutiveFramesUpdatesFirst) {
    RegistryRig rig;
    auto source = rig.add("s", {sourceRow("a", at(1)), sourceRow("b", at(1)), sourceRow("c", at(1))});
    rig.refreshAll();
    auto subscription = rig.connect(rig.currentSeq());
    EXPECT_TRUE(subscription.initial.empty());

    source->setRows({sourceRow("c", at(2)), sourceRow("a", at(2)), sourceRow("d", at(1))});
    rig.refreshAll();
    // Unchanged rows and a merge with nothing new publish nothing.
    rig.recompute();
    EXPECT_EQ(rig.currentSeq(), 1007u);
    EXPECT_EQ(describe(rig.closeAndDrain(subscription)),
              (V{"updated s:a 1004", "updated s:c 1005", "updated s:d 1006", "removed s:b 1007"}));
}

TEST(SessionRegistryPublishing, DisconnectEndsOnlyThatStreamAndOnlyOnce) {
    RegistryRig rig;
    auto source = rig.add("s", {sourceRow("a", at(1))});
    auto first = rig.connect(std::nullopt);
    auto second = rig.connect(std::nullopt);
    EXPECT_NE(first.id, second.id);
    EXPECT_TRUE(rig.closeAndDrain(first).empty());
    rig.pool.run([&]() { return rig.registry->disconnect(first.id); });  // nothing left to do
    rig.refreshAll();
    EXPECT_EQ(describe(rig.closeAndDrain(second)), V{"updated s:a 1001"});
}

TEST(SessionRegistryPublishing, UnpromptedSetFollowsPendingPermissions) {
    RegistryRig rig;
    PermissionRequest request;
    request.id = "p1";
    auto waiting = sourceRow("a", at(1));
    waiting.pendingPermission = request;
    auto asking = sourceRow("b", at(1), SessionState::needsYou(NeedsYouReason::permission));
    auto source = rig.add("s", {waiting, asking, sourceRow("c", at(1))});
    rig.refreshAll();
    EXPECT_FALSE(rig.registry->isUnprompted("s:a"));
    EXPECT_FALSE(rig.registry->isUnprompted("s:b"));
    EXPECT_TRUE(rig.registry->isUnprompted("s:c"));
    EXPECT_FALSE(rig.registry->isUnprompted("s:zzz"));

    source->setRows({sourceRow("a", at(2)), asking, sourceRow("c", at(1))});
    rig.refreshAll();
    EXPECT_TRUE(rig.registry->isUnprompted("s:a"));
    EXPECT_FALSE(rig.registry->isUnprompted("s:b"));
}

}  // namespace
}  // namespace nuvik::host
