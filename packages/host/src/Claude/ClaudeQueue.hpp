#pragma once
// The messages a person queued while Claude Code was busy, followed through
// the queue-operation records of one page read.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "nuvik/WireCoding.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"

namespace nuvik::host {

class ClaudeQueue {
public:
    // `partialHistory`: the page does not start the file, so the queue may
    // hold messages it cannot see.
    explicit ClaudeQueue(bool partialHistory) : partialHistory_(partialHistory) {}

    // Follows one "queue-operation" record; an enqueue gives its queued entry.
    std::optional<TranscriptEntry> apply(const Json& record);

    // Ids of queued entries the page must drop: taken or withdrawn.
    const std::set<std::string>& removedIDs() const { return removedIDs_; }
    bool partialHistory() const { return partialHistory_; }

    // Only entries still waiting in the queue ("queue:" ids) stay `queued`;
    // delivered attachments become ordinary messages.
    static std::vector<TranscriptEntry> settled(std::vector<TranscriptEntry> entries);

private:
    struct Item {
        std::string id;
        std::array<std::uint8_t, 32> digest;
    };

    void withdrawAll();

    std::deque<Item> waitingItems_;
    std::map<std::string, std::int64_t> keyCounts_;
    std::set<std::string> removedIDs_;
    bool partialHistory_;
};

}  // namespace nuvik::host
