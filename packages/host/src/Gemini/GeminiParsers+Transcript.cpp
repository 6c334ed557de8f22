#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "Agents/GeminiParsers.hpp"
#include "Files/JSONLines.hpp"
#include "Transcripts/ActivityLine.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host::GeminiParsers {

namespace {

constexpr std::array<std::string_view, 2> knownContextTags{"ADDITIONAL_METADATA", "USER_SETTINGS_CHANGE"};
constexpr std::string_view requestOpen = "<USER_REQUEST>";
constexpr std::string_view requestClose = "</USER_REQUEST>";
constexpr std::array<std::string_view, 3> fileTools{"read_file", "edit_file", "write_file"};
constexpr std::size_t maxPathBytes = 1'024;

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

std::string upperASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmedBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The name of the tag whose closing mark ends the text.
std::optional<std::string> trailingClosingTag(std::string_view text) {
    if (!text.ends_with('>')) return std::nullopt;
    const auto open = text.rfind("</");
    if (open == std::string_view::npos || open + 2 > text.size() - 1) return std::nullopt;
    const auto name = text.substr(open + 2, text.size() - 1 - (open + 2));
    if (name.empty() || !(name.front() >= 'A' && name.front() <= 'Z')) return std::nullopt;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
    return std::string(name);
}

std::optional<std::int64_t> stepNumber(const Json& step) {
    const Json* index = member(step, "step_index");
    if (!index || !index->is_number()) return std::nullopt;
    if (index->is_number_integer()) {
        if (index->is_number_unsigned() &&
            index->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return index->get<std::int64_t>();
    }
    const double value = std::trunc(index->get<double>());
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e18) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::optional<std::string> toolName(const Json& call) {
    auto name = stringMember(call, "name");
    return WireLimits::truncate(text::collapsedWhiteSpace(name ? *name : std::string("tool")), 100);
}

}  // namespace

std::string stripTrailingContextBlocks(std::string_view input, bool anyTag) {
    std::string current = text::trimmedWhiteSpace(input);
    while (true) {
        const auto tag = trailingClosingTag(current);
        if (!tag) return current;
        if (!anyTag && std::find(knownContextTags.begin(), knownContextTags.end(), *tag) == knownContextTags.end())
            return current;
        if (*tag == "USER_REQUEST") return current;
        const std::string_view body = std::string_view(current).substr(0, current.size() - (tag->size() + 3));
        const std::string openMark = "<" + *tag + ">";
        const auto open = body.rfind(openMark);
        if (open == std::string_view::npos) return current;
        if (open != 0 && body[open - 1] != '\n') return current;
        current = text::trimmedWhiteSpace(body.substr(0, open));
    }
}

std::string unwrapUserRequest(std::string_view input) {
    const std::string trimmed = text::trimmedWhiteSpace(input);
    std::string_view text = trimmed;
    if (!text.starts_with(requestOpen)) return stripTrailingContextBlocks(text, false);
    const std::string_view rest = text.substr(requestOpen.size());
    const auto close = rest.rfind(requestClose);
    if (close == std::string_view::npos) return stripTrailingContextBlocks(rest, false);
    std::string inner = text::trimmedWhiteSpace(rest.substr(0, close));
    const std::string tail = stripTrailingContextBlocks(rest.substr(close + requestClose.size()), true);
    if (tail.empty()) return inner;
    return inner + "\n" + tail;
}

std::optional<std::string> cleanUserText(const std::optional<std::string>& input) {
    if (!input) return std::nullopt;
    std::string text = text::trimmedWhiteSpace(unwrapUserRequest(*input));
    if (text.empty()) return std::nullopt;
    return WireLimits::truncate(text, WireLimits::maxTextCharacters);
}

std::optional<std::string> cleanText(const std::optional<std::string>& input) {
    if (!input) return std::nullopt;
    std::string text = text::trimmedWhiteSpace(*input);
    if (text.empty()) return std::nullopt;
    return WireLimits::truncate(text, WireLimits::maxTextCharacters);
}

GenericOutput cleanGenericOutput(const std::optional<std::string>& content) {
    GenericOutput result;
    if (!content) return result;
    std::vector<std::string_view> lines;
    std::string_view rest = *content;
    while (true) {
        const auto lineFeed = rest.find('\n');
        lines.push_back(rest.substr(0, lineFeed));
        if (lineFeed == std::string_view::npos) break;
        rest.remove_prefix(lineFeed + 1);
    }
    std::size_t first = 0;
    for (; first < lines.size(); ++first) {
        const auto line = lines[first];
        if (line.starts_with("Created At: ") || line.starts_with("Created At:\t")) continue;
        if (line.starts_with("Completed At: ") || line.starts_with("Completed At:\t")) {
            result.completedAt = parseDate(Json(std::string(trimmedBlanks(line.substr(13)))));
            continue;
        }
        break;
    }
    std::string joined;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) joined += '\n';
        joined += lines[i];
    }
    joined = text::trimmedWhiteSpace(joined);
    if (!joined.empty()) result.output = std::move(joined);
    return result;
}

ToolResult toolResult(const Json& step, std::optional<Date> fallbackTimestamp) {
    std::optional<std::string> status;
    if (auto raw = stringMember(step, "status")) status = upperASCII(std::move(*raw));
    std::optional<std::string> error;
    if (auto raw = stringMember(step, "error")) {
        auto trimmed = text::trimmedWhiteSpace(*raw);
        if (!trimmed.empty()) error = std::move(trimmed);
    }
    const bool failed = (status == "ERROR" || status == "FAILED") ? true : error.has_value();
    auto cleaned = cleanGenericOutput(stringMember(step, "content"));
    std::optional<std::string> output = cleaned.output ? std::move(cleaned.output) : error;
    const std::optional<Date> endedAt = cleaned.completedAt ? cleaned.completedAt : fallbackTimestamp;
    return ToolResult::make(failed, endedAt, std::move(output), {});
}

