#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "Process/PipeCollector.hpp"
#include "Process/StdinWriter.hpp"
#include "support/AsyncTest.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace nuvik::host {
namespace {

namespace asio = boost::asio;

// Writes all of `bytes` to a blocking descriptor.
void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
}

TEST(PipeCollectorTest, DrainsPastTheCapAndReportsTheEndOnce) {
    testing::IoPool pool;
    auto strand = asio::make_strand(pool.executor());
    auto collector = PipeCollector::make(strand, 1000);
    ASSERT_TRUE(collector);
    std::atomic<int> ends{0};
    std::promise<void> ended;
    collector->setEnd([&] {
        if (ends.fetch_add(1) == 0) ended.set_value();
    });
    // Far more than a pipe holds: the writer only finishes if the reader keeps emptying it.
    const std::string bytes(1 << 20, 'z');
    writeAll(collector->writeEnd(), bytes);
    collector->closeWriteEnd();
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto snapshot = collector->snapshot();
    EXPECT_EQ(snapshot.data, std::string(1000, 'z'));
    EXPECT_TRUE(snapshot.truncated);
    EXPECT_TRUE(snapshot.ended);
    EXPECT_EQ(ends.load(), 1);
}

TEST(PipeCollectorTest, EmptyStreamEndsAndShutdownDropsTheEndStep) {
    testing::IoPool pool;
    auto strand = asio::make_strand(pool.executor());
    auto quiet = PipeCollector::make(strand, 10);
    std::promise<void> ended;
    quiet->setEnd([&] { ended.set_value(); });
    quiet->closeWriteEnd();
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(quiet->snapshot(), (CappedBuffer::Snapshot{"", false, true}));

    auto dropped = PipeCollector::make(strand, 10);
    std::atomic<bool> called{false};
    dropped->setEnd([&] { called = true; });
    std::promise<void> shut;
    asio::post(strand, [&] {
        dropped->shutdown();
        shut.set_value();
    });
    shut.get_future().wait();
    dropped->closeWriteEnd();
    // Anything still queued on the strand has run once this does.
    std::promise<void> flushed;
    asio::post(strand, [&] { flushed.set_value(); });
    flushed.get_future().wait();
    EXPECT_FALSE(called.load());
    EXPECT_FALSE(dropped->snapshot().ended);
}

TEST(StdinWriterTest, WritesEverythingThenCloses) {
    testing::IoPool pool;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const std::string bytes(300'000, 'q');
    StdinWriter::start(pool.executor(), fds[1], bytes, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    std::string read;
    char chunk[65536];
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) read.append(chunk, static_cast<std::size_t>(n));
    ::close(fds[0]);
    EXPECT_EQ(read, bytes);
}

TEST(StdinWriterTest, GivesUpAtTheDeadlineWhenNobodyReads) {
    testing::IoPool pool;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // More than the pipe holds, and nobody reads until the deadline closed the write end.
    StdinWriter::start(pool.executor(), fds[1], std::string(1 << 20, 'q'),
                       std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    std::size_t total = 0;
    char chunk[65536];
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) total += static_cast<std::size_t>(n);
    ::close(fds[0]);
    // The read saw the end: the writer closed early, with only part of the bytes in the pipe.
    EXPECT_GT(total, 0u);
    EXPECT_LT(total, std::size_t{1} << 20);
}

}  // namespace
}  // namespace nuvik::host
