// The push loop and its inbox against a scripted terminal: tickets, echo,
// parking, waking, and the turns that end the channel.
#include <condition_variable>
#include <deque>
#include <future>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "InteractiveTerminal/TerminalInbox.hpp"
#include "InteractiveTerminal/TerminalPush.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

TerminalTurn turnOf(UUID ticket, std::string input = {}, std::optional<bool> wake = std::nullopt) {
    return TerminalTurn{ticket, Data::fromString(input), wake};
}

bool isStale(const SourceFailure& failure) {
    const auto* error = std::get_if<SourceError>(&failure);
    return error && error->kind == SourceError::Kind::stalePrompt;
}

// ---- inbox

TEST(TerminalInbox, HandsOutAtMostTwoTurnsThenItsStickyFailure) {
    testing::IoPool pool;
    struct Case {
        const char* name;
        std::function<void(TerminalInbox&)> feed;
        bool thirdIsStale;
    };
    const UUID a = UUID::random(), b = UUID::random();
    const std::vector<Case> cases = {
        {"three turns", [&](TerminalInbox& inbox) {
             inbox.deliver(turnOf(a));
             inbox.deliver(turnOf(b));
             inbox.deliver(turnOf(UUID::random()));
         }, true},
        {"two turns, then a failure, then another", [&](TerminalInbox& inbox) {
             inbox.deliver(turnOf(a));
             inbox.deliver(turnOf(b));
             inbox.fail(SourceError::notSupported());
             inbox.fail(SourceError::stalePrompt());
             inbox.deliver(turnOf(UUID::random()));
         }, false},
    };
    for (const auto& c : cases) {
        auto inbox = std::make_shared<TerminalInbox>();
        c.feed(*inbox);
        auto first = pool.run([&]() { return inbox->take(); });
        auto second = pool.run([&]() { return inbox->take(); });
        ASSERT_TRUE(first && second) << c.name;
        EXPECT_EQ(first->ticket, a) << c.name;
        EXPECT_EQ(second->ticket, b) << c.name;
        for (int i = 0; i < 2; ++i) {
            auto failed = pool.run([&]() { return inbox->take(); });
            ASSERT_FALSE(failed) << c.name;
            EXPECT_EQ(isStale(failed.error()), c.thirdIsStale) << c.name;
        }
        // An arrival exists: no suspension.
        pool.run([&]() { return inbox->arrival(); });
    }
}

TEST(TerminalInbox, WakesEveryWaiterAndCancelledWaitsLeaveNothingBehind) {
    testing::IoPool pool;
    auto inbox = std::make_shared<TerminalInbox>();
    auto strand = asio::make_strand(pool.executor());
    auto arrivals = std::make_shared<std::atomic<int>>(0);
    std::vector<std::future<void>> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(asio::co_spawn(
            strand,
            [inbox, arrivals]() -> asio::awaitable<void> {
                auto op = inbox->arrival();
                co_await std::move(op);
                ++*arrivals;
            },
            asio::use_future));
    auto taking = asio::co_spawn(strand, inbox->take(), asio::use_future);
    ASSERT_TRUE(testing::eventually([&] { return inbox->waiterCount() == 4; }));
    const UUID ticket = UUID::random();
    inbox->deliver(turnOf(ticket, "x"));
    for (auto& w : waiting) ASSERT_EQ(w.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(arrivals->load(), 3);
    auto taken = taking.get();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->ticket, ticket);

    // Cancelling a take on an empty inbox: a cancellation error, its waiter gone.
    asio::cancellation_signal cancel;
    auto cancelled = asio::co_spawn(strand, inbox->take(),
                                    asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    ASSERT_TRUE(testing::eventually([&] { return inbox->waiterCount() == 1; }));
    asio::post(strand, [&] { cancel.emit(asio::cancellation_type::all); });
    EXPECT_THROW(cancelled.get(), boost::system::system_error);
    EXPECT_EQ(inbox->waiterCount(), 0u);
    // A queued turn is still handed to a cancelled task.
    inbox->deliver(turnOf(ticket));
    asio::cancellation_signal early;
    early.emit(asio::cancellation_type::all);
    auto still = asio::co_spawn(strand, inbox->take(), asio::bind_cancellation_slot(early.slot(), asio::use_future));
    auto got = still.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->ticket, ticket);
}

