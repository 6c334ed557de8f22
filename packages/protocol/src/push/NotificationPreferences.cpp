#include "nuvik/push/NotificationPreferences.hpp"

#include <set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik {

NUVIK_WIRE_RAW_ENUM(NotificationTier)
NUVIK_WIRE_RAW_ENUM(NotificationDeliveryPriority)
NUVIK_WIRE_RECORD(NotificationPreferences)

std::string_view title(NotificationTier tier) {
    switch (tier) {
        case NotificationTier::all: return "All";
        case NotificationTier::needsYouOnly: return "Needs you only";
        case NotificationTier::pinnedOnly: return "Pinned only";
    }
    return {};
}

std::string_view detailText(NotificationTier tier) {
    switch (tier) {
        case NotificationTier::all: return "Approvals, questions, failures, and opted-in Done or CI alerts.";
        case NotificationTier::needsYouOnly: return "Only approvals, questions, and failures that need your input.";
        case NotificationTier::pinnedOnly: return "Only notifications for pinned sessions.";
    }
    return {};
}

std::string_view title(NotificationDeliveryPriority priority) {
    switch (priority) {
        case NotificationDeliveryPriority::timeSensitive: return "Time Sensitive";
        case NotificationDeliveryPriority::active: return "Active";
        case NotificationDeliveryPriority::passive: return "Passive";
        case NotificationDeliveryPriority::silent: return "Silent";
    }
    return {};
}

std::optional<std::string_view> interruptionLevel(NotificationDeliveryPriority priority) {
    switch (priority) {
        case NotificationDeliveryPriority::timeSensitive: return "time-sensitive";
        case NotificationDeliveryPriority::active: return "active";
        case NotificationDeliveryPriority::passive: return "passive";
        case NotificationDeliveryPriority::silent: return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// Separators and line breaks, but not tab: a tab is a control character in
// an entry, refused rather than trimmed.
bool isEdgeSpace(UChar32 c) { return c != U'\t' && text::isWhiteSpaceOrLineBreak(static_cast<char32_t>(c)); }

std::vector<UChar32> scalars(std::string_view valid) {
    std::vector<UChar32> out;
    std::int32_t i = 0, length = static_cast<std::int32_t>(valid.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(valid.data(), i, length, c);
        out.push_back(c);
    }
    return out;
}

std::string trimmed(std::string_view input) {
    std::string text = text::validUTF8(input);
    std::int32_t length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c;
        U8_NEXT(text.data(), next, length, c);
        if (!isEdgeSpace(c)) break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(text.data(), 0, previous, c);
        if (!isEdgeSpace(c)) break;
        end = previous;
    }
    return text.substr(start, end - start);
}

bool hasControlCharacter(std::string_view valid) {
    for (UChar32 c : scalars(valid)) {
        auto type = u_charType(c);
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) return true;
    }
    return false;
}

std::vector<std::string> sanitizeList(const std::vector<std::string>& list, bool paths) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& entry : list) {
        if (out.size() >= NotificationPreferences::maxMutedEntries) break;
        std::string value = trimmed(entry);
        if (paths) value = NotificationPreferences::normalizedRepoPath(value);
        if (value.empty() || hasControlCharacter(value)) continue;
        value = text::prefixGraphemes(value, NotificationPreferences::maxMutedIdentifierLength);
        if (!seen.insert(value).second) continue;
        out.push_back(std::move(value));
    }
    return out;
}

bool entriesAcceptable(const std::vector<std::string>& list) {
    if (list.size() > NotificationPreferences::maxMutedEntries) return false;
    for (const auto& entry : list) {
        std::string value = trimmed(entry);
        if (value.empty() || hasControlCharacter(value)) return false;
        if (text::graphemeCount(value) > NotificationPreferences::maxMutedIdentifierLength) return false;
    }
    return true;
}

}  // namespace

std::string NotificationPreferences::normalizedRepoPath(std::string_view path) {
    std::string out = trimmed(path);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

NotificationPreferences NotificationPreferences::sanitized() const {
    NotificationPreferences out = *this;
    out.mutedSessionIds = sanitizeList(mutedSessionIds, false);
    out.mutedRepoPaths = sanitizeList(mutedRepoPaths, true);
    if (pinnedSessionIds) out.pinnedSessionIds = sanitizeList(*pinnedSessionIds, false);
    if (!minimumDoneSeconds || *minimumDoneSeconds <= 0) out.minimumDoneSeconds.reset();
    else if (*minimumDoneSeconds > maxMinimumDoneSeconds) out.minimumDoneSeconds = maxMinimumDoneSeconds;
    return out;
}

std::optional<NotificationPreferences> NotificationPreferences::validateSettingValue(std::string_view text) {
    if (text.empty() || text.size() > maxEncodedBytes) return std::nullopt;
    auto decoded = WireCoding::decoder().decode<NotificationPreferences>(text);
    if (!decoded) return std::nullopt;
    const auto& value = *decoded;
    if (value.minimumDoneSeconds && (*value.minimumDoneSeconds < 0 || *value.minimumDoneSeconds > maxMinimumDoneSeconds))
        return std::nullopt;
    if (value.mutedSessionIds.size() > maxMutedEntries || value.mutedRepoPaths.size() > maxMutedEntries ||
        (value.pinnedSessionIds && value.pinnedSessionIds->size() > maxMutedEntries))
        return std::nullopt;
    if (!entriesAcceptable(value.mutedSessionIds) || !entriesAcceptable(value.mutedRepoPaths) ||
        (value.pinnedSessionIds && !entriesAcceptable(*value.pinnedSessionIds)))
        return std::nullopt;
    return value.sanitized();
}

std::optional<std::string> NotificationPreferences::encodedSettingValue() const {
    auto encoded = WireCoding::wireEncoder().encode(sanitized());
    if (!encoded || encoded->size() > maxEncodedBytes) return std::nullopt;
    return *encoded;
}

}  // namespace nuvik
