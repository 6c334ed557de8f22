#pragma once
// Readers of the Gemini command line's (`agy`) own records: its command line,
// its conversation index and last-conversation map, and the step lines of a
// conversation's transcript. Pure functions: bytes or values in, values out;
// input of an unexpected shape contributes nothing.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Transcripts/TailActivity.hpp"
#include "nuvik/WireCoding.hpp"
#include "nuvik/model/SessionModel.hpp"
#include "nuvik/session/SessionState.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"

namespace nuvik::host {

namespace GeminiParsers {

// Lines of the agent's JSON-lines files longer than this are skipped.
inline constexpr std::size_t maxLineBytes = 2'097'152;

struct CommandFlags {
    bool isInteractive = false;
    // Lower-case UUID of the conversation it resumes.
    std::optional<std::string> resumedConversationID;
    std::optional<std::string> model;
    std::optional<std::string> effort;
    bool operator==(const CommandFlags&) const = default;
};

// Not interactive (and no flags) for anything but an interactive `agy` run.
CommandFlags commandFlags(std::string_view commandLine);
bool isInteractive(std::string_view commandLine);

// One conversation of the agent's index.
struct ConversationMeta {
    std::string id;  // lower-case UUID
    std::optional<std::string> title;
    std::optional<std::string> preview;
    std::optional<Date> updatedAt;
    std::vector<std::string> workspacePaths;  // absolute, without a trailing "/"
    bool isInternal = false;
    bool operator==(const ConversationMeta&) const = default;
};

// The turn state a transcript's step lines tell.
struct TurnStatus {
    SessionState state = SessionState::unknown();
    std::optional<Date> lastEventAt;
    bool operator==(const TurnStatus&) const = default;
};

// "cache/conversation_metadata.json": conversation id to its record.
std::map<std::string, ConversationMeta> metadata(std::string_view bytes);
// "cache/last_conversations.json": workspace path to the conversation last used there.
std::map<std::string, std::string> lastConversations(std::string_view bytes);
// The path without trailing "/" ("/" itself stays).
std::string normalizePath(std::string_view path);
// ISO 8601, retried with a fraction of four or more digits cut to three.
std::optional<Date> parseDate(const Json& value);

void applyStatusLine(const Json& line, TurnStatus& status);
TurnStatus turnStatus(std::string_view bytes);

// The model of the newest planner step; else the command line's, when valid.
std::optional<SessionModel> sessionModel(std::string_view bytes, const std::optional<std::string>& fallbackModel,
                                         const std::optional<std::string>& fallbackEffort);
// "gemini-3-pro-high" is the model "gemini-3-pro" at the effort "high".
std::pair<std::string, std::optional<std::string>> splitModelSlug(std::string_view slug);

// The last `limit` entries of the buffer's steps, in file order. Ids derive
// only from step numbers, so the same lines always give the same ids.
std::vector<TranscriptEntry> transcript(std::string_view bytes, int limit);
TailActivity tailActivity(std::string_view bytes);
// A tool step's result; `fallbackTimestamp` is its step's time.
ToolResult toolResult(const Json& step, std::optional<Date> fallbackTimestamp);

struct GenericOutput {
    std::optional<Date> completedAt;
    std::optional<std::string> output;
    bool operator==(const GenericOutput&) const = default;
};
GenericOutput cleanGenericOutput(const std::optional<std::string>& content);
std::optional<std::string> cleanUserText(const std::optional<std::string>& text);
std::string unwrapUserRequest(std::string_view text);
std::string stripTrailingContextBlocks(std::string_view text, bool anyTag);
std::optional<std::string> cleanText(const std::optional<std::string>& text);
// `args`: the call's argument object, or null when it has none.
std::string toolSummary(std::string_view name, const Json& args);
std::optional<std::vector<std::string>> toolFilePaths(std::string_view name, const Json& args);

}  // namespace GeminiParsers

}  // namespace nuvik::host
