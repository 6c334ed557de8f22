#include "KeepAwake/KeepAwakeController.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "KeepAwake/KeepAwakeFakes.hpp"
#include "Registry/RegistryTestSources.hpp"
#include "Registry/SessionRegistry.hpp"
#include "nuvik/frames/ServerFrame.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::EventLog;
using testing::FakeSessionFeed;
using testing::IoPool;
using testing::ManualClock;
using testing::RecordingBackend;
using testing::eventually;

SessionSummary row(std::string id, SessionState state) {
    SessionSummary summary;
    summary.id = std::move(id);
    summary.state = std::move(state);
    return summary;
}
ServerFrame snapshot(std::vector<SessionSummary> sessions) { return serverframe::snapshot{1, std::move(sessions)}; }
ServerFrame updated(std::string id, SessionState state) {
    return serverframe::sessionUpdated{2, row(std::move(id), std::move(state))};
}
ServerFrame removed(std::string id) { return serverframe::sessionRemoved{3, std::move(id)}; }

struct Rig {
    IoPool pool;
    std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    EventLog reports;
    std::shared_ptr<KeepAwakeController> controller;

    explicit Rig(KeepAwakeMode mode, DurationClock::Duration debounce = KeepAwakeController::defaultReleaseDebounce) {
        controller = KeepAwakeController::make(
            pool.executor(), mode, backend, debounce, clock,
            [this](bool active) -> asio::awaitable<void> {
                reports.add(active ? "true" : "false");
                co_return;
            });
    }
    void handle(ServerFrame frame) {
        pool.run([c = controller, frame]() -> asio::awaitable<void> { co_await c->handle(frame); });
    }
    void setMode(KeepAwakeMode mode) {
        pool.run([c = controller, mode]() -> asio::awaitable<void> { co_await c->setMode(mode); });
    }
    void setCount(int count) {
        pool.run([c = controller, count]() -> asio::awaitable<void> { co_await c->setWorkingSessionCount(count); });
    }
    int count() {
        return pool.run([c = controller]() -> asio::awaitable<int> { co_return co_await c->workingSessionCount(); });
    }
    void shutdown() {
        pool.run([c = controller]() -> asio::awaitable<void> { co_await c->shutdown(); });
    }
    // Moves the clock and waits until every delay it ended has woken.
    void advance(DurationClock::Duration by) {
        clock->advance(by);
        ASSERT_TRUE(eventually([this] { return clock->waking() == 0; }));
    }
};

using V = std::vector<std::string>;

struct DecisionCase {
    const char* name;
    KeepAwakeMode mode;
    std::vector<SessionSummary> sessions;
    bool held;
    int working;
};

TEST(KeepAwakeController, DecidesFromModeAndSessionStates) {
    const std::vector<DecisionCase> cases = {
        {"off ignores working sessions", KeepAwakeMode::off, {row("a", SessionState::working())}, false, 1},
        {"always holds without sessions", KeepAwakeMode::always, {}, true, 0},
        {"a working session holds", KeepAwakeMode::whileWorking, {row("a", SessionState::working())}, true, 1},
        {"waiting for a permission does not hold",
         KeepAwakeMode::whileWorking,
         {row("a", SessionState::needsYou(NeedsYouReason::permission))},
         false,
         0},
        {"idle, done, failed, unknown and a question do not hold",
         KeepAwakeMode::whileWorking,
         {row("a", SessionState::idle()), row("b", SessionState::done()), row("c", SessionState::failed()),
          row("d", SessionState::unknown()), row("e", SessionState::needsYou(NeedsYouReason::question))},
         false,
         0},
        {"a repeated id counts once, its later row wins (working)",
         KeepAwakeMode::whileWorking,
         {row("a", SessionState::idle()), row("a", SessionState::working())},
         true,
         1},
        {"a repeated id counts once, its later row wins (idle)",
         KeepAwakeMode::whileWorking,
         {row("a", SessionState::working()), row("a", SessionState::idle())},
         false,
         0},
        {"two working sessions", KeepAwakeMode::whileWorking,
         {row("a", SessionState::working()), row("b", SessionState::working())}, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.mode);
        rig.handle(snapshot(c.sessions));
        EXPECT_EQ(rig.controller->isActive(), c.held);
        EXPECT_EQ(rig.count(), c.working);
        EXPECT_EQ(rig.reports.events(), V{c.held ? "true" : "false"});
        EXPECT_EQ(rig.backend->events(), c.held ? V{"acquire 1"} : V{});
        if (c.held) {
            EXPECT_EQ(rig.backend->reasons(), V{"Nuvik host keeping Mac awake while coding agents work"});
        }
    }
}

