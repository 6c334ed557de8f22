#pragma once
// The end of an agent's turn, stamped on the turn's last assistant entry: when
// the turn ended and how long it took.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "nuvik/WireCoding.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"

namespace nuvik::host {

// `timestamp` (ISO 8601 text) moves the entry's time only forward, or sets a
// missing one; `milliseconds` becomes the turn's duration when it is a whole
// number of 0 or more. Values of any other shape change nothing.
void recordTurnEnd(TranscriptEntry& entry, const Json& timestamp, const Json& milliseconds);

namespace CodexParsers {

// Follows Codex turns through a rollout's event messages while its entries
// are built.
struct TranscriptTurn {
    std::size_t turnStart = 0;          // entries that existed when the turn began
    std::optional<std::string> turnID;  // of the turn under way

    // `payload` is an "event_msg" record's payload, `timestamp` that record's
    // "timestamp" (null when missing). A completion stamps the last entry when
    // the turn added it and it is the assistant's; the entries are never added
    // to or removed.
    void handle(const Json& payload, const Json& timestamp, std::vector<TranscriptEntry>& entries);

    bool operator==(const TranscriptTurn&) const = default;
};

}  // namespace CodexParsers

}  // namespace nuvik::host
