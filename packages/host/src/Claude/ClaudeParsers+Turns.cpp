#include <set>
#include <variant>

#include "Claude/ClaudeJSON.hpp"
#include "Claude/ClaudeParsers.hpp"
#include "Files/ISODate.hpp"
#include "Transcripts/TranscriptFields.hpp"
#include "Transcripts/TranscriptRecord.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::ClaudeParsers {

using TranscriptFields::field;
using TranscriptFields::isListOfObjects;
using TranscriptFields::isText;
using TranscriptFields::isTrue;
using TranscriptFields::text;

namespace {

constexpr std::string_view notificationMarker = "<task-notification>";

std::size_t scalarCount(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// The first `<open>(run)<close>` where the run has 1 to `maxLength`
// characters, each accepted by `accepts`.
template <class Accepts>
std::optional<std::string> firstTagged(std::string_view text, std::string_view open, std::string_view close,
                                       std::size_t maxLength, Accepts accepts) {
    std::size_t from = 0;
    while ((from = text.find(open, from)) != std::string_view::npos) {
        const std::size_t start = from + open.size();
        std::size_t end = start;
        while (end < text.size() && accepts(text[end])) ++end;
        const std::string_view run = text.substr(start, end - start);
        if (!run.empty() && scalarCount(run) <= maxLength && text.substr(end, close.size()) == close)
            return std::string(run);
        ++from;
    }
    return std::nullopt;
}

std::optional<std::string> taskID(std::string_view text) {
    return firstTagged(text, "<task-id>", "</task-id>", 64, [](char c) { return c != '<'; });
}

std::optional<std::string> statusWord(std::string_view text) {
    return firstTagged(text, "<status>", "</status>", 20, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

bool hasFinalStatus(std::string_view text) {
    for (const std::string_view status : {"<status>completed</status>", "<status>failed</status>",
                                          "<status>killed</status>", "<status>stopped</status>"})
        if (text.find(status) != std::string_view::npos) return true;
    return false;
}

struct Ended {
    Date at;
};
struct BackgroundTask {
    std::string id;
};
struct TaskFinished {
    std::string id;
};
struct Prompt {};
struct Message {};
using TurnEvent = std::variant<Ended, BackgroundTask, TaskFinished, Prompt, Message>;

std::optional<TurnEvent> turnEvent(const Json& record) {
    if (const auto notification = notificationText(record);
        notification && notification->starts_with(notificationMarker)) {
        if (!hasFinalStatus(*notification)) return std::nullopt;
        if (auto id = taskID(*notification)) return TaskFinished{std::move(*id)};
        return std::nullopt;
    }
    if (isTrue(field(record, "isMeta"))) return std::nullopt;
    const auto* type = text(field(record, "type"));
    if (!type) return std::nullopt;
    if (*type == "system") {
        if (!isText(field(record, "subtype"), "turn_duration")) return std::nullopt;
        if (const auto at = ISODate::parse(field(record, "timestamp"))) return Ended{*at};
        return std::nullopt;
    }
    if (*type == "assistant") return Message{};
    if (*type != "user") return std::nullopt;
    const auto* task = text(field(field(record, "toolUseResult"), "backgroundTaskId"));
    if (task && !task->empty()) return BackgroundTask{*task};
    const Json& content = field(field(record, "message"), "content");
    if (content.is_string()) return Prompt{};
    if (content.is_array() && isListOfObjects(content))
        for (const auto& block : content)
            if (isText(field(block, "type"), "text")) return Prompt{};
    return Message{};
}

}  // namespace

std::optional<std::string> notificationText(const Json& record) {
    const auto* type = text(field(record, "type"));
    if (!type) return std::nullopt;
    std::optional<std::string> found;
    if (*type == "attachment") {
        const Json& attachment = field(record, "attachment");
        const Json& origin = field(attachment, "origin");
        if (!attachment.is_object() || !origin.is_object() || !isText(field(origin, "kind"), "task-notification"))
            return std::nullopt;
        const auto* prompt = text(field(attachment, "prompt"));
        if (!prompt) return std::nullopt;
        found = *prompt;
    } else if (*type == "user") {
        found = plainText(field(field(record, "message"), "content"));
    }
    if (!found) return std::nullopt;
    return nuvik::text::prefixGraphemes(*found, maxNotificationCharacters);
}

SubagentSummary::Status endStatus(std::string_view word) {
    using Status = SubagentSummary::Status;
    if (word == "completed") return Status::done;
    if (word == "failed") return Status::failed;
    if (word == "killed" || word == "stopped") return Status::stopped;
    return Status::unknown;
}

bool isAgentID(std::string_view text) {
    if (text.size() < 9 || text.size() > 41 || text.front() != 'a') return false;
    for (const char c : text.substr(1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::map<std::string, SubagentSummary::Status> subagentEnds(std::string_view bytes) {
    std::map<std::string, SubagentSummary::Status> ends;
    while (!bytes.empty()) {
        const std::size_t lineFeed = bytes.find('\n');
        const std::string_view line = bytes.substr(0, lineFeed);
        bytes.remove_prefix(lineFeed == std::string_view::npos ? bytes.size() : lineFeed + 1);
        if (line.empty() || line.size() > TranscriptRecord::maxLineBytes) continue;
        if (line.find(notificationMarker) == std::string_view::npos) continue;
        const Json record = ClaudeJSON::parse(line);
        if (!record.is_object()) continue;
        const auto text = notificationText(record);
        if (!text) continue;
        const auto id = taskID(*text);
        if (!id || !isAgentID(*id)) continue;
        const auto word = statusWord(*text);
        if (!word) continue;
        ends.insert_or_assign(*id, endStatus(*word));
    }
    return ends;
}

std::optional<TurnEnd> latestTurnEnd(std::string_view bytes) {
    std::optional<TurnEnd> pending;
    std::set<std::string> finished;
    std::size_t end = bytes.size();
    while (end > 0) {
        const std::size_t lineFeed = bytes.rfind('\n', end - 1);
        const std::size_t start = lineFeed == std::string_view::npos ? 0 : lineFeed + 1;
        const std::string_view line = bytes.substr(start, end - start);
        end = lineFeed == std::string_view::npos ? 0 : lineFeed;
        if (line.empty() || line.size() > TranscriptRecord::maxLineBytes) continue;
        const Json record = ClaudeJSON::parse(line);
        if (!record.is_object() || isTrue(field(record, "isSidechain"))) continue;
        const auto event = turnEvent(record);
        if (!event) continue;
        if (const auto* done = std::get_if<TaskFinished>(&*event)) {
            finished.insert(done->id);
        } else if (std::holds_alternative<Message>(*event)) {
            if (!pending) return std::nullopt;
        } else if (std::holds_alternative<Prompt>(*event)) {
            return pending;
        } else if (const auto* ended = std::get_if<Ended>(&*event)) {
            if (pending) return pending;
            pending = TurnEnd{ended->at, false};
        } else if (const auto* task = std::get_if<BackgroundTask>(&*event)) {
            if (!pending) return std::nullopt;
            if (finished.contains(task->id)) continue;
            return TurnEnd{pending->at, true};
        }
    }
    return pending;
}

}  // namespace nuvik::host::ClaudeParsers