std::string toolSummary(std::string_view name, const Json& args) {
    static constexpr std::array<std::string_view, 3> command{"CommandLine", "toolSummary", "command"};
    static constexpr std::array<std::string_view, 3> file{"Path", "file_path", "path"};
    static constexpr std::array<std::string_view, 2> search{"query", "url"};
    static constexpr std::array<std::string_view, 2> subagent{"Role", "Prompt"};
    static constexpr std::array<std::string_view, 10> other{"CommandLine", "Path",   "command", "file_path",
                                                            "path",        "query",  "url",     "Prompt",
                                                            "toolSummary", "Action"};
    if (!args.is_object()) return {};
    auto summarise = [&args](const auto& keys) -> std::string {
        for (auto key : keys) {
            auto value = stringMember(args, key);
            if (value && !value->empty())
                return WireLimits::truncate(text::collapsedWhiteSpace(*value), 500);
        }
        return {};
    };
    if (name == "run_command") return summarise(command);
    if (std::find(fileTools.begin(), fileTools.end(), name) != fileTools.end()) return summarise(file);
    if (name == "search_web") return summarise(search);
    if (name == "invoke_subagent") return summarise(subagent);
    return summarise(other);
}

std::optional<std::vector<std::string>> toolFilePaths(std::string_view name, const Json& args) {
    if (std::find(fileTools.begin(), fileTools.end(), name) == fileTools.end() || !args.is_object())
        return std::nullopt;
    auto path = stringMember(args, "Path");
    if (!path) path = stringMember(args, "file_path");
    if (!path || path->empty() || path->size() > maxPathBytes) return std::nullopt;
    return std::vector<std::string>{std::move(*path)};
}

std::vector<TranscriptEntry> transcript(std::string_view bytes, int limit) {
    std::vector<TranscriptEntry> entries;
    if (limit < 1) return entries;
    std::vector<std::size_t> pending;
    const auto steps = JSONLines::objects(bytes, maxLineBytes);
    for (std::size_t position = 0; position < steps.size(); ++position) {
        const Json& step = steps[position];
        const auto type = stringMember(step, "type");
        if (!type) continue;
        const auto number = stepNumber(step);
        const std::string id = "step-" + std::to_string(number ? *number : static_cast<std::int64_t>(position));
        std::optional<Date> at;
        if (const Json* created = member(step, "created_at")) at = parseDate(*created);
        if (*type == "USER_INPUT") {
            pending.clear();
            auto text = cleanUserText(stringMember(step, "content"));
            if (!text) continue;
            entries.push_back(TranscriptEntry::make(id, TranscriptEntry::Role::user, std::move(*text), std::nullopt, at));
        } else if (*type == "PLANNER_RESPONSE") {
            pending.clear();
            if (auto text = cleanText(stringMember(step, "content")))
                entries.push_back(
                    TranscriptEntry::make(id, TranscriptEntry::Role::assistant, std::move(*text), std::nullopt, at));
            const Json* calls = member(step, "tool_calls");
            if (!calls || !calls->is_array()) continue;
            std::size_t k = 0;
            for (const auto& call : *calls) {
                if (!call.is_object()) continue;
                const std::string name = *toolName(call);
                const Json* given = member(call, "args");
                const Json args = given && given->is_object() ? *given : Json();
                auto entry = TranscriptEntry::make(id + ":tool:" + std::to_string(k), TranscriptEntry::Role::tool,
                                                   toolSummary(name, args), name, at);
                entry.toolFilePaths = toolFilePaths(name, args);
                pending.push_back(entries.size());
                entries.push_back(std::move(entry));
                ++k;
            }
        } else if (*type == "GENERIC") {
            if (pending.empty()) continue;
            if (auto status = stringMember(step, "status"); status && upperASCII(*status) == "RUNNING") continue;
            const std::size_t target = pending.front();
            pending.erase(pending.begin());
            entries[target].toolResult = toolResult(step, at);
        }
    }
    if (entries.size() > static_cast<std::size_t>(limit))
        entries.erase(entries.begin(), entries.end() - limit);
    return entries;
}

TailActivity tailActivity(std::string_view bytes) {
    TailActivity activity;
    const auto steps = JSONLines::objects(bytes, maxLineBytes);
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        const auto type = stringMember(*step, "type");
        if (type != "USER_INPUT" && type != "PLANNER_RESPONSE" && type != "GENERIC") continue;
        const Json* created = member(*step, "created_at");
        if (!created) continue;
        if (auto at = parseDate(*created)) {
            activity.lastActivityAt = at;
            break;
        }
    }
    const auto last = transcript(bytes, 1);
    if (!last.empty()) {
        const auto& entry = last.back();
        if (entry.role == TranscriptEntry::Role::assistant) {
            activity.activityLine = ActivityLine::firstLine(entry.text);
        } else if (entry.role == TranscriptEntry::Role::tool) {
            activity.activityLine = ActivityLine::tool(entry.toolName ? *entry.toolName : "tool", entry.text);
        }
    }
    return activity;
}

}  // namespace nuvik::host::GeminiParsers
