#pragma once
// One lifecycle event an agent's hook reported (Claude Code and Codex send
// the same shape), with what it implies for its session: the state, the
// activity line, the held permissions it makes obsolete.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Hooks/HookParseError.hpp"
#include "Hooks/JSONValue.hpp"
#include "Permissions/PermissionHook.hpp"
#include "Registry/HookSignal.hpp"
#include "Streams/StreamingReplyStore.hpp"
#include "nuvik/session/SessionState.hpp"

namespace nuvik::host {

namespace hookevent {
struct notification {
    std::optional<std::string> type;
    bool operator==(const notification&) const = default;
};
struct messageDisplay {
    MessageDisplayBatch batch;
    bool operator==(const messageDisplay&) const = default;
};
#define NUVIK_HOOK_EVENT_CASE(name) \
    struct name {                   \
        bool operator==(const name&) const = default; \
    }
NUVIK_HOOK_EVENT_CASE(stop);
NUVIK_HOOK_EVENT_CASE(stopFailure);
NUVIK_HOOK_EVENT_CASE(postToolUse);
NUVIK_HOOK_EVENT_CASE(preToolUse);
NUVIK_HOOK_EVENT_CASE(permissionDenied);
NUVIK_HOOK_EVENT_CASE(sessionStart);
NUVIK_HOOK_EVENT_CASE(sessionEnd);
NUVIK_HOOK_EVENT_CASE(userPromptSubmit);
#undef NUVIK_HOOK_EVENT_CASE
// An event name the host does not know, cut to 64 characters.
struct other {
    std::string name;
    bool operator==(const other&) const = default;
};
}  // namespace hookevent

struct ClaudeHookEvent {
    using Kind = std::variant<hookevent::notification, hookevent::messageDisplay, hookevent::stop,
                              hookevent::stopFailure, hookevent::postToolUse, hookevent::preToolUse,
                              hookevent::permissionDenied, hookevent::sessionStart, hookevent::sessionEnd,
                              hookevent::userPromptSubmit, hookevent::other>;
    using Clears = HookClears;

    static constexpr std::size_t maximumBodyBytes = 2'097'152;
    static constexpr std::size_t maxSessionIDCharacters = 256;
    static constexpr std::size_t maxCwdCharacters = 4'096;
    static constexpr std::size_t maxToolNameCharacters = 128;
    static constexpr std::size_t maxNameCharacters = 64;
    static constexpr std::size_t maxDeltaCharacters = 8'192;
    static constexpr std::size_t maxSummaryCharacters = 240;

    std::string sessionID;
    std::optional<std::string> cwd;
    // False for the events of subagents and child threads.
    bool root = true;
    Kind kind = hookevent::other{};
    std::optional<std::string> sessionStartModel;
    std::optional<std::string> toolName;
    std::optional<std::string> toolSummary;

    static ClaudeHookEvent make(std::string sessionID, std::optional<std::string> cwd, Kind kind,
                                std::optional<std::string> toolName, std::optional<std::string> toolSummary);
    static std::expected<ClaudeHookEvent, HookParseError> parse(std::string_view body);

    // None when the event says nothing about the session's state.
    std::optional<SessionState> state() const;
    HookActivity activity() const;
    Clears clears() const;
    // The agent waits at its input prompt: a main session stopped, or said so.
    bool atInputPrompt() const;

    // The first non-empty line of the first telling member of a tool input.
    static std::string summary(const JSONValue& input);

    bool operator==(const ClaudeHookEvent&) const = default;
};

}  // namespace nuvik::host