// ---- push loop

// A terminal whose screen the test scripts. Typed bytes echo onto the
// screen unless `echoes` is off; every change (even a redraw to the same
// grid) signals once.
class ScriptedTerminal final : public InteractiveTerminal {
public:
    SourceResult<void> input(std::string bytes) override {
        std::lock_guard lock(mutex_);
        typed += bytes;
        if (echoes) {
            grid.vt = Data::fromString(grid.vt.toString() + bytes);
            ++generation_;
        }
        return {};
    }
    asio::awaitable<SourceResult<TerminalGrid>> screen() override {
        std::lock_guard lock(mutex_);
        ++reads;
        co_return grid;
    }
    asio::awaitable<SourceResult<bool>> change(std::chrono::steady_clock::time_point until) override {
        auto executor = co_await asio::this_coro::executor;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (generation_ != seen_) {
                    seen_ = generation_;
                    co_return true;
                }
            }
            if (std::chrono::steady_clock::now() >= until) co_return false;
            asio::steady_timer timer(executor, std::min(until, std::chrono::steady_clock::now() + 1ms));
            auto sleeping = timer.async_wait(asio::use_awaitable);
            co_await std::move(sleeping);
        }
    }
    asio::awaitable<SourceResult<std::optional<std::optional<std::string>>>> inputScreen() override {
        co_return std::optional<std::optional<std::string>>{};
    }
    std::optional<TerminalGrid> consumeCheckedGrid() override { return std::nullopt; }

    void show(const std::string& text) {
        std::lock_guard lock(mutex_);
        grid.vt = Data::fromString(text);
        ++generation_;
    }
    void redraw() {
        std::lock_guard lock(mutex_);
        ++generation_;
    }
    std::string typedText() {
        std::lock_guard lock(mutex_);
        return typed;
    }

    TerminalGrid grid{80, 24, Data::fromString("$ ")};
    std::atomic<bool> echoes{true};
    std::atomic<int> reads{0};

private:
    std::mutex mutex_;
    std::string typed;
    std::uint64_t generation_ = 0, seen_ = 0;
};

// One push conversation: the test delivers turns and reads updates.
class PushRun {
public:
    explicit PushRun(TerminalPush::Timing timing = {10ms, 10ms, 300ms}) {
        TerminalPush::Check check = [this](TerminalTurn turn) -> asio::awaitable<SourceResult<void>> {
            ++checks;
            if (refuseChecks) co_return std::unexpected(SourceFailure(SourceError::readOnly("no")));
            if (!turn.input.empty()) {
                auto written = terminal->input(turn.input.toString());
                if (!written) co_return written;
            }
            co_return SourceResult<void>{};
        };
        TerminalPush::Send send = [this](TerminalUpdate update) -> asio::awaitable<SourceResult<void>> {
            {
                std::lock_guard lock(mutex_);
                updates_.push_back(std::make_shared<TerminalUpdate>(std::move(update)));
            }
            arrived_.notify_all();
            co_return SourceResult<void>{};
        };
        push_ = std::make_shared<TerminalPush>(terminal, inbox, std::move(check), std::move(send), timing);
    }
    ~PushRun() {
        if (done_.valid()) {
            cancel();
            done_.wait_for(5s);
        }
    }

