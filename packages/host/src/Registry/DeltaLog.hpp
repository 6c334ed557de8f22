#pragma once
// The bounded ring of the last sequenced session frames, so a client that
// reconnects gets only what it missed.
#include <cstdint>
#include <optional>
#include <vector>

#include "nuvik/frames/ServerFrame.hpp"

namespace nuvik::host {

class DeltaLog {
public:
    // A capacity below 1 holds one frame.
    DeltaLog(std::int64_t capacity, std::uint64_t startSeq);

    std::int64_t capacity() const { return capacity_; }
    std::uint64_t currentSeq() const { return currentSeq_; }
    std::size_t count() const { return frames_.size(); }
    // Raises the current sequence number by one and returns it.
    std::uint64_t nextSeq() { return ++currentSeq_; }
    // Keeps the frame, dropping the oldest once full; the sequence number stays.
    void append(ServerFrame frame);
    // The frames after `seq`, oldest first; none when the log cannot tell
    // (ahead of the current number, or older than the oldest frame held).
    std::optional<std::vector<ServerFrame>> frames(std::uint64_t after) const;

private:
    std::int64_t capacity_;
    std::uint64_t currentSeq_;
    std::vector<ServerFrame> frames_;
    std::size_t head_ = 0;
};

}  // namespace nuvik::host
