#include "Registry/DeltaLog.hpp"

namespace nuvik::host {

DeltaLog::DeltaLog(std::int64_t capacity, std::uint64_t startSeq)
    : capacity_(capacity < 1 ? 1 : capacity), currentSeq_(startSeq) {}

void DeltaLog::append(ServerFrame frame) {
    if (frames_.size() < static_cast<std::size_t>(capacity_)) {
        frames_.push_back(std::move(frame));
        return;
    }
    frames_[head_] = std::move(frame);
    head_ = (head_ + 1) % frames_.size();
}

std::optional<std::vector<ServerFrame>> DeltaLog::frames(std::uint64_t after) const {
    if (after > currentSeq_) return std::nullopt;
    // Compared without subtracting below zero.
    if (currentSeq_ - after > frames_.size()) return std::nullopt;
    const std::size_t missed = static_cast<std::size_t>(currentSeq_ - after);
    std::vector<ServerFrame> out;
    out.reserve(missed);
    const std::size_t count = frames_.size();
    for (std::size_t i = count - missed; i < count; ++i) out.push_back(frames_[(head_ + i) % count]);
    return out;
}

}  // namespace nuvik::host
