#include <gtest/gtest.h>

#include "Streams/StreamRig.hpp"
#include "Streams/SubscriptionStreams.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::at;
using testing::caseName;
using testing::eventually;
using testing::ManualClock;
using testing::readableRow;
using testing::ScriptedSource;
using testing::StreamRig;

ScreenSnapshot shot(std::string vt, std::int64_t columns = 80, std::int64_t second = 0) {
    return ScreenSnapshot{"raw", columns, 24, std::move(vt), at(second)};
}

std::vector<std::string> screens(const std::vector<ServerFrame>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames) {
        const auto& s = std::get<serverframe::screen>(f)._0;
        out.push_back(s.sessionId + " " + s.vt + " " + std::to_string(s.columns.value_or(0)));
    }
    return out;
}
using V = std::vector<std::string>;

struct ScreenRig : StreamRig {
    using StreamRig::StreamRig;
    std::shared_ptr<ConnectionTask> start(std::string id = "tmux:a") {
        auto r = registry;
        auto o = outbox;
        auto c = clock;
        return spawn([id, r, o, c]() { return SubscriptionStreams::screen(id, r, o, 250ms, 50ms, c); });
    }
};

TEST(ScreenStream, PollsAndSendsOnlyChangedScreens) {
    ScreenRig rig({readableRow("a")});
    rig.source->answerScreen(std::optional(shot("hello")));
    auto task = rig.start();
    ASSERT_TRUE(eventually([&] { return rig.outbox->waitingFrames() == 1; }));
    EXPECT_EQ(screens(rig.frames()), V{"tmux:a hello 80"});

    // Only the capture time differs: nothing.
    rig.source->answerScreen(std::optional(shot("hello", 80, 5)));
    rig.advanceWhenSleeping(250ms);
    ASSERT_TRUE(eventually([&] { return rig.source->screenReads() == 2 && rig.asleep(); }));
    EXPECT_TRUE(rig.frames().empty());

    // Only the width differs: a frame.
    rig.source->answerScreen(std::optional(shot("hello", 100)));
    rig.advanceWhenSleeping(250ms);
    ASSERT_TRUE(eventually([&] { return rig.outbox->waitingFrames() == 1; }));
    EXPECT_EQ(screens(rig.frames()), V{"tmux:a hello 100"});

    // A failing read sends nothing and the stream goes on.
    rig.source->answerScreen(std::unexpected(SourceFailure(SourceError::commandFailed("tmux exited 1"))));
    rig.advanceWhenSleeping(250ms);
    ASSERT_TRUE(eventually([&] { return rig.source->screenReads() == 4 && rig.asleep(); }));
    EXPECT_FALSE(task->isFinished());

    // The session disappears: the next poll ends the stream without sleeping.
    rig.source->setRows({});
    rig.refreshAll();
    rig.advanceWhenSleeping(250ms);
    ASSERT_TRUE(eventually([&] { return task->isFinished(); }));
    EXPECT_EQ(rig.clock->sleeping(), 0u);
    EXPECT_TRUE(rig.frames().empty());
}

TEST(ScreenStream, EndsOnASessionThatCannotShowItsScreenAndOnCancel) {
    auto noScreen = testing::sourceRow("b", at(0), SessionState::idle(), SessionCapabilities::readTranscript);
    ScreenRig rig({readableRow("a"), noScreen});
    auto refused = rig.start("tmux:b");
    ASSERT_TRUE(eventually([&] { return refused->isFinished(); }));
    EXPECT_EQ(rig.source->screenReads(), 0);

    auto cancelled = rig.start("tmux:a");
    ASSERT_TRUE(eventually([&] { return rig.asleep(); }));
    cancelled->cancel();
    ASSERT_TRUE(eventually([&] { return cancelled->isFinished(); }));
}

// Pushes the screens the test scripts; waits on the test's clock otherwise.
class FakeFollower : public ScreenFollower {
public:
    FakeFollower(std::shared_ptr<ManualClock> clock, SourceResult<ScreenSnapshot> first)
        : clock_(std::move(clock)), first_(std::move(first)) {}
    void push(SourceResult<std::optional<ScreenSnapshot>> next) {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(next));
    }
    bool closed() const { return closed_; }
    int waits() const { return waits_; }

    asio::awaitable<SourceResult<ScreenSnapshot>> current(Duration) override { co_return first_; }
    asio::awaitable<SourceResult<std::optional<ScreenSnapshot>>> next(Duration within) override {
        {
            std::lock_guard lock(mutex_);
            if (!script_.empty()) {
                auto next = std::move(script_.front());
                script_.pop_front();
                co_return next;
            }
        }
        ++waits_;
        auto sleeping = clock_->sleepUntil(clock_->now() + within);
        co_await std::move(sleeping);
        co_return std::optional<ScreenSnapshot>{};
    }
    void close() override { closed_ = true; }

