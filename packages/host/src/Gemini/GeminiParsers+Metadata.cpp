#include <algorithm>
#include <array>
#include <cctype>

#include <nlohmann/json.hpp>

#include "Agents/GeminiParsers.hpp"
#include "Claude/ClaudeJSON.hpp"
#include "Files/ISODate.hpp"
#include "Files/JSONLines.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host::GeminiParsers {

namespace {

constexpr std::array<std::string_view, 5> effortSuffixes{"low", "medium", "high", "xhigh", "max"};

std::optional<std::string> lowerUUID(std::string_view text) {
    if (!UUID::parse(text)) return std::nullopt;
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> stringMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

bool isTrue(const Json* value) { return value && value->is_boolean() && value->get<bool>(); }

// A title or preview: one line, at most 200 characters; nothing when empty.
std::optional<std::string> cappedLine(const Json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    auto line = WireLimits::truncate(text::collapsedWhiteSpace(value->get_ref<const std::string&>()), 200);
    if (line.empty()) return std::nullopt;
    return line;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The decoded path of a "file:" URL; nothing for another scheme or a
// malformed escape.
std::optional<std::string> fileURLPath(std::string_view url) {
    constexpr std::string_view scheme = "file:";
    if (url.size() < scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return std::nullopt;
    std::string_view rest = url.substr(scheme.size());
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(slash);
    }
    rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        if (i + 2 >= rest.size()) return std::nullopt;
        const int high = hexValue(rest[i + 1]);
        const int low = hexValue(rest[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (!text::isValidUTF8(path) || path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

void setState(TurnStatus& status, SessionState state, const std::optional<Date>& at) {
    status.state = std::move(state);
    if (at) status.lastEventAt = at;
}

SessionState plannerState(const std::optional<std::string>& stepStatus, const Json& line) {
    if (stepStatus == "ERROR" || stepStatus == "FAILED") return SessionState::failed();
    if (stepStatus == "RUNNING" || stepStatus == "PENDING") return SessionState::working();
    if (stepStatus == "WAITING" || stepStatus == "WAITING_FOR_USER")
        return SessionState::needsYou(NeedsYouReason::input);
    if (stepStatus == "CANCELLED" || stepStatus == "CANCELED") return SessionState::idle();
    const Json* calls = member(line, "tool_calls");
    std::size_t count = 0;
    bool asks = false;
    if (calls && calls->is_array()) {
        for (const auto& call : *calls) {
            if (!call.is_object()) continue;
            ++count;
            if (stringMember(call, "name") == "ask_question") asks = true;
        }
    }
    if (count == 0) return SessionState::idle();
    if (asks) return SessionState::needsYou(NeedsYouReason::question);
    return SessionState::working();
}

SessionState toolStepState(const std::optional<std::string>& stepStatus) {
    if (stepStatus == "WAITING" || stepStatus == "WAITING_FOR_USER")
        return SessionState::needsYou(NeedsYouReason::permission);
    if (stepStatus == "CANCELLED" || stepStatus == "CANCELED") return SessionState::idle();
    return SessionState::working();
}

std::string upperASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace

std::string normalizePath(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

std::optional<Date> parseDate(const Json& value) {
    if (auto date = ISODate::parse(value)) return date;
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    const auto dot = text.find('.');
    if (dot == std::string::npos) return std::nullopt;
    std::size_t end = dot + 1;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end - dot - 1 < 4) return std::nullopt;
    return ISODate::parse(std::string_view(text.substr(0, dot + 4) + text.substr(end)));
}

std::map<std::string, ConversationMeta> metadata(std::string_view bytes) {
    std::map<std::string, ConversationMeta> result;
    const Json document = ClaudeJSON::parse(bytes);
    const Json* conversations = member(document, "conversations");
    if (!conversations || !conversations->is_object()) return result;
    for (const auto& [name, entry] : conversations->items()) {
        auto id = lowerUUID(name);
        if (!id || !entry.is_object()) continue;
        const Json* summary = member(entry, "summary");
        if (!summary || !summary->is_object()) continue;
        ConversationMeta meta;
        meta.id = *id;
        meta.isInternal = isTrue(member(entry, "is_internal")) || isTrue(member(*summary, "Internal"));
        meta.title = cappedLine(member(*summary, "Title"));
        meta.preview = cappedLine(member(*summary, "Preview"));
        if (const Json* modified = member(entry, "last_modified_time")) meta.updatedAt = parseDate(*modified);
        if (!meta.updatedAt)
            if (const Json* updated = member(*summary, "UpdatedAt")) meta.updatedAt = parseDate(*updated);
        if (const Json* uris = member(*summary, "WorkspaceURIs"); uris && uris->is_array()) {
            for (const auto& uri : *uris) {
                if (!uri.is_string()) continue;
                const auto& text = uri.get_ref<const std::string&>();
                if (text.starts_with('/')) {
                    meta.workspacePaths.push_back(normalizePath(text));
                } else if (auto path = fileURLPath(text); path && path->starts_with('/')) {
                    meta.workspacePaths.push_back(normalizePath(*path));
                }
            }
        }
        result.insert_or_assign(meta.id, std::move(meta));
    }
    return result;
}

std::map<std::string, std::string> lastConversations(std::string_view bytes) {
    std::map<std::string, std::string> result;
    const Json document = ClaudeJSON::parse(bytes);
    if (!document.is_object()) return result;
    for (const auto& [name, value] : document.items()) {
        if (!value.is_string() || !name.starts_with('/')) continue;
        auto id = lowerUUID(value.get_ref<const std::string&>());
        if (!id) continue;
        result.insert_or_assign(normalizePath(name), std::move(*id));
    }
    return result;
}

void applyStatusLine(const Json& line, TurnStatus& status) {
    std::optional<std::string> stepStatus;
    if (auto raw = stringMember(line, "status")) stepStatus = upperASCII(std::move(*raw));
    std::optional<Date> at;
    if (const Json* created = member(line, "created_at")) at = parseDate(*created);
    const auto type = stringMember(line, "type");
    if (!type) return;
    if (*type == "USER_INPUT") {
        setState(status, SessionState::working(), at);
    } else if (*type == "PLANNER_RESPONSE") {
        setState(status, plannerState(stepStatus, line), at);
    } else if (*type == "GENERIC") {
        setState(status, toolStepState(stepStatus), at);
    } else if (*type == "SYSTEM_MESSAGE") {
        if (!status.lastEventAt) status.lastEventAt = at;
    }
}

TurnStatus turnStatus(std::string_view bytes) {
    TurnStatus status;
    for (const auto& line : JSONLines::objects(bytes, maxLineBytes)) applyStatusLine(line, status);
    return status;
}

std::pair<std::string, std::optional<std::string>> splitModelSlug(std::string_view slug) {
    const auto dash = slug.rfind('-');
    if (dash == std::string_view::npos || dash == 0) return {std::string(slug), std::nullopt};
    const auto before = slug.substr(0, dash);
    const auto after = slug.substr(dash + 1);
    if (std::find(effortSuffixes.begin(), effortSuffixes.end(), after) == effortSuffixes.end() ||
        !ModelChange::validName(before))
        return {std::string(slug), std::nullopt};
    return {std::string(before), std::string(after)};
}

std::optional<SessionModel> sessionModel(std::string_view bytes, const std::optional<std::string>& fallbackModel,
                                         const std::optional<std::string>& fallbackEffort) {
    const bool effortUsable = fallbackEffort && ModelChange::validName(*fallbackEffort);
    const auto objects = JSONLines::objects(bytes, maxLineBytes);
    for (auto object = objects.rbegin(); object != objects.rend(); ++object) {
        if (stringMember(*object, "type") != "PLANNER_RESPONSE") continue;
        const auto model = stringMember(*object, "model");
        if (!model || !ModelChange::validName(*model)) continue;
        auto [name, effort] = splitModelSlug(*model);
        if (!effort && effortUsable) effort = fallbackEffort;
        SessionModel result;
        result.name = std::move(name);
        result.effort = std::move(effort);
        if (const Json* created = member(*object, "created_at")) result.observedAt = parseDate(*created);
        return result;
    }
    if (!fallbackModel || !ModelChange::validName(*fallbackModel)) return std::nullopt;
    auto [name, effort] = splitModelSlug(*fallbackModel);
    SessionModel result;
    result.name = std::move(name);
    result.effort = effortUsable ? fallbackEffort : std::move(effort);
    return result;
}

}  // namespace nuvik::host::GeminiParsers
