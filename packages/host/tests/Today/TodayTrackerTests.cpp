#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "KeepAwake/KeepAwakeFakes.hpp"
#include "Registry/RegistryRig.hpp"
#include "Today/TodayTracker.hpp"
#include "Today/TodayTranscriptFixtures.hpp"
#include "nuvik/frames/ServerFrame.hpp"
#include "nuvik/push/PushReference.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host::testing {
namespace {

namespace fs = std::filesystem;
using namespace today;
using Interval = TodayLedger::Interval;

const SessionState working = SessionState::working();
const SessionState idle = SessionState::idle();

SessionSummary row(std::string id, SessionState state, std::optional<std::string> conversation = std::nullopt) {
    SessionSummary summary;
    summary.id = std::move(id);
    summary.title = "Fix   the\nlogin";
    summary.agent = "claude";
    summary.source = "tmux";
    summary.state = std::move(state);
    summary.agentSessionID = std::move(conversation);
    summary.cwd = "/Users/a/code/shop/.claude/worktrees/fix";
    return summary;
}

ServerFrame updated(SessionSummary session) { return serverframe::sessionUpdated{1, std::move(session)}; }
ServerFrame removed(std::string id) { return serverframe::sessionRemoved{1, std::move(id)}; }

std::string conversationKey() { return PushReference::forSession(conversation); }

// A tracker on a temporary data folder and home, at a time the test sets.
struct TrackerRig {
    TemporaryDirectory dir;
    fs::path data = fs::path(dir.path()) / "data";
    fs::path home = fs::path(dir.path()) / "home";
    std::shared_ptr<std::atomic<double>> time = std::make_shared<std::atomic<double>>(today::ledger("09:00"));
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<const TodayCalendar> calendar = TodayCalendar::fixed(0);
    IoPool pool;
    std::shared_ptr<TodayTracker> tracker;

    explicit TrackerRig(bool backfill = false) { make(backfill); }
    ~TrackerRig() {
        if (tracker) pool.run([t = tracker]() { return t->stop(); });
    }

    void make(bool backfill) {
        TodayTracker::Options options;
        options.directory = data;
        if (backfill) options.backfillFrom = home;
        options.calendar = calendar;
        options.clock = clock;
        options.now = [time = time] { return time->load(); };
        tracker = TodayTracker::make(pool.executor(), std::move(options));
    }
    void setTime(std::string_view clockTime) { time->store(today::ledger(clockTime)); }
    void handle(ServerFrame frame) {
        pool.run([t = tracker, frame]() { return t->handle(frame); });
    }
    TodayLedger ledger() {
        return pool.run([t = tracker]() { return t->ledger(); });
    }
    TodayStatsSubscription subscribe() {
        return pool.run([t = tracker]() { return t->subscribe(); });
    }
    std::optional<TodayLedger> saved() {
        auto text = readFile(data / "today.json");
        if (text.empty()) return std::nullopt;
        auto decoded = WireCoding::decoder().decode<TodayLedger>(text);
        if (!decoded) return std::nullopt;
        return *decoded;
    }
    void writeTranscript(std::string_view id, const std::string& text, std::string_view modified) {
        auto path = home / ".claude" / "projects" / "-Users-a-code-shop" / (std::string(id) + ".jsonl");
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::trunc) << text;
        const double unix = today::ledger(modified) + TodayCalendar::referenceOffset;
        fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                      std::chrono::sys_seconds(std::chrono::seconds(static_cast<long long>(unix)))));
    }
};

