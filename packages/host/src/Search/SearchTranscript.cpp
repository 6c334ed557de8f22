#include "Search/SearchTranscript.hpp"

#include <algorithm>
#include <cctype>

#include "Claude/ClaudeJSON.hpp"
#include "Claude/ClaudeParsers.hpp"
#include "Files/ISODate.hpp"
#include "Hooks/HeaderText.hpp"
#include "Transcripts/TranscriptFields.hpp"
#include "Transcripts/TranscriptToolResults.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {

using TranscriptFields::field;
using TranscriptFields::isText;
using TranscriptFields::isTrue;
using TranscriptFields::text;

namespace {

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string SearchTranscript::capped(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return std::string(text);
    std::string prefix(text.substr(0, bytes));
    while (!prefix.empty() && !text::isValidUTF8(prefix)) prefix.pop_back();
    return prefix;
}

std::string SearchTranscript::oneLine(std::string_view text) {
    return WireLimits::truncate(text::collapsedWhiteSpace(text), oneLineCharacters);
}

std::optional<SearchTranscript> SearchTranscript::read(const BoundedFile::Opened& opened, StartAgent agent,
                                                       const Cancelled& cancelled) {
    SearchTranscript transcript;
    const std::uint64_t size = opened.stat.size;
    if (size > wholeFileBytes) {
        transcript.sampled = true;
        auto head = opened.read(0, static_cast<std::int64_t>(sampleBytes));
        auto tail = opened.read(size - sampleBytes, static_cast<std::int64_t>(sampleBytes));
        if (!head || !tail) return std::nullopt;
        // Only whole lines: the head up to its last newline, the tail after its first.
        const auto lastNewline = head->rfind('\n');
        if (lastNewline != std::string::npos)
            transcript.parse(std::string_view(*head).substr(0, lastNewline + 1), agent, cancelled);
        const auto firstNewline = tail->find('\n');
        if (firstNewline != std::string::npos)
            transcript.parse(std::string_view(*tail).substr(firstNewline + 1), agent, cancelled);
        return transcript;
    }
    auto whole = opened.read(0, static_cast<std::int64_t>(size));
    if (!whole) return std::nullopt;
    transcript.parse(*whole, agent, cancelled);
    return transcript;
}

void SearchTranscript::parse(std::string_view bytes, StartAgent agent, const Cancelled& cancelled) {
    while (!bytes.empty()) {
        if (cancelled && cancelled()) return;
        const auto end = bytes.find('\n');
        const auto line = bytes.substr(0, end);
        bytes = end == std::string_view::npos ? std::string_view{} : bytes.substr(end + 1);
        if (line.size() > maxLineBytes) {
            sampled = true;
            continue;
        }
        if (line.empty()) continue;
        const Json record = ClaudeJSON::parse(line);
        if (!record.is_object()) continue;
        if (agent == StartAgent::claude) claudeRecord(record);
        else codexRecord(record);
    }
}

void SearchTranscript::claudeRecord(const Json& record) {
    if (isTrue(field(record, "isSidechain")) || isTrue(field(record, "isMeta"))) return;
    identity(field(record, "sessionId"), field(record, "cwd"));
    const auto* type = text(field(record, "type"));
    if (type && *type == "attachment") {
        if (auto entry = ClaudeParsers::queuedEntry(record); entry && entry->role == TranscriptEntry::Role::user)
            append(entry->text, true, field(record, "timestamp"));
        return;
    }
    if (type && *type == "custom-title") {
        if (const auto* title = text(field(record, "customTitle"))) customTitle = oneLine(capped(*title, maxTitleBytes));
    } else if (type && *type == "ai-title") {
        if (const auto* title = text(field(record, "aiTitle"))) aiTitle = oneLine(capped(*title, maxTitleBytes));
    }
    if (isTrue(field(record, "isCompactSummary"))) return;
    if (type && (*type == "user" || *type == "assistant")) {
        const Json& message = field(record, "message");
        if (message.is_object())
            append(ClaudeParsers::plainText(field(message, "content")), *type == "user", field(record, "timestamp"));
    }
}

void SearchTranscript::codexRecord(const Json& record) {
    const Json& payload = field(record, "payload");
    if (!payload.is_object()) return;
    if (isText(field(record, "type"), "session_meta")) {
        identity(field(payload, "id"), field(payload, "cwd"));
        const Json& source = field(payload, "source");
        subagent = field(payload, "parent_thread_id").is_string() ||
                   (source.is_object() && source.contains("subagent"));
        return;
    }
    if (isText(field(record, "type"), "response_item") && isText(field(payload, "type"), "message")) {
        const auto* role = text(field(payload, "role"));
        if (role && (*role == "user" || *role == "assistant"))
            append(CodexParsers::messageText(field(payload, "content")), *role == "user", field(record, "timestamp"));
    }
}

void SearchTranscript::identity(const Json& offeredID, const Json& cwd) {
    if (id) return;
    const auto* idText = text(offeredID);
    const auto* folderText = text(cwd);
    if (!idText || !folderText) return;
    auto parsed = idText->size() == 36 ? UUID::parse(*idText) : std::nullopt;
    if (!parsed) return;
    if (!folderText->starts_with('/') || folderText->size() > maxFolderBytes ||
        HeaderText::hasControlCharacter(*folderText))
        return;
    id = *parsed;
    folder = *folderText;
}

void SearchTranscript::append(const std::optional<std::string>& message, bool user, const Json& time) {
    if (!message) return;
    auto visible = ClaudeParsers::visibleText(capped(*message, maxMessageBytes));
    if (!visible) return;
    if (visible->find('\0') != std::string::npos) return;
    if (message->size() > maxMessageBytes) sampled = true;
    if (firstPrompt.empty() && user) firstPrompt = oneLine(*visible);
    if (auto at = ISODate::parse(time)) lastActivity = lastActivity ? std::max(*lastActivity, *at) : *at;
    messages.push_back(std::move(*visible));
}

std::optional<UUID> SearchTranscript::resumableID(const std::filesystem::path& url) const {
    if (!id || subagent) return std::nullopt;
    const std::string name = lowercased(url.stem().string());
    if (!name.ends_with(lowercased(id->uuidString()))) return std::nullopt;
    return id;
}

}  // namespace nuvik::host
