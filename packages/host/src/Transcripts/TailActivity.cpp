#include "Transcripts/TailActivity.hpp"

#include "Files/ISODate.hpp"
#include "Files/JSONLines.hpp"
#include "Transcripts/ActivityLine.hpp"
#include "Transcripts/TranscriptFields.hpp"
#include "Transcripts/TranscriptRecord.hpp"
#include "Transcripts/TranscriptToolResults.hpp"

namespace nuvik::host {

using TranscriptFields::field;
using TranscriptFields::isText;
using TranscriptFields::isTrue;

namespace {

constexpr std::string_view userMarker = "\"type\":\"user\"";
constexpr std::string_view assistantMarker = "\"type\":\"assistant\"";
constexpr std::string_view taskNotification = "<task-notification>";

std::optional<std::string> lineFor(const TranscriptEntry& entry) {
    switch (entry.role) {
        case TranscriptEntry::Role::assistant:
            return ActivityLine::firstLine(entry.text);
        case TranscriptEntry::Role::tool:
            return ActivityLine::tool(entry.toolName.value_or("tool"), entry.text);
        default:
            return std::nullopt;
    }
}

// A background task's report arrives as a user record; the agent did not act.
bool isTaskNotification(const Json& record, std::string_view line) {
    if (!isText(field(record, "type"), "user") || line.find(taskNotification) == std::string_view::npos) return false;
    const auto text = ClaudeParsers::plainText(field(field(record, "message"), "content"));
    return text && text->starts_with(taskNotification);
}

}  // namespace

namespace ClaudeParsers {

TailActivity tailActivity(std::string_view tail, bool includeSidechain, const RecordEntries& entries) {
    TailActivity activity;
    bool decided = !entries;
    std::size_t end = tail.size();
    while (end > 0 && !(activity.lastActivityAt && decided)) {
        const std::size_t lineFeed = tail.rfind('\n', end - 1);
        const std::size_t start = lineFeed == std::string_view::npos ? 0 : lineFeed + 1;
        const std::string_view line = tail.substr(start, end - start);
        end = lineFeed == std::string_view::npos ? 0 : lineFeed;

        if (line.empty() || line.size() > TranscriptRecord::maxLineBytes) continue;
        // Most lines of a tail are tool output and snapshots: they are passed
        // over without parsing.
        if (line.find(userMarker) == std::string_view::npos && line.find(assistantMarker) == std::string_view::npos)
            continue;
        auto objects = JSONLines::objects(line, TranscriptRecord::maxLineBytes);
        if (objects.empty()) continue;
        const Json& record = objects.front();
        const Json& type = field(record, "type");
        if (!isText(type, "user") && !isText(type, "assistant")) continue;
        if (isTrue(field(record, "isMeta"))) continue;
        if (!includeSidechain && isTrue(field(record, "isSidechain"))) continue;
        if (isTaskNotification(record, line)) continue;

        if (!activity.lastActivityAt) activity.lastActivityAt = ISODate::parse(field(record, "timestamp"));
        if (decided) continue;
        const auto converted = entries(record, includeSidechain);
        if (converted.empty()) continue;
        activity.activityLine = lineFor(converted.back());
        decided = true;
    }
    return activity;
}

}  // namespace ClaudeParsers

namespace CodexParsers {

TailActivity tailActivity(std::string_view tail, const TranscriptParse& transcript) {
    TailActivity activity;
    const auto objects = JSONLines::objects(tail, TranscriptRecord::maxLineBytes);
    for (auto object = objects.rbegin(); object != objects.rend(); ++object) {
        if (auto time = ISODate::parse(field(*object, "timestamp"))) {
            activity.lastActivityAt = time;
            break;
        }
    }
    if (!transcript) return activity;
    const auto newest = transcript(tail, 1, 0);
    if (!newest.empty()) activity.activityLine = lineFor(newest.back());
    return activity;
}

}  // namespace CodexParsers

}  // namespace nuvik::host
