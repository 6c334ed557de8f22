#pragma once
// A registry with one scriptable source whose transcript and screen reads
// the test answers, a clock the test moves, and an outbox whose frames the
// test reads back.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Connection/ConnectionTask.hpp"
#include "Connection/Outbox.hpp"
#include "KeepAwake/KeepAwakeFakes.hpp"
#include "Registry/RegistryRig.hpp"
#include "Streams/ScreenFollowingSource.hpp"

namespace nuvik::host::testing {

using Entries = std::vector<TranscriptEntry>;

inline TranscriptEntry entry(std::string id, std::string text = "text",
                             TranscriptEntry::Role role = TranscriptEntry::Role::assistant) {
    return TranscriptEntry::make(std::move(id), role, std::move(text));
}

inline Entries entries(int count, const std::string& prefix = "e", std::size_t textBytes = 4) {
    Entries list;
    for (int i = 0; i < count; ++i) list.push_back(entry(prefix + std::to_string(i), std::string(textBytes, 'x')));
    return list;
}

// A source whose transcript and screen answers the test sets, optionally
// holding reads at a gate.
class ScriptedSource : public TestSource {
public:
    using Transcript = std::function<SourceResult<Entries>(int limit, const TranscriptReading& reading)>;

    using TestSource::TestSource;

    void answerTranscript(Transcript answer) {
        std::lock_guard lock(mutex_);
        transcript_ = std::move(answer);
    }
    void answerTranscript(SourceResult<Entries> answer) {
        answerTranscript([answer](int, const TranscriptReading&) { return answer; });
    }
    // The next transcript reads wait here until it opens.
    void holdTranscripts(std::shared_ptr<AsyncGate> gate) {
        std::lock_guard lock(mutex_);
        gate_ = std::move(gate);
    }
    int transcriptReads() const { return transcriptReads_; }
    std::vector<std::optional<std::int64_t>> tailBytes() const {
        std::lock_guard lock(mutex_);
        return tails_;
    }
    int startedReads() const { return started_; }

    void answerScreen(SourceResult<std::optional<ScreenSnapshot>> answer) {
        std::lock_guard lock(mutex_);
        screen_ = std::move(answer);
    }
    int screenReads() const { return screenReads_; }

    boost::asio::awaitable<SourceResult<Entries>> transcript(std::string sessionID, int limit) override {
        auto reading = transcript(std::move(sessionID), limit, TranscriptReading{});
        auto result = co_await std::move(reading);
        co_return result;
    }
    boost::asio::awaitable<SourceResult<Entries>> transcript(std::string, int limit,
                                                             TranscriptReading reading) override {
        ++started_;
        std::shared_ptr<AsyncGate> gate;
        {
            std::lock_guard lock(mutex_);
            gate = gate_;
            tails_.push_back(reading.tailBytes);
        }
        if (gate) {
            auto waiting = gate->wait();
            co_await std::move(waiting);
        }
        ++transcriptReads_;
        std::lock_guard lock(mutex_);
        if (!transcript_) co_return Entries{};
        co_return transcript_(limit, reading);
    }
    boost::asio::awaitable<SourceResult<std::optional<ScreenSnapshot>>> screen(std::string) override {
        ++screenReads_;
        std::lock_guard lock(mutex_);
        co_return screen_;
    }

private:
    mutable std::mutex mutex_;
    Transcript transcript_;
    std::shared_ptr<AsyncGate> gate_;
    std::vector<std::optional<std::int64_t>> tails_;
    SourceResult<std::optional<ScreenSnapshot>> screen_ = std::optional<ScreenSnapshot>{};
    std::atomic<int> transcriptReads_{0}, started_{0}, screenReads_{0};
};

struct StreamRig : RegistryRig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Outbox> outbox = Outbox::make(OutboxBudget{});
    std::shared_ptr<ScriptedSource> source;

    explicit StreamRig(std::vector<SessionSummary> rows = {}, std::shared_ptr<ScriptedSource> own = nullptr) {
        source = own ? own : std::make_shared<ScriptedSource>("tmux", std::move(rows));
        pool.run([r = registry, s = source]() { return r->register_(s); });
        refreshAll();
    }

    // The frames waiting in the outbox, decoded, in order.
    std::vector<ServerFrame> frames() {
        std::vector<ServerFrame> out;
        while (outbox->waitingFrames() > 0) {
            auto text = pool.run([o = outbox]() { return o->next(); });
            if (!text) break;
            auto frame = WireCoding::decoder().decode<ServerFrame>(*text);
            EXPECT_TRUE(frame) << *text;
            if (frame) out.push_back(std::move(*frame));
        }
        return out;
    }

    std::shared_ptr<ConnectionTask> spawn(ConnectionTask::Body body) {
        return ConnectionTask::spawn(boost::asio::make_strand(pool.executor()), std::move(body));
    }
    // Sleepers whose deadline has not come, with none still waking.
    bool asleep(std::size_t sleepers = 1) const {
        return clock->waking() == 0 && clock->sleeping() == sleepers;
    }
    // Moves the clock on once the task sleeps.
    void advanceWhenSleeping(DurationClock::Duration by, std::size_t sleepers = 1) {
        EXPECT_TRUE(eventually([&] { return asleep(sleepers); }));
        clock->advance(by);
    }
};

inline SessionSummary readableRow(std::string rawID, std::string agent = "claude") {
    auto row = sourceRow(std::move(rawID), at(0), SessionState::idle(),
                         SessionCapabilities::readTranscript | SessionCapabilities::readScreen);
    row.agent = std::move(agent);
    return row;
}

inline std::string caseName(const ServerFrame& frame) { return std::string(frame.caseName()); }

}  // namespace nuvik::host::testing