TEST(TodayTracker, SessionsSharingAConversationShareOneKey) {
    TrackerRig rig;
    const auto key = conversationKey();
    rig.handle(updated(row("tmux:1", working, std::string(conversation))));
    rig.handle(updated(row("tmux:2", idle, std::string(conversation))));
    auto ledger = rig.ledger();
    EXPECT_EQ(ledger.active, std::vector<std::string>{key});
    EXPECT_TRUE(ledger.workingSince.contains(key));
    ASSERT_TRUE(ledger.labels);
    EXPECT_EQ(ledger.labels->at(key), (TodayLedger::Label{"claude", std::string("shop")}));

    // Without the working one the key follows the idle one: its period ends.
    rig.setTime("09:30");
    rig.handle(removed("tmux:1"));
    ledger = rig.ledger();
    EXPECT_FALSE(ledger.workingSince.contains(key));
    ASSERT_TRUE(ledger.bySession);
    EXPECT_EQ(ledger.bySession->at(key), (std::vector<Interval>{{today::ledger("09:00"), today::ledger("09:30")}}));

    // A Pi session never reaches the ledger.
    auto pi = row("pi:1", working);
    pi.source = "pi";
    rig.handle(updated(pi));
    rig.handle(serverframe::snapshot{2, {pi}});
    ledger = rig.ledger();
    EXPECT_FALSE(ledger.isActive(PushReference::forSession("pi:1")));
    EXPECT_TRUE(ledger.workingSince.empty());

    // The snapshot without the idle session observes its key as gone.
    rig.handle(updated(row("tmux:2", SessionState::needsYou(NeedsYouReason::question), std::string(conversation))));
    EXPECT_TRUE(rig.ledger().needsYouSince.contains(key));
    rig.handle(serverframe::snapshot{3, {}});
    ledger = rig.ledger();
    EXPECT_TRUE(ledger.needsYouSince.empty());
    ASSERT_TRUE(ledger.waitLog);
    EXPECT_FALSE(ledger.waitLog->back().pending);
    EXPECT_FALSE(ledger.waitLog->back().answerSeconds);
}

TEST(TodayTracker, ALaterConversationIdAdoptsWhatTheSessionIdRecorded) {
    TrackerRig rig(true);
    rig.writeTranscript(conversation, claudeUser("08:00") + claudeAssistant("08:40", true), "08:40");
    const auto base = PushReference::forSession("tmux:1");
    rig.handle(updated(row("tmux:1", working)));
    EXPECT_TRUE(rig.ledger().workingSince.contains(base));

    rig.setTime("09:10");
    rig.handle(updated(row("tmux:1", working, std::string(conversation))));
    const auto key = conversationKey();
    auto ledger = rig.ledger();
    EXPECT_FALSE(ledger.isActive(base));
    EXPECT_TRUE(ledger.isActive(key));
    EXPECT_EQ(ledger.workingSince.at(key), today::ledger("09:00"));

    // The transcript's earlier turn arrives by the record read.
    ASSERT_TRUE(eventually([&] {
        auto l = rig.ledger();
        return l.bySession && l.bySession->contains(key);
    }));
    EXPECT_EQ(rig.ledger().bySession->at(key), (std::vector<Interval>{{today::ledger("08:00"), today::ledger("08:40")}}));
    EXPECT_TRUE(eventually([&] { return rig.pool.run([t = rig.tracker]() { return t->pendingReads(); }) == 0; }));
    auto stats = rig.pool.run([t = rig.tracker]() { return t->current(); });
    ASSERT_TRUE(stats.topSessions);
    ASSERT_EQ(stats.topSessions->size(), 1u);
    EXPECT_EQ(stats.topSessions->front().name, "Fix the login");
    // 08:00-08:40 from the transcript and 09:00-09:10 running.
    EXPECT_DOUBLE_EQ(stats.agentSeconds, 3000);
}