    void start() {
        auto push = push_;
        done_ = asio::co_spawn(strand_, [push]() { return push->run(); },
                               asio::bind_cancellation_slot(cancel_.slot(), asio::use_future));
    }
    // The next update, waiting up to 5 s.
    std::optional<TerminalUpdate> next() {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, 5s, [&] { return !updates_.empty(); })) return std::nullopt;
        auto update = updates_.front();
        updates_.pop_front();
        return *update;
    }
    bool pending() {
        std::lock_guard lock(mutex_);
        return !updates_.empty();
    }
    // How run() ended: success, or its failure.
    SourceResult<void> outcome() {
        EXPECT_EQ(done_.wait_for(5s), std::future_status::ready);
        return done_.get();
    }
    void cancel() {
        asio::post(strand_, [this] { cancel_.emit(asio::cancellation_type::all); });
    }

    testing::IoPool pool;
    asio::strand<asio::any_io_executor> strand_ = asio::make_strand(pool.executor());
    std::shared_ptr<ScriptedTerminal> terminal = std::make_shared<ScriptedTerminal>();
    std::shared_ptr<TerminalInbox> inbox = std::make_shared<TerminalInbox>();
    std::atomic<int> checks{0};
    std::atomic<bool> refuseChecks{false};

private:
    std::shared_ptr<TerminalPush> push_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::shared_ptr<TerminalUpdate>> updates_;
    asio::cancellation_signal cancel_;
    std::future<SourceResult<void>> done_;
};

std::string vt(const TerminalUpdate& update) { return update.grid ? update.grid->vt.toString() : "<none>"; }

TEST(TerminalPush, AnswersTypedInputWithItsEchoAndIdleTurnsAtTheParkDeadline) {
    PushRun run;
    run.start();
    auto first = run.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(vt(*first), "$ ");  // the screen before anything was typed
    EXPECT_EQ(first->push, true);
    EXPECT_FALSE(first->wake);
    EXPECT_EQ(run.checks.load(), 1);  // the opening check

    run.inbox->deliver(turnOf(first->ticket, "ls"));
    auto echoed = run.next();
    ASSERT_TRUE(echoed);
    EXPECT_EQ(vt(*echoed), "$ ls");
    EXPECT_NE(echoed->ticket, first->ticket);

    // Input that does not show within the echo window: no grid.
    run.terminal->echoes = false;
    run.inbox->deliver(turnOf(echoed->ticket, "x"));
    auto silent = run.next();
    ASSERT_TRUE(silent);
    EXPECT_EQ(vt(*silent), "<none>");

    // An idle turn on a quiet screen (and one whose redraws change nothing)
    // is held to the park deadline and answered without a grid.
    run.inbox->deliver(turnOf(silent->ticket));
    std::this_thread::sleep_for(100ms);
    run.terminal->redraw();
    EXPECT_FALSE(run.pending());
    auto idle = run.next();
    ASSERT_TRUE(idle);
    EXPECT_EQ(vt(*idle), "<none>");
    EXPECT_FALSE(idle->wake);

    // A screen change ends the next park with the new grid.
    run.inbox->deliver(turnOf(idle->ticket));
    std::this_thread::sleep_for(50ms);
    run.terminal->show("$ done");
    auto changed = run.next();
    ASSERT_TRUE(changed);
    EXPECT_EQ(vt(*changed), "$ done");
    EXPECT_EQ(run.terminal->typedText(), "lsx");
}

TEST(TerminalPush, AWakeTurnEndsTheParkAndACrossedWakeIsTakenOnce) {
    PushRun run({10ms, 10ms, 2s});
    run.start();
    auto first = run.next();
    ASSERT_TRUE(first);
    run.inbox->deliver(turnOf(first->ticket));
    std::this_thread::sleep_for(50ms);
    run.inbox->deliver(turnOf(first->ticket, "y", true));
    auto woken = run.next();
    ASSERT_TRUE(woken);
    EXPECT_EQ(woken->wake, true);
    EXPECT_EQ(vt(*woken), "$ y");

    // The parked turn was answered (by a change) while the client typed:
    // its wake still counts, once.
    run.inbox->deliver(turnOf(woken->ticket));
    std::this_thread::sleep_for(50ms);
    run.terminal->show("$ y!");
    auto answered = run.next();
    ASSERT_TRUE(answered);
    run.inbox->deliver(turnOf(woken->ticket, "z", true));
    auto late = run.next();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->wake, true);
    EXPECT_EQ(run.terminal->typedText(), "yz");
    run.inbox->deliver(turnOf(woken->ticket, "again", true));
    auto outcome = run.outcome();
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(isStale(outcome.error()));
    EXPECT_EQ(run.terminal->typedText(), "yz");
}

