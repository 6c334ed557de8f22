#include <gtest/gtest.h>

#include "Streams/StreamRig.hpp"
#include "Streams/SubscriptionStreams.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::at;
using testing::eventually;
using testing::readableRow;
using testing::StreamRig;

const std::string agentKey = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

struct StreamingRig : StreamRig {
    StreamingRig() : StreamRig({agentRow()}) {
        pool.run([r = registry]() {
            return r->record(HookSignal::make(agentKey, AgentKind::claude, std::nullopt, std::nullopt,
                                              SessionState::working(), at(0), false, HookActivity::keep()));
        });
        recompute();
    }
    static SessionSummary agentRow() {
        auto row = readableRow("a");
        row.agentSessionID = agentKey;
        return row;
    }
    void piece(std::string message, std::int64_t index, std::string delta, bool final = false) {
        pool.run([r = registry, message, index, delta, final]() {
            return r->recordStreaming(MessageDisplayBatch{message, index, final, delta}, agentKey, at(1));
        });
    }
    void clear() {
        pool.run([r = registry]() { return r->clearStreaming(agentKey); });
    }
    std::optional<StreamingText> text(std::string id = "tmux:a") {
        return pool.run([r = registry, id]() { return r->streamingText(id); });
    }
};

TEST(StreamingTextStream, SendsChangesAndOneClosingFrame) {
    StreamingRig rig;
    ASSERT_EQ(rig.pool.run([r = rig.registry]() { return r->hookKey("tmux:a"); }), agentKey);
    EXPECT_FALSE(rig.text());
    EXPECT_FALSE(rig.text("tmux:zz"));

    rig.piece("m", 0, "Hel");
    auto task = rig.spawn([r = rig.registry, o = rig.outbox, c = rig.clock]() {
        return SubscriptionStreams::streamingText("tmux:a", r, o, 250ms, c);
    });
    ASSERT_TRUE(eventually([&] { return rig.outbox->waitingFrames() == 1; }));
    auto frames = rig.frames();
    EXPECT_EQ(std::get<serverframe::streamingText>(frames.at(0))._0,
              StreamingText("tmux:a", "Hel", StreamingText::Source::hook, false, false, at(1)));

    // The same value again: nothing.
    rig.advanceWhenSleeping(250ms);
    ASSERT_TRUE(eventually([&] { return rig.asleep(); }));
    EXPECT_TRUE(rig.frames().empty());

    rig.piece("m", 1, "lo\n", true);
    rig.advanceWhenSleeping(250ms);
    ASSERT_TRUE(eventually([&] { return rig.outbox->waitingFrames() == 1; }));
    frames = rig.frames();
    EXPECT_EQ(std::get<serverframe::streamingText>(frames.at(0))._0,
              StreamingText("tmux:a", "Hello", StreamingText::Source::hook, true, false, at(1)));

    // The session's agent ended: one empty, complete text, then nothing.
    rig.clear();
    rig.advanceWhenSleeping(250ms);
    ASSERT_TRUE(eventually([&] { return rig.outbox->waitingFrames() == 1; }));
    frames = rig.frames();
    EXPECT_EQ(std::get<serverframe::streamingText>(frames.at(0))._0,
              StreamingText("tmux:a", "", StreamingText::Source::hook, true, false, rig.registry->currentDate()));
    rig.advanceWhenSleeping(250ms);
    ASSERT_TRUE(eventually([&] { return rig.asleep(); }));
    EXPECT_TRUE(rig.frames().empty());

    task->cancel();
    ASSERT_TRUE(eventually([&] { return task->isFinished(); }));
}

TEST(StreamingTextStream, ARegistryHidesRepliesPastTenMinutes) {
    StreamingRig rig;
    rig.piece("m", 0, "old");
    rig.setClock(602);
    EXPECT_FALSE(rig.text());
    rig.setClock(601);
    ASSERT_TRUE(rig.text());
    EXPECT_EQ(rig.text()->text, "old");
}

}  // namespace
}  // namespace nuvik::host
