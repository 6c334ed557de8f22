#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "Agents/ChangeSignal.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// Counts the elements one consumer has read, one wait at a time.
struct Reader {
    Reader(asio::io_context& context, ChangeStream changes) : io(context), stream(std::move(changes)) {}

    asio::io_context& io;
    ChangeStream stream;
    int elements = 0;
    int waits = 0;
    error_code last;

    void wait() {
        ++waits;
        stream.next(asio::bind_executor(io, [this](error_code ec) {
            last = ec;
            if (!ec) ++elements;
        }));
    }
};

TEST(ChangeSignal, SignalsBetweenReadsCoalesceIntoOneElement) {
    asio::io_context io;
    ChangeSignal signal;
    Reader reader{io, signal.stream()};
    signal.signal();
    signal.signal();
    signal.signal();
    reader.wait();
    io.poll();
    EXPECT_EQ(reader.elements, 1);

    // The next read waits for the next signal.
    reader.wait();
    io.restart();
    io.poll();
    EXPECT_EQ(reader.elements, 1);
    signal.signal();
    io.restart();
    io.poll();
    EXPECT_EQ(reader.elements, 2);
    EXPECT_FALSE(reader.stream.tryNext());
}

TEST(ChangeSignal, TryNextTakesThePendingElementOnce) {
    ChangeSignal signal;
    auto stream = signal.stream();
    EXPECT_FALSE(stream.tryNext());
    for (int i = 0; i < 5; ++i) signal.signal();
    EXPECT_TRUE(stream.tryNext());
    EXPECT_FALSE(stream.tryNext());
}

TEST(ChangeSignal, EveryStreamReceivesEachSignalButNotEarlierOnes) {
    asio::io_context io;
    ChangeSignal signal;
    signal.signal();  // no stream yet: nothing to do
    auto first = signal.stream();
    auto second = signal.stream();
    signal.signal();
    auto late = signal.stream();
    EXPECT_TRUE(first.tryNext());
    EXPECT_TRUE(second.tryNext());
    EXPECT_FALSE(late.tryNext());
}

TEST(ChangeSignal, WaitingConsumerIsWokenThroughItsExecutorNotInsideSignal) {
    asio::io_context io;
    ChangeSignal signal;
    Reader reader{io, signal.stream()};
    reader.wait();
    io.poll();
    EXPECT_EQ(reader.elements, 0);
    signal.signal();
    // signal() only hands the wake-up to the consumer's executor.
    EXPECT_EQ(reader.elements, 0);
    io.restart();
    io.poll();
    EXPECT_EQ(reader.elements, 1);
    EXPECT_FALSE(reader.last);
    // The element was consumed by the wait, not left pending.
    EXPECT_FALSE(reader.stream.tryNext());
}

TEST(ChangeSignal, AbandonedStreamsDoNotHinderLaterSignals) {
    asio::io_context io;
    ChangeSignal signal;
    // One consumer never reads; another read once and stopped.
    auto neverRead = signal.stream();
    Reader stopped{io, signal.stream()};
    signal.signal();
    stopped.wait();
    io.poll();
    ASSERT_EQ(stopped.elements, 1);
    Reader live{io, signal.stream()};
    for (int i = 0; i < 1000; ++i) signal.signal();
    live.wait();
    io.restart();
    io.poll();
    EXPECT_EQ(live.elements, 1);
    EXPECT_EQ(stopped.elements, 1);
    EXPECT_TRUE(neverRead.tryNext());
}

TEST(ChangeSignal, ConsumerMayCallBackIntoTheSignalWhenWoken) {
    asio::io_context io;
    ChangeSignal signal;
    auto stream = signal.stream();
    std::optional<ChangeStream> fromHandler;
    bool woken = false;
    stream.next(asio::bind_executor(io, [&](error_code ec) {
        woken = !ec;
        fromHandler = signal.stream();
        signal.signal();
    }));
    signal.signal();
    io.poll();
    ASSERT_TRUE(woken);
    ASSERT_TRUE(fromHandler);
    EXPECT_TRUE(fromHandler->tryNext());
    EXPECT_TRUE(stream.tryNext());
}

TEST(ChangeSignal, SecondConcurrentWaitIsRefused) {
    asio::io_context io;
    ChangeSignal signal;
    Reader reader{io, signal.stream()};
    reader.wait();
    error_code second;
    reader.stream.next(asio::bind_executor(io, [&](error_code ec) { second = ec; }));
    io.poll();
    EXPECT_EQ(second, asio::error::already_started);
    signal.signal();
    io.restart();
    io.poll();
    EXPECT_EQ(reader.elements, 1);
}

asio::awaitable<void> follow(ChangeStream stream, int& elements, int stopAfter) {
    while (elements < stopAfter) {
        co_await stream.next(asio::use_awaitable);
        ++elements;
    }
}

TEST(ChangeSignal, CoroutineConsumerLoopsAndEndsByCancellation) {
    asio::io_context io;
    ChangeSignal signal;
    int elements = 0;
    std::exception_ptr ended;
    bool finished = false;
    asio::cancellation_signal cancel;
    asio::co_spawn(io, follow(signal.stream(), elements, 100),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                       ended = e;
                       finished = true;
                   }));
    io.poll();
    // The first signal goes to the waiting read; the next two meet no read
    // and coalesce into one buffered element.
    signal.signal();
    signal.signal();
    signal.signal();
    io.restart();
    io.poll();
    EXPECT_EQ(elements, 2);
    signal.signal();
    io.restart();
    io.poll();
    EXPECT_EQ(elements, 3);
    EXPECT_FALSE(finished);

    cancel.emit(asio::cancellation_type::terminal);
    io.restart();
    io.poll();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(ended);
    try {
        std::rethrow_exception(ended);
    } catch (const boost::system::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::operation_aborted);
    }
    // Signals after the consumer left change nothing for anyone.
    signal.signal();
    io.restart();
    io.poll();
    EXPECT_EQ(elements, 3);
}

TEST(ChangeSignal, ManyThreadsSignalAndTakeStreamsAtOnce) {
    ChangeSignal signal;
    auto watched = signal.stream();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 2000; ++i) {
                signal.signal();
                if (i % 100 == 0) (void)signal.stream();
            }
        });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(watched.tryNext());
    EXPECT_FALSE(watched.tryNext());
}

}  // namespace
}  // namespace nuvik::host
