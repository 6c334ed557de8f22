#include "Transcripts/TranscriptTurnEnd.hpp"

#include "Files/ISODate.hpp"
#include "Transcripts/TranscriptFields.hpp"

namespace nuvik::host {

using TranscriptFields::field;
using TranscriptFields::isText;
using TranscriptFields::text;

void recordTurnEnd(TranscriptEntry& entry, const Json& timestamp, const Json& milliseconds) {
    if (const auto ended = ISODate::parse(timestamp); ended && (!entry.timestamp || *ended >= *entry.timestamp))
        entry.timestamp = ended;
    if (const auto duration = TranscriptFields::wholeNumber(milliseconds); duration && *duration >= 0)
        entry.turnDurationMs = duration;
}

namespace CodexParsers {

void TranscriptTurn::handle(const Json& payload, const Json& timestamp, std::vector<TranscriptEntry>& entries) {
    const auto* type = text(field(payload, "type"));
    if (!type) return;
    const auto* payloadTurnID = text(field(payload, "turn_id"));

    if (*type == "task_started" || *type == "turn_started") {
        turnStart = entries.size();
        turnID = payloadTurnID ? std::optional<std::string>(*payloadTurnID) : std::nullopt;
        return;
    }
    if (*type != "task_complete" && *type != "turn_complete" && *type != "turn_aborted") return;

    // A late completion of an earlier turn must not close the one under way.
    if (turnID && payloadTurnID && *turnID != *payloadTurnID) return;
    if (*type != "turn_aborted" && !entries.empty() && turnStart < entries.size() &&
        entries.back().role == TranscriptEntry::Role::assistant)
        recordTurnEnd(entries.back(), timestamp, field(payload, "duration_ms"));
    turnStart = entries.size();
    turnID.reset();
}

}  // namespace CodexParsers

}  // namespace nuvik::host
