#include <algorithm>
#include <set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Claude/ClaudeParsers.hpp"
#include "Claude/ClaudeQueue.hpp"
#include "Files/ISODate.hpp"
#include "Text/TextChecks.hpp"
#include "Transcripts/TranscriptFields.hpp"
#include "Transcripts/TranscriptRecord.hpp"
#include "Transcripts/TranscriptTurnEnd.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host::ClaudeParsers {

using TranscriptFields::field;
using TranscriptFields::isListOfObjects;
using TranscriptFields::isText;
using TranscriptFields::isTrue;
using TranscriptFields::text;
using Role = TranscriptEntry::Role;
using Kind = TranscriptEntry::Kind;

namespace {

// `</?pasted_content(?: id="[^"]*")?>` at `at`: the match's length, or 0.
std::size_t pastedTagLength(std::string_view text, std::size_t at) {
    constexpr std::string_view name = "pasted_content";
    std::size_t i = at;
    if (i >= text.size() || text[i] != '<') return 0;
    ++i;
    if (i < text.size() && text[i] == '/') ++i;
    if (text.substr(i, name.size()) != name) return 0;
    i += name.size();
    if (i < text.size() && text[i] == '>') return i + 1 - at;
    constexpr std::string_view attribute = " id=\"";
    if (text.substr(i, attribute.size()) != attribute) return 0;
    const std::size_t quote = text.find('"', i + attribute.size());
    if (quote == std::string_view::npos || quote + 1 >= text.size() || text[quote + 1] != '>') return 0;
    return quote + 2 - at;
}

std::string withoutPastedTags(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '<') {
            if (const std::size_t length = pastedTagLength(text, i)) {
                i += length;
                continue;
            }
        }
        result += text[i++];
    }
    return result;
}

std::string randomID() { return UUID::random().uuidString(); }

std::optional<std::vector<std::int64_t>> integerList(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::int64_t> numbers;
    for (const auto& element : value) {
        if (!element.is_number()) return std::nullopt;
        const auto number = TranscriptFields::wholeNumber(element);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    return numbers;
}

const std::array<std::string_view, 9> summaryKeys{"command", "file_path", "path",        "pattern", "url",
                                                  "query",   "description", "prompt", "skill"};

std::vector<TranscriptEntry> messageEntries(const Json& record, Role role, bool includeSidechain,
                                            const Results& results, const FallbackID& fallbackID,
                                            const TranscriptImageCapture& capture) {
    std::vector<TranscriptEntry> entries;
    if (isTrue(field(record, "isMeta"))) return entries;
    if (!includeSidechain && isTrue(field(record, "isSidechain"))) return entries;
    const Json& message = field(record, "message");
    if (!message.is_object()) return entries;

    const auto* uuid = text(field(record, "uuid"));
    const std::string id = uuid ? *uuid : (fallbackID ? fallbackID() : randomID());
    const auto timestamp = ISODate::parse(field(record, "timestamp"));
    const Json& content = field(message, "content");

    if (isTrue(field(record, "isCompactSummary"))) {
        if (auto summary = visibleText(plainText(content)))
            entries.push_back(TranscriptEntry::make(id, Role::system, std::move(*summary), std::nullopt, timestamp,
                                                    std::nullopt, Kind::compactionSummary));
        return entries;
    }
    if (const auto* string = text(content)) {
        if (auto visible = visibleText(*string))
            entries.push_back(TranscriptEntry::make(id, role, std::move(*visible), std::nullopt, timestamp));
        return entries;
    }
    if (!isListOfObjects(content)) return entries;
    if (role == Role::user) {
        if (auto pieces = photoMessages(content, integerList(field(record, "imagePasteIds")), id, timestamp,
                                        std::nullopt, capture))
            return std::move(*pieces);
    }
    return blockEntries(content, id, role, timestamp, results);
}

}  // namespace

std::string collapsedWords(std::string_view input) {
    const std::string valid = nuvik::text::validUTF8(input);
    std::string joined;
    std::size_t wordStart = std::string::npos;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(valid.data());
    const auto length = static_cast<std::int32_t>(valid.size());
    const auto flush = [&](std::size_t end) {
        if (wordStart == std::string::npos) return;
        if (!joined.empty()) joined += ' ';
        joined.append(valid, wordStart, end - wordStart);
        wordStart = std::string::npos;
    };
    std::int32_t index = 0;
    while (index < length) {
        const std::int32_t start = index;
        UChar32 c = 0;
        U8_NEXT(bytes, index, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) {
            flush(static_cast<std::size_t>(start));
        } else if (wordStart == std::string::npos) {
            wordStart = static_cast<std::size_t>(start);
        }
    }
    flush(valid.size());
    return joined;
}

