#include <algorithm>

#include "Claude/ClaudeJSON.hpp"
#include "Claude/ClaudeParsers.hpp"
#include "Files/ISODate.hpp"
#include "Transcripts/TranscriptFields.hpp"
#include "Transcripts/TranscriptRecord.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::ClaudeParsers {

using TranscriptFields::field;
using TranscriptFields::isText;
using TranscriptFields::isTrue;
using TranscriptFields::text;

namespace {

constexpr std::string_view titleMarker = "-title\"";
constexpr std::string_view userMarker = "\"type\":\"user\"";
constexpr std::string_view assistantMarker = "\"type\":\"assistant\"";

struct Line {
    std::size_t start;
    std::string_view bytes;
};

std::vector<Line> lines(std::string_view bytes) {
    std::vector<Line> result;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t lineFeed = bytes.find('\n', start);
        const std::size_t end = lineFeed == std::string_view::npos ? bytes.size() : lineFeed;
        if (end > start) result.push_back(Line{start, bytes.substr(start, end - start)});
        start = end + 1;
    }
    return result;
}

// The line's object when it may be decoded; a discarded value otherwise.
Json decoded(std::string_view line) {
    if (line.size() > TranscriptRecord::maxLineBytes) return Json(Json::value_t::discarded);
    Json value = ClaudeJSON::parse(line);
    if (!value.is_object()) return Json(Json::value_t::discarded);
    return value;
}

bool isASCIIAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

Titles titles(std::string_view bytes) {
    Titles result;
    const auto all = lines(bytes);
    const Results none;
    for (const auto& line : all) {
        if (line.bytes.find(titleMarker) == std::string_view::npos) continue;
        const Json record = decoded(line.bytes);
        if (record.is_discarded()) continue;
        const Json& type = field(record, "type");
        if (isText(type, "custom-title")) {
            if (const auto* title = text(field(record, "customTitle")); title && !title->empty())
                result.customTitle = *title;
        } else if (isText(type, "ai-title")) {
            if (const auto* title = text(field(record, "aiTitle")); title && !title->empty()) result.aiTitle = *title;
        }
    }
    for (const auto& line : all) {
        if (line.bytes.find(userMarker) == std::string_view::npos) continue;
        const Json record = decoded(line.bytes);
        if (record.is_discarded()) continue;
        const auto entries = transcriptEntries(record, false, none);
        const auto user = std::find_if(entries.begin(), entries.end(),
                                       [](const TranscriptEntry& e) { return e.role == TranscriptEntry::Role::user; });
        if (user == entries.end()) continue;
        result.firstPrompt = user->text;
        break;
    }
    for (auto line = all.rbegin(); line != all.rend(); ++line) {
        if (line->bytes.find(assistantMarker) == std::string_view::npos) continue;
        const Json record = decoded(line->bytes);
        if (record.is_discarded()) continue;
        const auto entries = transcriptEntries(record, false, none);
        const auto assistant =
            std::find_if(entries.rbegin(), entries.rend(),
                         [](const TranscriptEntry& e) { return e.role == TranscriptEntry::Role::assistant; });
        if (assistant == entries.rend()) continue;
        result.lastAssistant = assistant->text;
        break;
    }
    return result;
}

std::optional<ModelRecord> modelRecord(std::string_view bytes) {
    const auto all = lines(bytes);
    const auto& efforts = ModelChange::efforts("claude");
    for (auto line = all.rbegin(); line != all.rend(); ++line) {
        if (line->bytes.size() > TranscriptRecord::maxLineBytes) continue;
        const Json record = decoded(line->bytes);
        if (record.is_discarded() || !isText(field(record, "type"), "assistant")) continue;
        if (isTrue(field(record, "isSidechain")) || isTrue(field(record, "isMeta")) ||
            isTrue(field(record, "isApiErrorMessage")))
            continue;
        const auto* model = text(field(field(record, "message"), "model"));
        if (!model || !ModelChange::validName(*model)) continue;
        SessionModel found;
        found.name = *model;
        if (const auto* effort = text(field(record, "effort"));
            effort && std::find(efforts.begin(), efforts.end(), *effort) != efforts.end())
            found.effort = *effort;
        found.observedAt = ISODate::parse(field(record, "timestamp"));
        return ModelRecord{std::move(found), {line->start, line->start + line->bytes.size()}};
    }
    return std::nullopt;
}

std::string projectSlug(std::string_view cwd) {
    const std::string valid = nuvik::text::validUTF8(cwd);
    std::string slug;
    slug.reserve(valid.size());
    for (const auto character : nuvik::text::graphemeViews(valid))
        slug += character.size() == 1 && isASCIIAlphanumeric(character.front()) ? character.front() : '-';
    return slug;
}

bool isSessionID(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return isASCIIAlphanumeric(c) || c == '-'; });
}

}  // namespace nuvik::host::ClaudeParsers