TEST(TodayTracker, OnlyChangesAreSavedAndPublished) {
    TrackerRig rig;
    auto subscription = rig.subscribe();
    EXPECT_EQ(subscription.current.sessionsActive, 0);
    rig.handle(updated(row("tmux:1", working)));
    EXPECT_EQ(subscription.stream->waiting(), 1u);
    auto saved = rig.saved();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->savedAt, today::ledger("09:00"));

    // The same key, state, agent and repository: nothing saved, nothing sent,
    // even with a new title.
    rig.setTime("09:05");
    auto same = row("tmux:1", working);
    same.title = "Another title";
    rig.handle(updated(same));
    EXPECT_EQ(subscription.stream->waiting(), 1u);
    EXPECT_EQ(rig.saved()->savedAt, today::ledger("09:00"));

    // A tick while a session works saves and publishes.
    rig.pool.run([t = rig.tracker]() { return t->tick(); });
    EXPECT_EQ(rig.saved()->savedAt, today::ledger("09:05"));
    EXPECT_EQ(subscription.stream->waiting(), 2u);

    rig.pool.run([t = rig.tracker, id = subscription.id]() { return t->unsubscribe(id); });
    EXPECT_TRUE(subscription.stream->isFinished());
    EXPECT_EQ(rig.pool.run([t = rig.tracker]() { return t->subscriberCount(); }), 0u);
}

