#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "Connection/Outbox.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {
namespace asio = boost::asio;
using testing::IoPool;
using Ending = Outbox::Ending;

ServerFrame screenOf(std::string session, std::string vt) {
    ScreenSnapshot snapshot;
    snapshot.sessionId = std::move(session);
    snapshot.vt = std::move(vt);
    return serverframe::screen{snapshot};
}
ServerFrame transcriptOf(std::string session, bool replace, std::string marker) {
    TranscriptEntry entry;
    entry.text = std::move(marker);
    return serverframe::transcript{std::move(session), {entry}, replace};
}
ServerFrame reply(std::string id) { return serverframe::writeResult{std::move(id), std::nullopt}; }
std::string text(const ServerFrame& frame) { return *Outbox::encode(frame); }

struct OutboxFixture {
    IoPool io;
    std::shared_ptr<Outbox> outbox;
    explicit OutboxFixture(Outbox::Budget budget = {}) : outbox(Outbox::make(budget)) {}

    std::optional<std::string> next() {
        return io.run([o = outbox]() { return o->next(); });
    }
    // Everything waiting now, in order (the outbox is ended first, so the
    // last read returns nothing instead of waiting).
    std::vector<std::string> drain() {
        outbox->end(Ending::finished);
        std::vector<std::string> texts;
        while (auto t = next()) texts.push_back(*t);
        return texts;
    }
    Ending ended() {
        return io.run([o = outbox]() { return o->ended(); });
    }
};

