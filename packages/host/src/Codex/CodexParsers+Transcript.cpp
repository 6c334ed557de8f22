#include <algorithm>
#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "Claude/ClaudeParsers.hpp"
#include "Codex/CodexParsers.hpp"
#include "Files/ISODate.hpp"
#include "Text/TextChecks.hpp"
#include "Transcripts/TranscriptFields.hpp"
#include "Transcripts/TranscriptRecord.hpp"
#include "Transcripts/TranscriptToolResults.hpp"
#include "Transcripts/TranscriptTurnEnd.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host::CodexParsers {

using TranscriptFields::field;
using TranscriptFields::isText;
using TranscriptFields::text;

namespace {

using Role = TranscriptEntry::Role;

std::string fallbackID(const TranscriptRecord& record) {
    const auto digest = TextChecks::sha256(record.bytes);
    return "jsonl-" + std::to_string(record.offset) + "-" + Base64::encode(digest);
}

std::optional<std::string> joinedStrings(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::string joined;
    bool first = true;
    for (const auto& element : value) {
        const auto* piece = text(element);
        if (!piece) return std::nullopt;
        if (!first) joined += ' ';
        joined += *piece;
        first = false;
    }
    return joined;
}

// An object of at most 512 levels (deeper values recurse when destroyed or
// compared); null for anything else.
Json parsedObject(std::string_view text) {
    bool tooDeep = false;
    Json value = Json::parse(
        text,
        [&tooDeep](int depth, Json::parse_event_t, Json&) {
            if (depth > 512) tooDeep = true;
            return !tooDeep;
        },
        /*allow_exceptions=*/false);
    if (tooDeep || !value.is_object()) return Json();
    return value;
}

bool isToolCall(std::string_view type) {
    return type == "function_call" || type == "custom_tool_call" || type == "local_shell_call";
}

bool isToolOutput(std::string_view type) {
    return type == "function_call_output" || type == "custom_tool_call_output" || type == "local_shell_call_output";
}

void appendResponse(const Json& item, const TranscriptRecord& record, std::optional<Date> timestamp,
                    std::vector<TranscriptEntry>& entries, std::map<std::string, std::size_t>& calls) {
    const auto* type = text(field(item, "type"));
    if (!type) return;
    const auto identifier = [&]() -> std::string {
        if (const auto* id = text(field(item, "id"))) return *id;
        if (const auto* callID = text(field(item, "call_id"))) return *callID;
        return fallbackID(record);
    };

    if (*type == "message") {
        const auto* role = text(field(item, "role"));
        if (!role || (*role != "user" && *role != "assistant")) return;
        auto shown = ClaudeParsers::visibleText(messageText(field(item, "content")));
        if (!shown) return;
        entries.push_back(TranscriptEntry::make(identifier(), *role == "user" ? Role::user : Role::assistant,
                                                std::move(*shown), std::nullopt, timestamp));
        return;
    }
    if (isToolCall(*type)) {
        const auto* name = text(field(item, "name"));
        std::string toolName =
            WireLimits::truncate(nuvik::text::collapsedWhiteSpace(name ? *name : std::string("shell")), maxToolNameCharacters);
        if (const auto* callID = text(field(item, "call_id"))) calls[*callID] = entries.size();
        auto entry = TranscriptEntry::make(identifier(), Role::tool, toolSummary(item), std::move(toolName), timestamp);
        entry.toolFilePaths = patchTargets(item);
        entries.push_back(std::move(entry));
        return;
    }
    if (isToolOutput(*type)) {
        const auto* callID = text(field(item, "call_id"));
        if (!callID) return;
        const auto found = calls.find(*callID);
        if (found == calls.end()) return;
        entries[found->second].toolResult = toolResult(item, timestamp);
        calls.erase(found);
    }
}

}  // namespace

std::string oneLine(std::string_view text, std::int64_t limit) {
    return WireLimits::truncate(nuvik::text::collapsedWhiteSpace(text), limit);
}

std::string toolSummary(const Json& item) {
    std::optional<std::string> chosen;
    if (const Json& action = field(item, "action"); action.is_object()) chosen = joinedStrings(field(action, "command"));
    if (!chosen) {
        if (const auto* input = text(field(item, "input"))) chosen = *input;
    }
    if (!chosen) {
        if (const auto* arguments = text(field(item, "arguments"))) {
            const Json parsed = parsedObject(*arguments);
            if (parsed.is_object()) {
                for (const std::string_view key : {"cmd", "command", "path", "query"}) {
                    const Json& value = field(parsed, key);
                    if (const auto* s = text(value)) {
                        chosen = *s;
                        break;
                    }
                    if (auto joined = joinedStrings(value)) {
                        chosen = std::move(joined);
                        break;
                    }
                }
            }
        }
    }
    if (!chosen) return {};
    return WireLimits::truncate(nuvik::text::collapsedWhiteSpace(*chosen), maxToolSummaryCharacters);
}

std::vector<TranscriptEntry> transcript(std::string_view bytes, int limit, std::uint64_t startingAt) {
    if (limit < 1) return {};
    std::vector<TranscriptEntry> entries;
    std::map<std::string, std::size_t> calls;
    TranscriptTurn turn;
    for (const auto& record : TranscriptRecord::records(bytes, startingAt)) {
        if (record.object.empty()) continue;
        const Json& payload = field(record.object, "payload");
        if (!payload.is_object()) continue;
        const Json& type = field(record.object, "type");
        if (isText(type, "event_msg")) {
            turn.handle(payload, field(record.object, "timestamp"), entries);
        } else if (isText(type, "response_item")) {
            appendResponse(payload, record, ISODate::parse(field(record.object, "timestamp")), entries, calls);
        }
    }
    const auto keep = static_cast<std::size_t>(limit);
    if (entries.size() > keep) entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(keep));
    return entries;
}

}  // namespace nuvik::host::CodexParsers
