#include "Codex/CodexParsers.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Files/ISODate.hpp"
#include "Files/JSONLines.hpp"
#include "Transcripts/TranscriptFields.hpp"
#include "Transcripts/TranscriptRecord.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::CodexParsers {

using TranscriptFields::field;
using TranscriptFields::isText;
using TranscriptFields::text;

namespace {

bool isHexDigitOrDash(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'; }

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// 8-4-4-4-12 lower-case hexadecimal digits.
bool isLowerUUID(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !isLowerHex(s[i])) return false;
    }
    return true;
}

bool isTurnStart(std::string_view type) {
    return type == "task_started" || type == "turn_started" || type == "user_message";
}

bool isTurnEnd(std::string_view type) {
    return type == "task_complete" || type == "turn_complete" || type == "turn_aborted" || type == "agent_message";
}

// Records that show a turn at work when no start or end is in the bytes.
bool isTurnActivity(const Json& object, const Json& payload, std::string_view payloadType) {
    const auto* type = text(field(object, "type"));
    if (!type) return false;
    if (*type == "response_item") {
        return payloadType == "function_call" || payloadType == "custom_tool_call" ||
               payloadType == "local_shell_call" || payloadType == "function_call_output" ||
               payloadType == "custom_tool_call_output" || payloadType == "reasoning";
    }
    if (*type == "event_msg") return payloadType == "item_completed" && text(field(payload, "turn_id"));
    if (*type == "token_usage_record") return text(field(payload, "turn_id")) != nullptr;
    return false;
}

std::optional<std::string> textOf(const Json& value) {
    if (const auto* s = text(value)) return *s;
    return std::nullopt;
}

}  // namespace

TurnStatus turnStatus(std::string_view bytes) {
    enum class Marker { none, running, ended };
    TurnStatus status;
    Marker marker = Marker::none;
    bool explicitStart = false;
    std::optional<std::string> startedTurn;

    for (const auto& object : JSONLines::objects(bytes, TranscriptRecord::maxLineBytes)) {
        if (object.empty()) continue;
        const Json& payload = field(object, "payload");
        if (!payload.is_object()) continue;
        const auto* payloadTypeText = text(field(payload, "type"));
        const std::string_view payloadType = payloadTypeText ? std::string_view(*payloadTypeText) : std::string_view();
        const bool isEvent = isText(field(object, "type"), "event_msg");
        const auto timestamp = [&] { return ISODate::parse(field(object, "timestamp")); };

        if (isEvent && isTurnStart(payloadType)) {
            status.inTurn = true;
            status.stoppedOnError = false;
            marker = Marker::running;
            if (payloadType != "user_message") {
                startedTurn = textOf(field(payload, "turn_id"));
                explicitStart = true;
            }
            status.lastEventAt = timestamp();
            continue;
        }
        if (isEvent && isTurnEnd(payloadType)) {
            const auto endedTurn = textOf(field(payload, "turn_id"));
            if (payloadType == "agent_message") {
                if (explicitStart || isText(field(payload, "phase"), "commentary")) continue;
                explicitStart = false;
            }
            if (startedTurn && endedTurn && *startedTurn != *endedTurn) continue;
            status.inTurn = false;
            const auto time = timestamp();
            const Json& error = field(payload, "error");
            status.stoppedOnError = payloadType != "agent_message" && endedTurn && !endedTurn->empty() &&
                                    error.is_object() && text(field(error, "message")) && time.has_value();
            explicitStart = false;
            startedTurn.reset();
            marker = Marker::ended;
            status.lastEnd = std::string(payloadType);
            status.lastEventAt = time;
            continue;
        }
        if (marker == Marker::none && isTurnActivity(object, payload, payloadType)) {
            status.inTurn = true;
            marker = Marker::running;
            status.lastEventAt = timestamp();
        }
    }
    return status;
}