TEST(KeepAwakeController, ReleasesFifteenSecondsAfterTheLastWorkingSessionStops) {
    Rig rig(KeepAwakeMode::whileWorking);
    rig.handle(snapshot({row("a", SessionState::working())}));
    rig.handle(updated("a", SessionState::idle()));
    rig.advance(14999ms);
    EXPECT_TRUE(rig.controller->isActive());
    EXPECT_EQ(rig.reports.events(), V{"true"});

    rig.advance(1ms);
    ASSERT_TRUE(eventually([&] { return !rig.controller->isActive(); }));
    ASSERT_TRUE(eventually([&] { return rig.reports.events().size() == 2; }));
    EXPECT_EQ(rig.reports.events(), (V{"true", "false"}));
    EXPECT_EQ(rig.backend->events(), (V{"acquire 1", "release 1"}));
}

TEST(KeepAwakeController, WorkingAgainDuringTheDelayKeepsTheAssertionWithoutAGap) {
    Rig rig(KeepAwakeMode::whileWorking);
    rig.handle(snapshot({row("a", SessionState::working())}));
    rig.handle(updated("a", SessionState::idle()));
    rig.clock->advance(10s);
    rig.handle(updated("a", SessionState::working()));
    rig.advance(30s);
    EXPECT_TRUE(rig.controller->isActive());
    EXPECT_EQ(rig.backend->events(), V{"acquire 1"});
    EXPECT_EQ(rig.reports.events(), V{"true"});
}

TEST(KeepAwakeController, FurtherFramesDuringTheDelayDoNotRestartIt) {
    Rig rig(KeepAwakeMode::whileWorking);
    rig.handle(snapshot({row("a", SessionState::working()), row("b", SessionState::idle())}));
    rig.handle(updated("a", SessionState::idle()));
    rig.clock->advance(10s);
    rig.handle(updated("b", SessionState::done()));
    rig.handle(removed("b"));
    rig.advance(5s);
    ASSERT_TRUE(eventually([&] { return !rig.controller->isActive(); }));
    EXPECT_EQ(rig.backend->events(), (V{"acquire 1", "release 1"}));
}

TEST(KeepAwakeController, ZeroDelayReleasesInTheSameDecision) {
    Rig rig(KeepAwakeMode::whileWorking, DurationClock::Duration::zero());
    rig.handle(snapshot({row("a", SessionState::working())}));
    rig.handle(removed("a"));
    EXPECT_FALSE(rig.controller->isActive());
    EXPECT_EQ(rig.clock->sleeping(), 0u);
    EXPECT_EQ(rig.reports.events(), (V{"true", "false"}));
}

TEST(KeepAwakeController, ModeChangesWhileAReleaseIsPending) {
    {
        SCOPED_TRACE("to always: the pending release is cancelled");
        Rig rig(KeepAwakeMode::whileWorking);
        rig.handle(snapshot({row("a", SessionState::working())}));
        rig.handle(updated("a", SessionState::idle()));
        rig.setMode(KeepAwakeMode::always);
        rig.advance(60s);
        EXPECT_TRUE(rig.controller->isActive());
        EXPECT_EQ(rig.backend->events(), V{"acquire 1"});
        EXPECT_EQ(rig.reports.events(), V{"true"});
    }
    {
        SCOPED_TRACE("to off: released at once");
        Rig rig(KeepAwakeMode::whileWorking);
        rig.handle(snapshot({row("a", SessionState::working())}));
        rig.handle(updated("a", SessionState::idle()));
        rig.setMode(KeepAwakeMode::off);
        EXPECT_FALSE(rig.controller->isActive());
        EXPECT_EQ(rig.backend->events(), (V{"acquire 1", "release 1"}));
        EXPECT_EQ(rig.reports.events(), (V{"true", "false"}));
        rig.advance(60s);
        EXPECT_EQ(rig.backend->events(), (V{"acquire 1", "release 1"}));
    }
}

