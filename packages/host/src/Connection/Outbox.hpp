#pragma once
// The send queue of one client connection: many producers queue frames, the
// connection's writer takes their texts in order. Each frame is encoded once;
// frames that supersede a waiting one of the same kind replace it; a budget of
// waiting bytes and frames bounds what a slow client can cost, and exceeding
// it ends the outbox.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Config/HostConfig.hpp"
#include "nuvik/frames/ServerFrame.hpp"

namespace nuvik::host {

class Outbox : public std::enable_shared_from_this<Outbox> {
public:
    using Budget = OutboxBudget;

    enum class Ending { finished, overflow, stalled };
    static std::string_view name(Ending ending);

    struct Coalescing {
        std::string key;
        bool supersedes = false;
        bool operator==(const Coalescing&) const = default;
    };
    // The key under which a frame replaces waiting frames of its kind; none
    // for frames that are never superseded (sequenced frames, replies).
    static std::optional<Coalescing> coalescing(const ServerFrame& frame);
    // The frame's wire text (with compact pull-request badges); none when it
    // cannot be encoded.
    static std::optional<std::string> encode(const ServerFrame& frame);

    static std::shared_ptr<Outbox> make(Budget budget);
    explicit Outbox(Budget budget);

    const Budget& budget() const { return budget_; }

    // Never suspends; callable from any thread. A frame that cannot be encoded
    // or arrives after the ending is dropped.
    void yield(const ServerFrame& frame, bool coalesce = true);
    // The next waiting text; suspends while none waits. None once the outbox
    // ended and nothing waits (at once after overflow or stalled), or when the
    // calling task is cancelled. One reader at a time.
    boost::asio::awaitable<std::optional<std::string>> next();
    // The first call fixes the ending; overflow and stalled drop what waits.
    void end(Ending ending);
    // Returns once the outbox has ended; cancellation does not cut it short.
    boost::asio::awaitable<Ending> ended();

    std::optional<Ending> ending() const;
    std::int64_t waitingFrames() const;
    std::int64_t waitingBytes() const;
    // Whether a reader is suspended in next().
    bool hasReader() const;

private:
    struct Entry {
        std::string text;
        std::int64_t bytes = 0;
        std::optional<std::string> key;
    };
    using ReaderResume = std::move_only_function<void(std::optional<std::string>)>;
    using EndResume = std::move_only_function<void(Ending)>;
    // Continuations taken under the lock, resumed after releasing it.
    struct Taken {
        std::optional<ReaderResume> reader;
        std::vector<EndResume> endWaiters;
    };

    void removePending(const std::string& key);
    std::optional<Entry> popFirst();
    Taken endLocked(Ending ending);
    static void resume(Taken taken, Ending ending);
    void cancelReader(std::uint64_t generation);

    Budget budget_;
    mutable std::mutex mutex_;
    // Everything below is guarded by mutex_.
    std::vector<Entry> queue_;
    std::size_t head_ = 0;
    std::int64_t bytes_ = 0;
    std::optional<Ending> ending_;
    std::optional<ReaderResume> reader_;
    std::uint64_t readerGeneration_ = 0;
    std::vector<EndResume> endWaiters_;
};

}  // namespace nuvik::host