TEST(TodayTracker, LoadingContinuesTheSameDayAndOnlyIt) {
    const double yesterday = today::ledger("00:00") - 86'400;
    auto ledgerFile = [](TodayLedger ledger) { return *WireCoding::wireEncoder().encode(ledger); };
    TodayLedger sameDay;
    sameDay.dayStart = today::ledger("00:00");
    sameDay.answerCount = 0;
    sameDay.active = {"k", "w"};
    sameDay.workingSince = {{"k", today::ledger("08:00")}};
    sameDay.needsYouSince = {{"w", today::ledger("08:30")}};
    sameDay.savedAt = today::ledger("08:45");
    TodayLedger lastDay = sameDay;
    lastDay.dayStart = yesterday;
    lastDay.workingSince = {{"k", yesterday + 8 * 3600}};
    lastDay.needsYouSince = {{"w", yesterday + 9 * 3600}};
    lastDay.savedAt = yesterday + 10 * 3600;
    TodayLedger future = sameDay;
    future.dayStart = today::ledger("00:00") + 86'400;
    TodayLedger otherZone = sameDay;
    otherZone.dayStart = today::ledger("00:00") - 3600;

    struct Case {
        std::string name;
        std::optional<std::string> file;
        std::function<void(const TodayLedger&)> check;
    };
    const std::vector<Case> cases = {
        {"same day: running work closed at the last save", ledgerFile(sameDay),
         [](const TodayLedger& l) {
             EXPECT_TRUE(l.workingSince.empty());
             ASSERT_TRUE(l.bySession);
             EXPECT_EQ(l.bySession->at("k"), (std::vector<Interval>{{today::ledger("08:00"), today::ledger("08:45")}}));
             EXPECT_EQ(l.needsYouSince.at("w"), today::ledger("08:30"));
         }},
        {"yesterday: a new day, open waits carried", ledgerFile(lastDay),
         [yesterday](const TodayLedger& l) {
             EXPECT_FALSE(l.bySession);
             EXPECT_TRUE(l.workingSince.empty());
             EXPECT_EQ(l.needsYouSince.at("w"), yesterday + 9 * 3600);
             ASSERT_TRUE(l.waitLog);
             EXPECT_EQ(*l.waitLog, (std::vector<TodayLedger::Wait>{{"w", yesterday + 9 * 3600, std::nullopt, true}}));
             EXPECT_EQ(l.active, std::vector<std::string>{"w"});
         }},
        {"a day in the future", ledgerFile(future), [](const TodayLedger& l) { EXPECT_TRUE(l.active.empty()); }},
        {"a day of another time zone", ledgerFile(otherZone), [](const TodayLedger& l) { EXPECT_TRUE(l.active.empty()); }},
        {"not a ledger", std::string("{\"dayStart\":1}"), [](const TodayLedger& l) { EXPECT_TRUE(l.active.empty()); }},
        {"no file", std::nullopt, [](const TodayLedger& l) { EXPECT_TRUE(l.active.empty()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackerRig rig;
        if (c.file) {
            fs::create_directories(rig.data);
            std::ofstream(rig.data / "today.json") << *c.file;
        }
        rig.make(false);
        auto loaded = rig.ledger();
        EXPECT_EQ(loaded.dayStart, today::ledger("00:00"));
        c.check(loaded);
    }
}

TEST(TodayTracker, ATickPastMidnightStartsTheNewDay) {
    TrackerRig rig;
    rig.setTime("23:50");
    rig.handle(updated(row("tmux:1", working)));
    auto subscription = rig.subscribe();
    rig.time->store(today::ledger("00:00") + 86'400 + 60);
    rig.pool.run([t = rig.tracker]() { return t->tick(); });
    auto ledger = rig.ledger();
    EXPECT_EQ(ledger.dayStart, today::ledger("00:00") + 86'400);
    EXPECT_FALSE(ledger.bySession);
    EXPECT_EQ(ledger.workingSince.at(PushReference::forSession("tmux:1")), ledger.dayStart);
    EXPECT_EQ(subscription.stream->waiting(), 1u);
    EXPECT_EQ(rig.saved()->dayStart, ledger.dayStart);
}

TEST(TodayTracker, FollowsTheRegistryAndBackfillsTodaysTranscripts) {
    TrackerRig rig(true);
    // Work the host never saw live, and a conversation it does see.
    rig.writeTranscript(otherConversation, claudeUser("07:00", "x", otherConversation) +
                                               R"({"type":"assistant","timestamp":")" + at("07:30") +
                                               R"(","sessionId":")" + std::string(otherConversation) +
                                               R"(","message":{"stop_reason":"end_turn"}})" "\n",
                        "07:30");
    RegistryRig registry;
    registry.add("s", {row("tmux:1", working, std::string(conversation))});
    registry.refreshAll();
    rig.pool.run([t = rig.tracker, r = registry.registry]() { return t->start(r); });
    rig.pool.run([t = rig.tracker, r = registry.registry]() { return t->start(r); });  // a second start does nothing

    const auto live = PushReference::forSession("s:tmux:1");
    ASSERT_TRUE(eventually([&] {
        auto l = rig.ledger();
        return l.bySession && l.bySession->contains(PushReference::forSession(otherConversation));
    }));
    auto ledger = rig.ledger();
    EXPECT_EQ(ledger.bySession->at(PushReference::forSession(otherConversation)),
              (std::vector<Interval>{{today::ledger("07:00"), today::ledger("07:30")}}));
    EXPECT_EQ(ledger.labels->at(PushReference::forSession(otherConversation)),
              (TodayLedger::Label{"claude", std::string("shop")}));
    EXPECT_TRUE(ledger.workingSince.contains(conversationKey()));
    EXPECT_FALSE(ledger.isActive(live));

    // A registry change reaches the ledger through the stream.
    rig.setTime("09:20");
    registry.add("s", {row("tmux:1", idle, std::string(conversation))});
    registry.refreshAll();
    ASSERT_TRUE(eventually([&] { return rig.ledger().workingSince.empty(); }));

    auto subscription = rig.subscribe();
    rig.pool.run([t = rig.tracker]() { return t->stop(); });
    EXPECT_TRUE(subscription.stream->isFinished());
    EXPECT_EQ(rig.saved()->savedAt, today::ledger("09:20"));
    // Stopped: registry changes no longer arrive.
    rig.setTime("09:40");
    registry.add("s", {row("tmux:1", working, std::string(conversation))});
    registry.refreshAll();
    rig.pool.run([]() -> boost::asio::awaitable<void> { co_await sleepFor(std::chrono::milliseconds(50)); });
    EXPECT_TRUE(rig.ledger().workingSince.empty());
}

TEST(TodayTracker, StopWithoutStartSavesAndEndsSubscribers) {
    TrackerRig rig;
    auto subscription = rig.subscribe();
    rig.pool.run([t = rig.tracker]() { return t->stop(); });
    EXPECT_TRUE(subscription.stream->isFinished());
    ASSERT_TRUE(rig.saved());
    EXPECT_EQ(rig.saved()->savedAt, today::ledger("09:00"));
}

}  // namespace
}  // namespace nuvik::host::testing