TEST(TerminalPush, TurnsThatBreakTheTicketExchangeEndTheChannelAsStale) {
    struct Case {
        const char* name;
        // Given the latest update's ticket and the one before it.
        std::function<std::vector<TerminalTurn>(UUID latest)> turns;
        bool parkFirst;
    };
    const std::vector<Case> cases = {
        {"unknown ticket", [](UUID) { return std::vector{turnOf(UUID::random(), "a")}; }, false},
        {"wake turn answering the latest update", [](UUID latest) { return std::vector{turnOf(latest, "a", true)}; },
         false},
        {"empty turn during a park", [](UUID latest) { return std::vector{turnOf(latest), turnOf(latest)}; }, true},
        {"plain typed turn during a park",
         [](UUID latest) { return std::vector{turnOf(latest), turnOf(latest, "a")}; }, true},
        {"wake without input during a park",
         [](UUID latest) { return std::vector{turnOf(latest), turnOf(latest, "", true)}; }, true},
        {"wake with another ticket during a park",
         [](UUID latest) { return std::vector{turnOf(latest), turnOf(UUID::random(), "a", true)}; }, true},
    };
    for (const auto& c : cases) {
        PushRun run({10ms, 10ms, 5s});
        run.start();
        auto first = run.next();
        ASSERT_TRUE(first) << c.name;
        for (auto& turn : c.turns(first->ticket)) {
            run.inbox->deliver(std::move(turn));
            if (c.parkFirst) std::this_thread::sleep_for(30ms);
        }
        auto outcome = run.outcome();
        ASSERT_FALSE(outcome) << c.name;
        EXPECT_TRUE(isStale(outcome.error())) << c.name;
        EXPECT_EQ(run.terminal->typedText(), "") << c.name;
        EXPECT_FALSE(run.pending()) << c.name;
    }
}

TEST(TerminalPush, AnUnsupportedFirstScreenOrARefusedCheckSendsNothing) {
    {
        PushRun run;
        run.terminal->grid.columns = 501;
        run.start();
        auto outcome = run.outcome();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(std::get<SourceError>(outcome.error()).kind, SourceError::Kind::notSupported);
        EXPECT_FALSE(run.pending());
    }
    {
        PushRun run;
        run.refuseChecks = true;
        run.start();
        auto outcome = run.outcome();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(std::get<SourceError>(outcome.error()).kind, SourceError::Kind::readOnly);
        EXPECT_EQ(run.terminal->reads.load(), 0);
        EXPECT_FALSE(run.pending());
    }
}

TEST(TerminalPush, TheInboxFailureEndsTheRunAndCancellingItsWaitThrows) {
    {
        PushRun run;
        run.start();
        ASSERT_TRUE(run.next());
        run.inbox->fail(SourceError::notSupported());
        auto outcome = run.outcome();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(std::get<SourceError>(outcome.error()).kind, SourceError::Kind::notSupported);
    }
    PushRun run;
    run.start();
    ASSERT_TRUE(run.next());
    ASSERT_TRUE(testing::eventually([&] { return run.inbox->waiterCount() == 1; }));
    run.cancel();
    EXPECT_THROW(run.outcome(), boost::system::system_error);
    EXPECT_EQ(run.inbox->waiterCount(), 0u);
}

}  // namespace
}  // namespace nuvik::host
