#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "Connection/ClientConnection.hpp"
#include "KeepAwake/KeepAwakeFakes.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using Outcome = ClientConnection::SendOutcome;

struct Sends {
    std::atomic<int> started{0}, cancelled{0};
    testing::EventLog sent;
};

asio::awaitable<void> quickSend(std::shared_ptr<Sends> sends, std::string text) {
    ++sends->started;
    sends->sent.add(text);
    co_return;
}
asio::awaitable<void> failingSend(std::shared_ptr<Sends> sends, std::string) {
    ++sends->started;
    throw std::runtime_error("socket gone");
    co_return;
}
// Never finishes unless cancelled.
asio::awaitable<void> hangingSend(std::shared_ptr<Sends> sends, std::string) {
    ++sends->started;
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer never(executor, std::chrono::steady_clock::time_point::max());
    boost::system::error_code error;
    auto waiting = never.async_wait(asio::redirect_error(asio::use_awaitable, error));
    co_await std::move(waiting);
    ++sends->cancelled;
    throw boost::system::system_error(error);
}

TEST(SendWithin, TheFirstOfSendAndDeadlineDecides) {
    testing::IoPool io;
    auto clock = std::make_shared<testing::ManualClock>();
    auto sends = std::make_shared<Sends>();

    auto quick = io.run([&]() {
        return ClientConnection::sendWithin(30s, clock, "hello", std::bind_front(&quickSend, sends));
    });
    EXPECT_EQ(quick, Outcome::sent);
    EXPECT_EQ(sends->sent.events(), std::vector<std::string>{"hello"});
    EXPECT_EQ(clock->sleeping(), 0u);  // the deadline's sleep was cancelled

    auto failed = io.run([&]() {
        return ClientConnection::sendWithin(30s, clock, "x", std::bind_front(&failingSend, sends));
    });
    EXPECT_EQ(failed, Outcome::failed);
    EXPECT_EQ(clock->sleeping(), 0u);
}

TEST(SendWithin, ASendStillRunningAtTheDeadlineStallsAndIsCancelled) {
    testing::IoPool io;
    auto clock = std::make_shared<testing::ManualClock>();
    auto sends = std::make_shared<Sends>();
    auto outcome = asio::co_spawn(
        io.executor(), ClientConnection::sendWithin(30s, clock, "x", std::bind_front(&hangingSend, sends)),
        asio::use_future);
    ASSERT_TRUE(testing::eventually([&] { return clock->sleeping() == 1 && sends->started == 1; }));
    clock->advance(29s);
    EXPECT_EQ(outcome.wait_for(0s), std::future_status::timeout);
    clock->advance(1s);
    EXPECT_EQ(outcome.get(), Outcome::stalled);
    EXPECT_EQ(sends->cancelled, 1);
}

}  // namespace
}  // namespace nuvik::host
