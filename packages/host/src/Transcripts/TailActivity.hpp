#pragma once
// When an agent last did something and what, read from the end of its
// transcript: the activity time and line of a session or subagent row.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nuvik/WireCoding.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"

namespace nuvik::host {

struct TailActivity {
    std::optional<Date> lastActivityAt;       // of the newest record with a readable time
    std::optional<std::string> activityLine;  // at most 120 characters

    bool operator==(const TailActivity&) const = default;
};

namespace ClaudeParsers {

// The transcript entries of one Claude Code record (with no known tool
// results), as the Claude adapter's transcript parser reads them. The adapter
// that owns that parser hands it in with the tail it has read.
using RecordEntries = std::function<std::vector<TranscriptEntry>(const Json& record, bool includeSidechain)>;

// `tail`: the last bytes of a transcript, read newest line first. Only user
// and assistant records count, never meta records or task notifications, and
// sidechain (subagent) records only when `includeSidechain` is set. Lines that
// do not parse, including a torn first or last line, are skipped.
TailActivity tailActivity(std::string_view tail, bool includeSidechain, const RecordEntries& entries);

}  // namespace ClaudeParsers

namespace CodexParsers {

// The Codex adapter's rollout parser: the last `limit` entries of the bytes,
// which start at `startingAt` in the file.
using TranscriptParse =
    std::function<std::vector<TranscriptEntry>(std::string_view bytes, int limit, std::uint64_t startingAt)>;

// `tail`: the last bytes of a Codex rollout. The time is that of the newest
// record of any type that carries one; the line describes the newest entry.
TailActivity tailActivity(std::string_view tail, const TranscriptParse& transcript);

}  // namespace CodexParsers

}  // namespace nuvik::host
