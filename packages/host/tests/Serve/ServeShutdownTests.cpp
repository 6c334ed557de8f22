#include <atomic>
#include <csignal>
#include <regex>

#include <gtest/gtest.h>

#include "Serve/Finishes.hpp"
#include "Serve/OpenSockets.hpp"
#include "Serve/ServeShutdown.hpp"
#include "Serve/ServerListeners.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::EventLog;
using testing::IoPool;
using testing::sleepFor;

struct Recorder {
    EventLog lines;
    std::atomic<int> settles{0};
    std::atomic<int> exits{0};
    std::promise<int> status;
    std::shared_ptr<ServeShutdown> make(asio::any_io_executor ex, std::chrono::milliseconds bound,
                                        std::chrono::milliseconds settleBudget = 0ms) {
        return std::make_shared<ServeShutdown>(
            ex, bound, settleBudget, [this](std::string_view line) { lines.add(std::string(line)); },
            [this](int s) {
                if (exits++ == 0) status.set_value(s);
            });
    }
    ServeShutdown::Settle settle() {
        return [this] { ++settles; };
    }
};

TEST(ServeShutdown, AStopInTimeSettlesLogsAndExitsZero) {
    IoPool pool;
    Recorder r;
    auto shutdown = r.make(pool.executor(), 5000ms);
    EXPECT_FALSE(shutdown->isStopping());
    shutdown->awaitExitIfStopping();  // returns at once before any signal
    auto exited = r.status.get_future();
    shutdown->begin("SIGTERM", r.settle(), []() -> asio::awaitable<void> { co_await sleepFor(120ms); });
    shutdown->begin("SIGINT", r.settle(), []() -> asio::awaitable<void> { co_return; });
    ASSERT_EQ(exited.wait_for(3s), std::future_status::ready);
    EXPECT_EQ(exited.get(), 0);
    EXPECT_TRUE(shutdown->isStopping());
    auto lines = r.lines.events();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "nuvik-host: SIGTERM received; stopping");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[1], m, std::regex("nuvik-host: stopped after (\\d+) ms")));
    EXPECT_GE(std::stoi(m[1]), 120);
    EXPECT_LT(std::stoi(m[1]), 2000);
    EXPECT_EQ(r.settles, 1);
}

TEST(ServeShutdown, AHangingStopExitsOneWithinTheBoundSettleIncluded) {
    IoPool pool;
    Recorder r;
    // The deadline comes 600 ms early, so a 500 ms settle still ends near 900 ms,
    // not at 1500 ms.
    auto shutdown = r.make(pool.executor(), 1000ms, 600ms);
    auto exited = r.status.get_future();
    auto started = std::chrono::steady_clock::now();
    shutdown->begin("SIGINT", [&r] { std::this_thread::sleep_for(500ms); ++r.settles; },
                    []() -> asio::awaitable<void> { co_await sleepFor(2000ms); });
    ASSERT_EQ(exited.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(exited.get(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1200ms);
    std::this_thread::sleep_for(1500ms);  // the stop ends late and changes nothing
    EXPECT_EQ(r.exits, 1);
    EXPECT_EQ(r.settles, 1);
    EXPECT_EQ(r.lines.events(), (std::vector<std::string>{"nuvik-host: SIGINT received; stopping",
                                                          "nuvik-host: did not stop within 1000 ms; exiting"}));
}

TEST(ServeShutdown, SignalNames) {
    EXPECT_EQ(ServeShutdown::signalName(SIGTERM), "SIGTERM");
    EXPECT_EQ(ServeShutdown::signalName(SIGINT), "SIGINT");
    EXPECT_EQ(ServeShutdown::signalName(1), "signal 1");
}

TEST(Finishes, TrueWhenTheOperationEndsFirstFalseOtherwise) {
    IoPool pool;
    EXPECT_TRUE(pool.run([]() -> asio::awaitable<bool> {
        AsyncAction quick = []() -> asio::awaitable<void> { co_return; };
        auto bounded = finishes(1s, std::move(quick));
        co_return co_await std::move(bounded);
    }));
    auto done = std::make_shared<std::atomic<bool>>(false);
    EXPECT_FALSE(pool.run([done]() -> asio::awaitable<bool> {
        AsyncAction slow = [done]() -> asio::awaitable<void> {
            co_await sleepFor(300ms);
            *done = true;
        };
        auto bounded = finishes(0ms, std::move(slow));
        co_return co_await std::move(bounded);
    }));
    EXPECT_FALSE(*done);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(*done);  // never cancelled
}

TEST(OpenSockets, CloseAllClosesEachOpenSocketOnceAndLateOnesAtOnce) {
    IoPool pool;
    OpenSockets sockets(pool.executor());
    EventLog closed;
    auto writer = [&closed](std::string name) -> OpenSockets::Writer {
        return [&closed, name](int code, std::string reason) -> asio::awaitable<void> {
            closed.add(name + " " + std::to_string(code) + " " + reason);
            co_return;
        };
    };
    auto a = pool.run([&]() { return sockets.opened(writer("a")); });
    auto b = pool.run([&]() { return sockets.opened(writer("b")); });
    EXPECT_NE(a, b);
    pool.run([&]() { return sockets.closed(a); });
    pool.run([&]() { return sockets.closed(UUID::random()); });
    EXPECT_EQ(pool.run([&]() { return sockets.count(); }), 1u);
    pool.run([&]() { return sockets.closeAll(1s); });
    EXPECT_EQ(closed.events(), std::vector<std::string>{"b 1001 host stopping"});

    pool.run([&]() { return sockets.opened(writer("late")); });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(closed.events().back(), "late 1001 host stopping");
    EXPECT_EQ(pool.run([&]() { return sockets.count(); }), 0u);
}

TEST(OpenSockets, CloseAllDoesNotWaitPastItsBound) {
    IoPool pool;
    OpenSockets sockets(pool.executor());
    pool.run([&]() {
        return sockets.opened([](int, std::string) -> asio::awaitable<void> { co_await sleepFor(2s); });
    });
    auto started = std::chrono::steady_clock::now();
    pool.run([&]() { return sockets.closeAll(200ms); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST(ServerListeners, StopRunsClosesThenCleanUpsOnceAndLateOnesAtOnce) {
    ServerListeners listeners;
    std::vector<std::string> order;
    listeners.addOnStop([&] { order.push_back("unlink"); });
    listeners.addClose([&] { order.push_back("close 1"); });
    listeners.addClose([&] { order.push_back("close 2"); });
    EXPECT_TRUE(order.empty());
    listeners.stop();
    listeners.stop();
    EXPECT_EQ(order, (std::vector<std::string>{"close 1", "close 2", "unlink"}));
    listeners.addClose([&] { order.push_back("late close"); });
    listeners.addOnStop([&] { order.push_back("late unlink"); });
    EXPECT_EQ(order.size(), 5u);
    EXPECT_EQ(order.back(), "late unlink");
}

}  // namespace
}  // namespace nuvik::host