std::string lineID(std::uint64_t offset, std::string_view lineBytes) {
    const auto digest = TextChecks::sha256(lineBytes);
    return "jsonl-" + std::to_string(offset) + "-" + Base64::encode(digest);
}

std::optional<std::string> visibleText(const std::optional<std::string>& input) {
    if (!input) return std::nullopt;
    std::string cleaned = nuvik::text::trimmedWhiteSpace(withoutPastedTags(*input));
    if (cleaned.empty() || cleaned.front() == '<') return std::nullopt;
    return WireLimits::truncate(cleaned, maxMessageCharacters);
}

std::string toolSummary(const Json& input) {
    if (!input.is_object()) return {};
    for (const auto key : summaryKeys) {
        const auto* value = text(field(input, key));
        if (value && !value->empty()) return WireLimits::truncate(collapsedWords(*value), maxToolSummaryCharacters);
    }
    return {};
}

std::vector<TranscriptEntry> blockEntries(const Json& blocks, const std::string& uuid, Role role,
                                          std::optional<Date> timestamp, const Results& results) {
    std::vector<TranscriptEntry> entries;
    if (!blocks.is_array()) return entries;
    for (std::size_t index = 0; index < blocks.size(); ++index) {
        const Json& block = blocks[index];
        const auto* type = text(field(block, "type"));
        if (!type) continue;
        const std::string blockID = uuid + ":" + std::to_string(index);
        if (*type == "text") {
            const auto* blockText = text(field(block, "text"));
            if (!blockText) continue;
            if (auto visible = visibleText(*blockText))
                entries.push_back(TranscriptEntry::make(blockID, role, std::move(*visible), std::nullopt, timestamp));
        } else if (*type == "tool_use" && role == Role::assistant) {
            const auto* name = text(field(block, "name"));
            std::string toolName =
                WireLimits::truncate(collapsedWords(name ? *name : std::string("tool")), maxToolNameCharacters);
            const Json& input = field(block, "input");
            auto entry = TranscriptEntry::make(blockID, Role::tool, toolSummary(input), toolName, timestamp);
            if (toolName == "Write" || toolName == "Edit" || toolName == "Read") {
                const auto* path = text(field(input, "file_path"));
                if (path && !path->empty() && path->size() <= maxToolFilePathBytes)
                    entry.toolFilePaths = std::vector<std::string>{*path};
            }
            if (const auto* callID = text(field(block, "id"))) {
                if (const auto found = results.results.find(*callID); found != results.results.end())
                    entry.toolResult = found->second;
            }
            entries.push_back(std::move(entry));
        } else if (*type == "tool_result" && role == Role::user) {
            const auto* callID = text(field(block, "tool_use_id"));
            if (!callID || results.toolUseIDs.contains(*callID)) continue;
            const auto found = results.results.find(*callID);
            if (found == results.results.end() || found->second.imageIDs.empty()) continue;
            auto entry = TranscriptEntry::make(blockID, Role::tool, "", std::string("Tool"), timestamp);
            entry.toolResult = found->second;
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

std::optional<TranscriptEntry> queuedEntry(const Json& record, const FallbackID& fallbackID) {
    const Json& attachment = field(record, "attachment");
    if (!isText(field(attachment, "type"), "queued_command") || isTrue(field(attachment, "isMeta")))
        return std::nullopt;
    const auto* originKind = text(field(field(attachment, "origin"), "kind"));
    if (!originKind) return std::nullopt;
    auto visible = visibleText(plainText(field(attachment, "prompt")));
    if (!visible) return std::nullopt;

    Role role;
    Kind kind;
    if (*originKind == "human") {
        role = Role::user;
        kind = Kind::queued;
    } else if (*originKind == "peer") {
        role = Role::system;
        kind = Kind::peerMessage;
    } else {
        return std::nullopt;
    }
    std::string id;
    if (const auto* uuid = text(field(record, "uuid"))) {
        id = *uuid;
    } else if (const auto* delivery = text(field(attachment, "delivery_id"))) {
        id = *delivery;
    } else {
        id = fallbackID ? fallbackID() : randomID();
    }
    const Json& time = attachment.contains("timestamp") ? field(attachment, "timestamp") : field(record, "timestamp");
    return TranscriptEntry::make(std::move(id), role, std::move(*visible), std::nullopt, ISODate::parse(time),
                                 std::nullopt, kind);
}

std::vector<TranscriptEntry> transcriptEntries(const Json& record, bool includeSidechain, const Results& results,
                                               const FallbackID& fallbackID, const TranscriptImageCapture& capture) {
    const auto* type = text(field(record, "type"));
    if (!type) return {};
    if (*type == "attachment") {
        if (!includeSidechain && isTrue(field(record, "isSidechain"))) return {};
        auto entry = queuedEntry(record, fallbackID);
        if (!entry) return {};
        const Json& attachment = field(record, "attachment");
        const Json& prompt = field(attachment, "prompt");
        if (entry->role == Role::user && prompt.is_array() && isListOfObjects(prompt)) {
            if (auto pieces = photoMessages(prompt, integerList(field(attachment, "imagePasteIds")), entry->id,
                                            entry->timestamp, Kind::queued, capture))
                return std::move(*pieces);
        }
        return {std::move(*entry)};
    }
    if (*type == "user") return messageEntries(record, Role::user, includeSidechain, results, fallbackID, capture);
    if (*type == "assistant")
        return messageEntries(record, Role::assistant, includeSidechain, results, fallbackID, capture);
    return {};
}

std::vector<TranscriptEntry> droppingDeliveredQueued(std::vector<TranscriptEntry> entries) {
    std::vector<std::optional<TranscriptEntry>> slots(std::make_move_iterator(entries.begin()),
                                                      std::make_move_iterator(entries.end()));
    std::map<std::string, std::vector<std::size_t>> queuedIndices;
    std::map<std::string, std::size_t> matches;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const TranscriptEntry& entry = *slots[i];
        if (entry.role != Role::user) continue;
        if (entry.kind == Kind::queued) {
            queuedIndices[entry.text].push_back(i);
        } else if (!entry.kind) {
            auto found = queuedIndices.find(entry.text);
            if (found == queuedIndices.end()) continue;
            std::size_t& matched = matches[entry.text];
            if (found->second.size() <= matched) continue;
            const std::size_t q = found->second[matched++];
            TranscriptEntry delivered = entry;
            delivered.id = slots[q]->id;
            delivered.timestamp = slots[q]->timestamp ? slots[q]->timestamp : entry.timestamp;
            slots[q] = std::move(delivered);
            slots[i].reset();
        }
    }
    std::vector<TranscriptEntry> result;
    result.reserve(slots.size());
    for (auto& slot : slots)
        if (slot) result.push_back(std::move(*slot));
    return result;
}

std::vector<TranscriptEntry> transcript(std::string_view bytes, int limit, bool includeSidechain,
                                        std::uint64_t startingAt, std::optional<bool> includesStart,
                                        const TranscriptImageCapture& capture) {
    if (limit <= 0) return {};
    const bool startsFile = includesStart ? *includesStart : startingAt == 0;
    ClaudeQueue queue(!startsFile);
    const auto records = TranscriptRecord::records(bytes, startingAt);
    const Results results = toolResults(std::span<const TranscriptRecord>(records), includeSidechain, capture);

    std::vector<TranscriptEntry> entries;
    // Index of the assistant entry a following turn end stamps; none is npos.
    constexpr std::size_t noTarget = std::string::npos;
    std::size_t turnTarget = noTarget;
    for (const auto& record : records) {
        const Json& object = record.object;
        const Json& type = field(object, "type");
        if (isText(type, "queue-operation")) {
            if (auto entry = queue.apply(object)) entries.push_back(std::move(*entry));
            continue;
        }
        if (isText(type, "system") && isText(field(object, "subtype"), "turn_duration")) {
            if (!includeSidechain && isTrue(field(object, "isSidechain"))) continue;
            if (turnTarget == noTarget) continue;
            recordTurnEnd(entries[turnTarget], field(object, "timestamp"), field(object, "durationMs"));
            turnTarget = noTarget;
            continue;
        }
        const FallbackID fallback = [&record] { return lineID(record.offset, record.bytes); };
        for (auto& entry : transcriptEntries(object, includeSidechain, results, fallback, capture)) {
            if (!entry.kind || *entry.kind == Kind::compactionSummary)
                turnTarget = entry.role == Role::assistant ? entries.size() : noTarget;
            entries.push_back(std::move(entry));
        }
    }

    const auto& removed = queue.removedIDs();
    if (!removed.empty())
        std::erase_if(entries, [&removed](const TranscriptEntry& entry) { return removed.contains(entry.id); });
    entries = ClaudeQueue::settled(droppingDeliveredQueued(std::move(entries)));
    const auto keep = static_cast<std::size_t>(limit);
    if (entries.size() > keep) entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(keep));
    return entries;
}

}  // namespace nuvik::host::ClaudeParsers