TEST(Outbox, CoalescingKeysFollowTheFrameKind) {
    const std::string nul(1, '\0');
    StreamingText streaming;
    streaming.sessionId = "s1";
    struct Case {
        ServerFrame frame;
        std::optional<Outbox::Coalescing> expected;
    } cases[] = {
        {screenOf("s1", "x"), Outbox::Coalescing{"screen" + nul + "s1", true}},
        {transcriptOf("s1", false, "a"), Outbox::Coalescing{"transcript" + nul + "s1", false}},
        {transcriptOf("s1", true, "a"), Outbox::Coalescing{"transcript" + nul + "s1", true}},
        {serverframe::streamingText{streaming}, Outbox::Coalescing{"streaming" + nul + "s1", true}},
        {serverframe::earnings{}, Outbox::Coalescing{"earnings", true}},
        {serverframe::earningsUnsupported{3}, Outbox::Coalescing{"earnings", true}},
        {serverframe::hostStatus{}, Outbox::Coalescing{"hostStatus", true}},
        {serverframe::sessionResources{}, Outbox::Coalescing{"sessionResources", true}},
        {reply("r1"), std::nullopt},
        {serverframe::sessionRemoved{7, "s1"}, std::nullopt},
        {serverframe::snapshot{7, {}}, std::nullopt},
        {serverframe::pong{1}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Outbox::coalescing(c.frame), c.expected) << c.frame.caseName();
}

TEST(Outbox, ASupersedingFrameReplacesTheWaitingOneAndGoesToTheBack) {
    OutboxFixture f;
    f.outbox->yield(screenOf("A", "old"));
    f.outbox->yield(screenOf("B", "b"));
    f.outbox->yield(reply("r1"));
    f.outbox->yield(screenOf("A", "new"));
    EXPECT_EQ(f.outbox->waitingFrames(), 3);
    EXPECT_EQ(f.outbox->waitingBytes(),
              static_cast<std::int64_t>(text(screenOf("B", "b")).size() + text(reply("r1")).size() +
                                        text(screenOf("A", "new")).size()));
    EXPECT_EQ(f.drain(), (std::vector<std::string>{text(screenOf("B", "b")), text(reply("r1")),
                                                   text(screenOf("A", "new"))}));
}

TEST(Outbox, AppendingTranscriptsStayAndAReplacingOneRemovesThemAll) {
    OutboxFixture f;
    f.outbox->yield(transcriptOf("s", false, "one"));
    f.outbox->yield(transcriptOf("s", false, "two"));
    f.outbox->yield(transcriptOf("other", false, "kept"));
    EXPECT_EQ(f.outbox->waitingFrames(), 3);
    f.outbox->yield(transcriptOf("s", true, "all"));
    EXPECT_EQ(f.drain(), (std::vector<std::string>{text(transcriptOf("other", false, "kept")),
                                                   text(transcriptOf("s", true, "all"))}));
}

TEST(Outbox, EarningsAndUnsupportedEarningsSupersedeEachOther) {
    OutboxFixture f;
    ServerFrame earnings = serverframe::earnings{};
    ServerFrame unsupported = serverframe::earningsUnsupported{2};
    ASSERT_TRUE(Outbox::encode(earnings));
    f.outbox->yield(unsupported);
    f.outbox->yield(earnings);
    EXPECT_EQ(f.outbox->waitingFrames(), 1);
    f.outbox->yield(unsupported);
    EXPECT_EQ(f.drain(), std::vector<std::string>{text(unsupported)});
}

TEST(Outbox, FramesYieldedWithoutCoalescingNeitherReplaceNorAreReplaced) {
    OutboxFixture f;
    ServerFrame first = serverframe::hostStatus{};
    HostStatus later;
    later.hostName = "later";
    f.outbox->yield(first, false);
    f.outbox->yield(serverframe::hostStatus{later}, false);
    EXPECT_EQ(f.outbox->waitingFrames(), 2);
    HostStatus newest;
    newest.hostName = "newest";
    f.outbox->yield(serverframe::hostStatus{newest});
    EXPECT_EQ(f.outbox->waitingFrames(), 3);
    EXPECT_EQ(f.drain(), (std::vector<std::string>{text(first), text(serverframe::hostStatus{later}),
                                                   text(serverframe::hostStatus{newest})}));
}

// A reply whose wire text is exactly `bytes` long.
ServerFrame replyOfSize(std::size_t bytes) {
    auto base = text(reply("")).size();
    return reply(std::string(bytes - base, 'x'));
}

TEST(Outbox, AWaitingReaderGetsFramesAtOnceUpToTheByteBudget) {
    OutboxFixture f(Outbox::Budget{500, 10});
    ASSERT_EQ(text(replyOfSize(500)).size(), 500u);

    auto reading = asio::co_spawn(f.io.executor(), f.outbox->next(), asio::use_future);
    ASSERT_TRUE(testing::eventually([&] { return f.outbox->hasReader(); }));
    f.outbox->yield(replyOfSize(500));  // exactly the budget: handed over
    EXPECT_EQ(reading.get(), text(replyOfSize(500)));
    EXPECT_EQ(f.outbox->waitingFrames(), 0);
    EXPECT_FALSE(f.outbox->ending());

    // One byte more ends the outbox, even though a reader waits.
    auto waiting = asio::co_spawn(f.io.executor(), f.outbox->next(), asio::use_future);
    ASSERT_TRUE(testing::eventually([&] { return f.outbox->hasReader(); }));
    f.outbox->yield(replyOfSize(501));
    EXPECT_EQ(waiting.get(), std::nullopt);
    EXPECT_EQ(f.ended(), Ending::overflow);
}

TEST(Outbox, WaitingBytesOverTheBudgetEndTheOutbox) {
    auto size = text(reply("a")).size();
    OutboxFixture f(Outbox::Budget{static_cast<std::int64_t>(2 * size), 100});
    f.outbox->yield(reply("a"));
    f.outbox->yield(reply("b"));
    EXPECT_FALSE(f.outbox->ending());
    f.outbox->yield(reply("c"));
    EXPECT_EQ(f.outbox->ending(), Ending::overflow);
    EXPECT_EQ(f.outbox->waitingFrames(), 0);
    EXPECT_EQ(f.outbox->waitingBytes(), 0);
    EXPECT_EQ(f.next(), std::nullopt);
    f.outbox->yield(reply("d"));  // dropped after the ending
    EXPECT_EQ(f.outbox->waitingFrames(), 0);
}

TEST(Outbox, CoalescingKeepsASlowClientWithinItsBudget) {
    auto size = text(screenOf("A", "frame 0")).size();
    OutboxFixture f(Outbox::Budget{static_cast<std::int64_t>(size + 10), 2});
    for (int i = 0; i < 1000; ++i) f.outbox->yield(screenOf("A", "frame " + std::to_string(i % 10)));
    EXPECT_FALSE(f.outbox->ending());
    EXPECT_EQ(f.drain(), std::vector<std::string>{text(screenOf("A", "frame 9"))});
}

TEST(Outbox, TheFrameBudgetAllowsExactlyItsNumberOfWaitingFrames) {
    OutboxFixture f;  // 16 MiB and 4,096 frames
    for (int i = 0; i < 4096; ++i) f.outbox->yield(reply(std::to_string(i)));
    EXPECT_FALSE(f.outbox->ending());
    EXPECT_EQ(f.outbox->waitingFrames(), 4096);
    f.outbox->yield(reply("one more"));
    EXPECT_EQ(f.outbox->ending(), Ending::overflow);
    EXPECT_EQ(f.next(), std::nullopt);
    EXPECT_EQ(f.ended(), Ending::overflow);
}

TEST(Outbox, AFinishedOutboxStillDeliversWhatWaitsAndKeepsItsFirstEnding) {
    OutboxFixture f;
    f.outbox->yield(reply("1"));
    f.outbox->yield(reply("2"));
    f.outbox->yield(reply("3"));
    f.outbox->end(Ending::finished);
    f.outbox->end(Ending::overflow);
    EXPECT_EQ(f.next(), text(reply("1")));
    EXPECT_EQ(f.next(), text(reply("2")));
    EXPECT_EQ(f.next(), text(reply("3")));
    EXPECT_EQ(f.next(), std::nullopt);
    EXPECT_EQ(f.ended(), Ending::finished);
}

TEST(Outbox, EndingWakesTheReaderAndEveryEndWaiter) {
    OutboxFixture f;
    auto firstWaiter = asio::co_spawn(f.io.executor(), f.outbox->ended(), asio::use_future);
    auto secondWaiter = asio::co_spawn(f.io.executor(), f.outbox->ended(), asio::use_future);
    auto reading = asio::co_spawn(f.io.executor(), f.outbox->next(), asio::use_future);
    ASSERT_TRUE(testing::eventually([&] { return f.outbox->hasReader(); }));
    f.outbox->end(Ending::stalled);
    EXPECT_EQ(reading.get(), std::nullopt);
    EXPECT_EQ(firstWaiter.get(), Ending::stalled);
    EXPECT_EQ(secondWaiter.get(), Ending::stalled);
}

TEST(Outbox, CancellingTheWaitingReaderLeavesTheOutboxOpen) {
    OutboxFixture f;
    asio::cancellation_signal signal;
    auto reading = asio::co_spawn(f.io.executor(), f.outbox->next(),
                                  asio::bind_cancellation_slot(signal.slot(), asio::use_future));
    ASSERT_TRUE(testing::eventually([&] { return f.outbox->hasReader(); }));
    // Raised from the io pool, as a task's cancellation is.
    f.io.run([&]() -> asio::awaitable<void> {
        signal.emit(asio::cancellation_type::all);
        co_return;
    });
    EXPECT_EQ(reading.get(), std::nullopt);
    EXPECT_FALSE(f.outbox->ending());
    f.outbox->yield(reply("after"));
    EXPECT_EQ(f.next(), text(reply("after")));
}

TEST(Outbox, OrderSurvivesCompactionOfDeliveredFrames) {
    OutboxFixture f;
    std::vector<std::string> expected;
    for (int i = 0; i < 600; ++i) f.outbox->yield(reply(std::to_string(i)));
    for (int i = 0; i < 300; ++i) EXPECT_EQ(f.next(), text(reply(std::to_string(i))));
    // A superseding frame compacts the delivered prefix before it searches.
    f.outbox->yield(screenOf("A", "1"));
    f.outbox->yield(screenOf("A", "2"));
    for (int i = 300; i < 600; ++i) expected.push_back(text(reply(std::to_string(i))));
    expected.push_back(text(screenOf("A", "2")));
    EXPECT_EQ(f.outbox->waitingFrames(), 301);
    EXPECT_EQ(f.drain(), expected);
}

}  // namespace
}  // namespace nuvik::host