TEST(KeepAwakeController, RefusedAssertionReportsFalseAndIsRetriedOnTheNextDecision) {
    Rig rig(KeepAwakeMode::off);
    rig.backend->setRefuses(true);
    rig.setMode(KeepAwakeMode::always);
    EXPECT_FALSE(rig.controller->isActive());
    EXPECT_EQ(rig.reports.events(), V{"false"});

    rig.backend->setRefuses(false);
    rig.handle(updated("a", SessionState::idle()));
    EXPECT_TRUE(rig.controller->isActive());
    EXPECT_EQ(rig.backend->events(), (V{"refused", "acquire 1"}));
    EXPECT_EQ(rig.reports.events(), (V{"false", "true"}));
}

TEST(KeepAwakeController, ReportsOnlyChanges) {
    Rig rig(KeepAwakeMode::always);
    rig.setMode(KeepAwakeMode::always);
    rig.handle(updated("a", SessionState::working()));
    rig.setCount(3);
    EXPECT_EQ(rig.backend->events(), V{"acquire 1"});
    EXPECT_EQ(rig.reports.events(), V{"true"});
}

TEST(KeepAwakeController, WorkingCountCanBeSetAndIsRecountedByTheNextFrame) {
    Rig rig(KeepAwakeMode::whileWorking, DurationClock::Duration::zero());
    rig.setCount(-3);
    EXPECT_EQ(rig.count(), 0);
    EXPECT_FALSE(rig.controller->isActive());
    rig.setCount(2);
    EXPECT_EQ(rig.count(), 2);
    EXPECT_TRUE(rig.controller->isActive());
    rig.handle(updated("a", SessionState::idle()));
    EXPECT_EQ(rig.count(), 0);
    EXPECT_FALSE(rig.controller->isActive());
    EXPECT_EQ(rig.reports.events(), (V{"false", "true", "false"}));
}

TEST(KeepAwakeController, OtherFramesTakeNoDecision) {
    Rig rig(KeepAwakeMode::always);
    rig.handle(serverframe::sizeEpoch{UUID::random()});
    EXPECT_FALSE(rig.controller->isActive());
    EXPECT_TRUE(rig.reports.events().empty());
    EXPECT_TRUE(rig.backend->events().empty());
}

TEST(KeepAwakeController, ShutdownReleasesOnceAndEndsEverything) {
    Rig rig(KeepAwakeMode::whileWorking);
    rig.handle(snapshot({row("a", SessionState::working())}));
    rig.handle(updated("a", SessionState::idle()));
    EXPECT_EQ(rig.clock->sleeping(), 1u);
    rig.shutdown();
    EXPECT_FALSE(rig.controller->isActive());
    EXPECT_EQ(rig.reports.events(), (V{"true", "false"}));
    EXPECT_TRUE(eventually([&] { return rig.clock->sleeping() == 0; }));

    rig.setMode(KeepAwakeMode::always);
    rig.handle(updated("a", SessionState::working()));
    rig.setCount(4);
    rig.shutdown();
    EXPECT_FALSE(rig.controller->isActive());
    EXPECT_EQ(rig.count(), 0);
    EXPECT_EQ(rig.backend->events(), (V{"acquire 1", "release 1"}));
    EXPECT_EQ(rig.reports.events(), (V{"true", "false"}));
}

TEST(KeepAwakeController, FollowsTheFeedUntilShutdown) {
    Rig rig(KeepAwakeMode::whileWorking, DurationClock::Duration::zero());
    auto feed = std::make_shared<FakeSessionFeed>(rig.pool.executor(),
                                                  std::vector<ServerFrame>{snapshot({row("a", SessionState::working())})});
    rig.pool.run([c = rig.controller, feed]() -> asio::awaitable<void> { co_await c->start(feed); });
    EXPECT_TRUE(rig.controller->isActive());
    EXPECT_EQ(feed->events(), V{"connect"});

    ASSERT_TRUE(feed->push(updated("b", SessionState::working())));
    ASSERT_TRUE(feed->push(removed("a")));
    ASSERT_TRUE(eventually([&] { return rig.count() == 1; }));
    EXPECT_TRUE(rig.controller->isActive());
    ASSERT_TRUE(feed->push(updated("b", SessionState::needsYou(NeedsYouReason::input))));
    ASSERT_TRUE(eventually([&] { return !rig.controller->isActive(); }));

    // A second start does not subscribe again.
    rig.pool.run([c = rig.controller, feed]() -> asio::awaitable<void> { co_await c->start(feed); });
    rig.shutdown();
    EXPECT_EQ(feed->events(), (V{"connect", "disconnect"}));
    EXPECT_EQ(rig.reports.events(), (V{"true", "false"}));
}

