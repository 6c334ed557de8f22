#pragma once
// Claude Code's own files read into the records clients see: transcript
// pages, queued and pasted-image messages, turn ends, task notifications,
// titles and the model. Pure functions: they never throw, never log, and
// skip whatever they cannot read.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Transcripts/TranscriptToolResults.hpp"
#include "nuvik/WireCoding.hpp"
#include "nuvik/model/SessionModel.hpp"
#include "nuvik/transcript/Subagent.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"

namespace nuvik::host::ClaudeParsers {

// Caps of texts taken from transcripts, in characters.
inline constexpr std::int64_t maxMessageCharacters = 16'384;
inline constexpr std::int64_t maxToolSummaryCharacters = 500;
inline constexpr std::int64_t maxToolNameCharacters = 100;
inline constexpr std::size_t maxToolFilePathBytes = 1'024;
inline constexpr std::size_t maxNotificationCharacters = 8'192;

// An id for an entry whose record carries none, asked for only when needed.
using FallbackID = std::function<std::string()>;

// --- Shared text rules ---

// The whitespace-separated words of `text` joined by single spaces (Unicode
// white space, line breaks included); whitespace alone gives "".
std::string collapsedWords(std::string_view text);

// "jsonl-<offset>-<base64 SHA-256 of the line>": stable for the same line at
// the same place of a growing file.
std::string lineID(std::uint64_t offset, std::string_view lineBytes);

// The form of a message text the transcript shows: pasted-content tags gone,
// trimmed, cut to 16,384 characters; nothing when empty or when it starts
// with "<" (agent-internal markup).
std::optional<std::string> visibleText(const std::optional<std::string>& text);

// The one-line summary of a tool call's "input" (its command, path, pattern,
// ...), cut to 500 characters; "" when it names none.
std::string toolSummary(const Json& input);

// --- Transcript pages ---

// The last `limit` entries of a window of a transcript. `startingAt` is the
// file offset of the first byte; `includesStart` absent means "starts the
// file exactly when startingAt is 0". Images of pasted messages and tool
// results go through `capture` when given.
std::vector<TranscriptEntry> transcript(std::string_view bytes, int limit, bool includeSidechain,
                                        std::uint64_t startingAt, std::optional<bool> includesStart,
                                        const TranscriptImageCapture& capture = {});

// The entries of one record. "queue-operation" and "system" records give
// none here: only a page read follows them. Without `fallbackID` a record
// lacking an id gets a random UUID.
std::vector<TranscriptEntry> transcriptEntries(const Json& record, bool includeSidechain, const Results& results,
                                               const FallbackID& fallbackID = {},
                                               const TranscriptImageCapture& capture = {});

// The entries of a message's block array.
std::vector<TranscriptEntry> blockEntries(const Json& blocks, const std::string& uuid, TranscriptEntry::Role role,
                                          std::optional<Date> timestamp, const Results& results);

// The entry of a "queued_command" attachment record (a queued or peer
// message); sidechain flags are the caller's business.
std::optional<TranscriptEntry> queuedEntry(const Json& record, const FallbackID& fallbackID = {});

// A delivered queued message shown once, at its queued place, under the
// queued entry's id, as an ordinary user message.
std::vector<TranscriptEntry> droppingDeliveredQueued(std::vector<TranscriptEntry> entries);

// A user message with pasted images as one entry per image group; nothing
// when the message is not such a message.
std::optional<std::vector<TranscriptEntry>> photoMessages(const Json& blocks,
                                                          const std::optional<std::vector<std::int64_t>>& pasteIDs,
                                                          const std::string& id, std::optional<Date> timestamp,
                                                          std::optional<TranscriptEntry::Kind> kind,
                                                          const TranscriptImageCapture& capture = {});

// --- Turn ends ---

struct TurnEnd {
    Date at;
    // A background task started in the ended turn has not reported its end.
    bool backgroundShell = false;
    bool operator==(const TurnEnd&) const = default;
};

// When the last turn of the tail ended; nothing while a turn is under way.
std::optional<TurnEnd> latestTurnEnd(std::string_view bytes);

// --- Task notifications ---

// The text of a record that may carry a task notification (a user message's
// text, or a task-notification attachment's prompt), at most 8,192 characters.
std::optional<std::string> notificationText(const Json& record);

// Subagent id to its final state, from the notifications of the bytes; the
// last notification of a subagent wins.
std::map<std::string, SubagentSummary::Status> subagentEnds(std::string_view bytes);

SubagentSummary::Status endStatus(std::string_view word);

// "a" and 8 to 40 lower-case hexadecimal digits: safe inside a file name.
bool isAgentID(std::string_view text);

// --- Titles and model ---

struct Titles {
    std::optional<std::string> customTitle;
    std::optional<std::string> aiTitle;
    std::optional<std::string> firstPrompt;
    std::optional<std::string> lastAssistant;
    bool operator==(const Titles&) const = default;
};

Titles titles(std::string_view bytes);

struct ModelRecord {
    SessionModel model;
    // Byte range of the record's line within the given bytes, line feed excluded.
    std::pair<std::uint64_t, std::uint64_t> bytes;
    bool operator==(const ModelRecord&) const = default;
};

// The newest main-conversation assistant record that names a valid model.
std::optional<ModelRecord> modelRecord(std::string_view bytes);

// --- Project folders ---

// The project folder of a working directory: every character that is not an
// ASCII letter or digit becomes one "-".
std::string projectSlug(std::string_view cwd);

// 1 to 64 ASCII letters, digits and "-".
bool isSessionID(std::string_view text);

}  // namespace nuvik::host::ClaudeParsers