std::optional<SessionMeta> sessionMeta(std::string_view line) {
    // One line: a line feed inside would make it two records.
    if (line.find('\n') != std::string_view::npos) return std::nullopt;
    auto objects = JSONLines::objects(line, line.size());
    if (objects.size() != 1) return std::nullopt;
    const Json& object = objects.front();
    if (!isText(field(object, "type"), "session_meta")) return std::nullopt;
    const Json& payload = field(object, "payload");
    if (!payload.is_object()) return std::nullopt;
    const auto* id = text(field(payload, "id"));
    const auto* cwd = text(field(payload, "cwd"));
    if (!id || !cwd) return std::nullopt;

    SessionMeta meta;
    meta.id = *id;
    meta.cwd = *cwd;
    meta.startedAt = ISODate::parse(field(payload, "timestamp"));
    if (const auto* parent = text(field(payload, "parent_thread_id"));
        parent && nuvik::text::graphemeCount(*parent) <= maxParentThreadIDCharacters)
        meta.parentThreadID = *parent;
    if (const auto* nickname = text(field(payload, "agent_nickname")))
        meta.nickname = oneLine(*nickname, maxNicknameCharacters);
    if (const auto* agentPath = text(field(payload, "agent_path")))
        meta.agentPath = oneLine(*agentPath, maxAgentPathCharacters);
    return meta;
}

std::optional<std::string> threadID(std::string_view rolloutName) {
    constexpr std::string_view suffix = ".jsonl";
    if (!rolloutName.ends_with(suffix) || rolloutName.size() < suffix.size() + 36) return std::nullopt;
    const auto id = rolloutName.substr(rolloutName.size() - suffix.size() - 36, 36);
    if (!isLowerUUID(id)) return std::nullopt;
    return std::string(id);
}

bool isThreadIDShape(std::string_view id) {
    return id.size() == 36 && std::all_of(id.begin(), id.end(), isHexDigitOrDash);
}

std::map<std::string, std::string> index(std::string_view bytes) {
    std::map<std::string, std::string> names;
    for (const auto& object : JSONLines::objects(bytes, TranscriptRecord::maxLineBytes)) {
        const auto* id = text(field(object, "id"));
        const auto* name = text(field(object, "thread_name"));
        if (id && name && !name->empty()) names[*id] = *name;
    }
    return names;
}

std::optional<SessionModel> sessionModel(std::string_view bytes) {
    const auto objects = JSONLines::objects(bytes, TranscriptRecord::maxLineBytes);
    for (auto object = objects.rbegin(); object != objects.rend(); ++object) {
        const Json& type = field(*object, "type");
        if (!isText(type, "turn_context") && !isText(type, "session_meta")) continue;
        const Json& payload = field(*object, "payload");
        const auto* model = text(field(payload, "model"));
        if (!model || !ModelChange::validName(*model)) continue;
        SessionModel found;
        found.name = *model;
        // Only Codex's own effort words count; a present "effort" key decides
        // even when it holds null.
        const auto& efforts = ModelChange::efforts("codex");
        const auto recorded = [&](const Json& value) -> std::optional<std::string> {
            const auto* effort = text(value);
            if (!effort || std::find(efforts.begin(), efforts.end(), *effort) == efforts.end()) return std::nullopt;
            return *effort;
        };
        if (payload.is_object() && payload.contains("effort")) {
            found.effort = recorded(payload.at("effort"));
        } else {
            const Json& settings = field(field(payload, "collaboration_mode"), "settings");
            if (isText(field(settings, "model"), *model)) found.effort = recorded(field(settings, "reasoning_effort"));
        }
        found.observedAt = ISODate::parse(field(*object, "timestamp"));
        return found;
    }
    return std::nullopt;
}

std::string subagentTitle(const std::optional<std::string>& nickname, const std::optional<std::string>& agentPath) {
    std::optional<std::string> last;
    if (agentPath) {
        std::string_view rest = *agentPath;
        while (!rest.empty()) {
            const auto slash = rest.find('/');
            const auto piece = rest.substr(0, slash);
            if (!piece.empty()) last = std::string(piece);
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
    }
    if (nickname && last) return *nickname + " \u00B7 " + *last;
    if (nickname) return *nickname;
    if (last) return *last;
    return "Subagent";
}

SubagentSummary::Status subagentStatus(const TurnStatus& status) {
    if (!status.inTurn) return SubagentSummary::Status::unknown;
    if (*status.inTurn) return SubagentSummary::Status::running;
    if (status.lastEnd == "turn_aborted") return SubagentSummary::Status::stopped;
    return SubagentSummary::Status::done;
}

}  // namespace nuvik::host::CodexParsers
