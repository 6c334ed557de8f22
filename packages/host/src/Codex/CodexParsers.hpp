#pragma once
// Readers of Codex's own files: rollouts (one JSON record per line, the first
// naming the thread), the session index of thread names, and the turn events
// a rollout's tail holds. Bytes in, values out; nothing here throws, logs or
// keeps state, and a line of an unexpected shape contributes nothing.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nuvik/WireCoding.hpp"
#include "nuvik/model/SessionModel.hpp"
#include "nuvik/transcript/Subagent.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"

namespace nuvik::host::CodexParsers {

// Characters kept of the texts taken from rollouts.
inline constexpr std::int64_t maxToolNameCharacters = 100;
inline constexpr std::int64_t maxToolSummaryCharacters = 500;
inline constexpr std::int64_t maxNicknameCharacters = 64;
inline constexpr std::int64_t maxAgentPathCharacters = 200;
inline constexpr std::size_t maxParentThreadIDCharacters = 64;

// ---- transcript

// The last `limit` entries (none for a limit below 1) of the messages and
// tool calls in `bytes`, which start at byte `startingAt` of the file. An
// item without an id of its own is named by its line's offset and digest, so
// the same line read again from a growing file keeps its id.
std::vector<TranscriptEntry> transcript(std::string_view bytes, int limit, std::uint64_t startingAt);

// The one-line summary of a tool call item: its shell command, its free-form
// input, or the first telling key of its JSON arguments; empty when none.
std::string toolSummary(const Json& item);

// Whitespace runs (line breaks and the other Unicode white space too) made
// single spaces, ends dropped; then cut to `limit` characters with an
// ellipsis. A text of white space only gives the empty text.
std::string oneLine(std::string_view text, std::int64_t limit);

// ---- turn status

struct TurnStatus {
    // true: a turn runs; false: the last turn ended; absent: no evidence.
    std::optional<bool> inTurn;
    std::optional<Date> lastEventAt;
    // The event that ended the last turn.
    std::optional<std::string> lastEnd;
    bool stoppedOnError = false;

    bool operator==(const TurnStatus&) const = default;
};

// The state of the last turn told by a rollout's tail.
TurnStatus turnStatus(std::string_view bytes);

// ---- rollouts and the session index

struct SessionMeta {
    std::string id;
    std::string cwd;
    std::optional<Date> startedAt;
    // Present for a subagent's rollout.
    std::optional<std::string> parentThreadID;
    std::optional<std::string> nickname;
    std::optional<std::string> agentPath;

    bool operator==(const SessionMeta&) const = default;
};

// A rollout's first line (without its line feed).
std::optional<SessionMeta> sessionMeta(std::string_view line);

// The lower-case thread id right before ".jsonl" at the end of a rollout's
// name or path; upper-case digits do not count.
std::optional<std::string> threadID(std::string_view rolloutName);

// Whether `id` has the shape of a thread id (36 of [0-9a-f-]), checked before
// a lookup touches the file system.
bool isThreadIDShape(std::string_view id);

// Thread id to name from the session index's lines; a later line for an id
// wins, and an empty name is no name.
std::map<std::string, std::string> index(std::string_view bytes);

// ---- model

// The model of the newest "turn_context" or "session_meta" record that names
// a usable one, with its effort and the record's time.
std::optional<SessionModel> sessionModel(std::string_view bytes);

// ---- subagents

// "nickname · last piece of the agent path", either alone, or "Subagent".
std::string subagentTitle(const std::optional<std::string>& nickname, const std::optional<std::string>& agentPath);

SubagentSummary::Status subagentStatus(const TurnStatus& status);

}  // namespace nuvik::host::CodexParsers