TEST(KeepAwakeController, FirstDecisionAfterStartReportsEvenWhenNothingIsHeld) {
    Rig rig(KeepAwakeMode::whileWorking);
    auto feed = std::make_shared<FakeSessionFeed>(rig.pool.executor(), std::vector<ServerFrame>{snapshot({})});
    rig.pool.run([c = rig.controller, feed]() -> asio::awaitable<void> { co_await c->start(feed); });
    EXPECT_EQ(rig.reports.events(), V{"false"});
    rig.shutdown();
    EXPECT_EQ(rig.reports.events(), V{"false"});
}

TEST(KeepAwakeController, StartsFromTheRuntimesRegistryOrWithoutOne) {
    {
        SCOPED_TRACE("the registry's session feed is followed");
        Rig rig(KeepAwakeMode::whileWorking);
        auto registry = SessionRegistry::make(rig.pool.executor(), {});
        auto source = std::make_shared<testing::TestSource>(
            "tmux", std::vector<SessionSummary>{testing::sourceRow("a", Date{}, SessionState::working())});
        rig.pool.run([registry, source]() -> asio::awaitable<void> {
            co_await registry->register_(source);
            co_await registry->refreshAll();
        });
        std::shared_ptr<RegistryFollower> follower = rig.controller;
        rig.pool.run([follower, registry]() -> asio::awaitable<void> { co_await follower->start(registry); });
        EXPECT_TRUE(rig.controller->isActive());
        rig.pool.run([follower]() -> asio::awaitable<void> { co_await follower->stop(); });
        EXPECT_FALSE(rig.controller->isActive());
    }
    {
        SCOPED_TRACE("no registry: one decision on no sessions");
        Rig rig(KeepAwakeMode::always);
        std::shared_ptr<RegistryFollower> follower = rig.controller;
        rig.pool.run([follower]() -> asio::awaitable<void> { co_await follower->start(nullptr); });
        EXPECT_TRUE(rig.controller->isActive());
        EXPECT_EQ(rig.reports.events(), V{"true"});
        rig.pool.run([follower]() -> asio::awaitable<void> { co_await follower->stop(); });
        EXPECT_EQ(rig.reports.events(), (V{"true", "false"}));
        EXPECT_EQ(rig.backend->events(), (V{"acquire 1", "release 1"}));
    }
}

TEST(KeepAwakeController, BackendCallsOnABlockingExecutorKeepTheSameDecisions) {
    IoPool blocking;
    IoPool pool;
    auto backend = std::make_shared<RecordingBackend>();
    EventLog reports;
    auto controller = KeepAwakeController::make(
        pool.executor(), KeepAwakeMode::off, backend, DurationClock::Duration::zero(), std::make_shared<ManualClock>(),
        [&reports](bool active) -> asio::awaitable<void> {
            reports.add(active ? "true" : "false");
            co_return;
        },
        blocking.executor());
    pool.run([controller]() -> asio::awaitable<void> {
        co_await controller->setMode(KeepAwakeMode::always);
        co_await controller->setMode(KeepAwakeMode::off);
        co_await controller->setMode(KeepAwakeMode::always);
        co_await controller->shutdown();
    });
    EXPECT_FALSE(controller->isActive());
    EXPECT_EQ(backend->events(), (V{"acquire 1", "release 1", "acquire 2", "release 2"}));
    EXPECT_EQ(reports.events(), (V{"true", "false", "true", "false"}));
}

}  // namespace
}  // namespace nuvik::host

namespace nuvik::host {
namespace {

TEST(ContinuousClock, SleepsUntilTheDeadlineAndCanBeCancelled) {
    testing::IoPool pool;
    auto clock = std::make_shared<ContinuousClock>();
    auto deadline = clock->now() + std::chrono::milliseconds(20);
    pool.run([clock, deadline]() -> asio::awaitable<void> { co_await clock->sleepUntil(deadline); });
    EXPECT_GE(clock->now(), deadline);

    // Both on one strand: the cancellation reaches the wait after it began.
    auto strand = asio::make_strand(pool.executor());
    asio::cancellation_signal signal;
    auto sleeping = asio::co_spawn(
        strand,
        [clock]() -> asio::awaitable<void> { co_await clock->sleepUntil(clock->now() + std::chrono::hours(1)); },
        asio::bind_cancellation_slot(signal.slot(), asio::use_future));
    asio::post(strand, [&signal] { signal.emit(asio::cancellation_type::all); });
    EXPECT_THROW(sleeping.get(), boost::system::system_error);
}

}  // namespace
}  // namespace nuvik::host
