#pragma once
// An agent's permission request as its hook posts it (Claude Code and Codex
// send the same shape): the texts a person reads before answering, the
// evidence offered when those texts are not the whole request, and the exact
// reply body that carries the answer back to the agent.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Agents/AgentKind.hpp"
#include "Hooks/HookParseError.hpp"
#include "Hooks/JSONValue.hpp"
#include "Permissions/PermissionHook.hpp"
#include "nuvik/permission/PermissionRequest.hpp"

namespace nuvik::host {

struct ClaudePermissionHook {
    static constexpr std::size_t maximumBodyBytes = 2'097'152;
    static constexpr std::size_t maxSessionIDCharacters = 256;
    static constexpr std::size_t maxCwdCharacters = 4'096;
    static constexpr std::size_t maxToolNameCharacters = 128;
    static constexpr std::size_t maxPermissionModeCharacters = 64;
    static constexpr std::size_t maxAnswerBytes = 32'768;
    static constexpr std::int64_t maxDenyMessageCharacters = 2'000;
    static constexpr std::int64_t maxSummaryCharacters = 200;
    static constexpr std::int64_t maxDetailCharacters = 16'384;
    static constexpr std::int64_t maxChoiceCharacters = 200;
    static constexpr std::size_t maxChoices = 10;
    static constexpr std::string_view questionTool = "AskUserQuestion";
    static constexpr std::string_view defaultDenyMessage = "The user denied this from Nuvik.";
    static constexpr std::string_view answerTooLong = "Answer exceeds the message length limit.";

    // The one question of the agent's question tool, as a client shows it.
    struct Question {
        std::string text;
        std::vector<std::string> choices;
        std::string detail;
        PermissionRequest::Question content;
        // Nothing in the input that the card cannot show.
        bool complete = true;
        bool operator==(const Question&) const = default;
    };

    std::string sessionID;
    std::optional<std::string> cwd;
    std::string toolName;
    // False when the agent's tool name was longer and was cut.
    bool toolNameComplete = true;
    JSONValue toolInput;
    std::optional<std::string> permissionMode;

    // Cuts the tool name to 128 characters; the rest is kept as given.
    static ClaudePermissionHook make(std::string sessionID, std::optional<std::string> cwd, std::string toolName,
                                     JSONValue toolInput, std::optional<std::string> permissionMode);
    static std::expected<ClaudePermissionHook, HookParseError> parse(std::string_view body);

    // The reply the waiting hook prints for the agent.
    std::expected<std::string, HookReplyError> responseBody(const PermissionDecision& decision,
                                                            AgentKind agent) const;

    // What clients see: summary, detail, choices, and whether that is all.
    PermissionRequest permissionRequest(std::string id, Date askedAt) const;
    std::optional<Question> singleQuestion() const;
    // (summary, detail)
    std::pair<std::string, std::string> describe() const;

    // The held form: a fresh "hook-" id, a bounded preview and, when the
    // preview is not the whole request, the evidence to read page by page.
    // `payload` is the raw body as the agent sent it.
    HookApproval approval(AgentKind agent, const std::optional<std::string>& payload, Date now) const;

    // The record as the permission broker holds it.
    class Held;
    static std::shared_ptr<const PermissionHook> held(ClaudePermissionHook hook);

    bool operator==(const ClaudePermissionHook&) const = default;

private:
    std::pair<std::string, std::string> describeEdits() const;
    bool usesFormattedFields() const;
};

namespace PermissionText {
// The text up to its first line feed, after leading line feeds; a line feed
// right after a carriage return does not end the line.
std::string firstLine(std::string_view text);
// The last non-empty piece between slashes; the path itself without one.
std::string lastPathComponent(std::string_view path);
}  // namespace PermissionText

}  // namespace nuvik::host