private:
    std::shared_ptr<ManualClock> clock_;
    SourceResult<ScreenSnapshot> first_;
    std::mutex mutex_;
    std::deque<SourceResult<std::optional<ScreenSnapshot>>> script_;
    std::atomic<bool> closed_{false};
    std::atomic<int> waits_{0};
};

class FollowingSource : public ScriptedSource, public ScreenFollowingSource {
public:
    using ScriptedSource::ScriptedSource;
    std::shared_ptr<FakeFollower> follower;
    std::atomic<int> opened{0};
    asio::awaitable<std::shared_ptr<ScreenFollower>> followScreen(std::string sessionID) override {
        ++opened;
        EXPECT_EQ(sessionID, "a");
        co_return follower;
    }
};

TEST(ScreenStream, FollowsPushedScreensAtMostOncePerPace) {
    auto source = std::make_shared<FollowingSource>("tmux", std::vector<SessionSummary>{readableRow("a")});
    ScreenRig rig({}, source);
    source->follower = std::make_shared<FakeFollower>(rig.clock, shot("first"));
    auto follower = source->follower;
    follower->push(std::optional(shot("second")));
    follower->push(std::optional(shot("second", 80, 9)));  // same screen, later capture
    follower->push(std::optional(shot("third")));

    auto task = rig.start();
    // The first screen goes at once, renamed to the public id.
    ASSERT_TRUE(eventually([&] { return rig.outbox->waitingFrames() == 1; }));
    EXPECT_EQ(screens(rig.frames()), V{"tmux:a first 80"});
    // Then one screen per pace, however fast they were pushed.
    rig.advanceWhenSleeping(50ms);
    ASSERT_TRUE(eventually([&] { return rig.outbox->waitingFrames() == 1; }));
    EXPECT_EQ(screens(rig.frames()), V{"tmux:a second 80"});
    rig.advanceWhenSleeping(50ms);
    ASSERT_TRUE(eventually([&] { return rig.asleep(); }));
    EXPECT_TRUE(rig.frames().empty());
    rig.advanceWhenSleeping(50ms);
    ASSERT_TRUE(eventually([&] { return rig.outbox->waitingFrames() == 1; }));
    EXPECT_EQ(screens(rig.frames()), V{"tmux:a third 80"});

    // Quiet for 5 s: nothing sent, the follower keeps waiting, no polling.
    rig.advanceWhenSleeping(50ms);
    ASSERT_TRUE(eventually([&] { return follower->waits() == 1; }));
    rig.advanceWhenSleeping(5s);
    ASSERT_TRUE(eventually([&] { return follower->waits() == 2; }));
    EXPECT_TRUE(rig.frames().empty());
    EXPECT_EQ(rig.source->screenReads(), 0);

    task->cancel();
    ASSERT_TRUE(eventually([&] { return task->isFinished(); }));
    EXPECT_TRUE(follower->closed());
}

TEST(ScreenStream, LosingTheScreenWhileFollowedFallsBackToPollingWhichEnds) {
    auto source = std::make_shared<FollowingSource>("tmux", std::vector<SessionSummary>{readableRow("a")});
    ScreenRig rig({}, source);
    source->follower = std::make_shared<FakeFollower>(rig.clock, shot("first"));
    auto task = rig.start();
    ASSERT_TRUE(eventually([&] { return rig.outbox->waitingFrames() == 1; }));
    rig.frames();

    source->setRows({testing::sourceRow("a", at(0), SessionState::idle(), SessionCapabilities::readTranscript)});
    rig.refreshAll();
    source->follower->push(std::optional(shot("after")));
    rig.advanceWhenSleeping(50ms);
    ASSERT_TRUE(eventually([&] { return task->isFinished(); }));
    EXPECT_TRUE(source->follower->closed());
    EXPECT_TRUE(rig.frames().empty());
}

TEST(ScreenStream, AFollowerThatBreaksHandsOverToPolling) {
    auto source = std::make_shared<FollowingSource>("tmux", std::vector<SessionSummary>{readableRow("a")});
    ScreenRig rig({}, source);
    source->follower = std::make_shared<FakeFollower>(
        rig.clock, std::unexpected(SourceFailure(SourceError::commandFailed("screen text is not UTF-8"))));
    source->answerScreen(std::optional(shot("polled")));
    auto task = rig.start();
    ASSERT_TRUE(eventually([&] { return rig.outbox->waitingFrames() == 1; }));
    EXPECT_EQ(screens(rig.frames()), V{"tmux:a polled 80"});
    EXPECT_TRUE(source->follower->closed());
    task->cancel();
    ASSERT_TRUE(eventually([&] { return task->isFinished(); }));
}

}  // namespace
}  // namespace nuvik::host
