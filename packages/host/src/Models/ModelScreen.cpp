#include "Models/ModelScreen.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <set>

#include "Agents/GeminiParsers.hpp"

namespace nuvik::host::ModelScreen {

namespace {

using namespace std::string_view_literals;

// Words a confirmation may show in place of a model name.
const std::set<std::string, std::less<>>& rejectedModelTokens() {
    static const std::set<std::string, std::less<>> tokens{"default", "unknown", "none", "error", "failed"};
    return tokens;
}

constexpr std::array markers{"\u2022 "sv, "\u25CF "sv, "\u23BF "sv, "\u2514 "sv, "\u23FA "sv, "\u2713 "sv};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

template <class Pred> std::string_view trim(std::string_view text, Pred drop) {
    while (!text.empty() && drop(text.front())) text.remove_prefix(1);
    while (!text.empty() && drop(text.back())) text.remove_suffix(1);
    return text;
}
std::string_view trimSpaces(std::string_view text) { return trim(text, isSpaceOrTab); }
std::string_view trimSpacesAndStops(std::string_view text) {
    return trim(text, [](char c) { return c == ' ' || c == '.'; });
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool hasWhiteSpace(std::string_view text) { return std::any_of(text.begin(), text.end(), isSpace); }

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool rejected(std::string_view name) { return rejectedModelTokens().contains(lower(name)); }

std::vector<std::string_view> words(std::string_view text, bool (*separator)(char)) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || separator(text[i])) {
            if (i > start) out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::string withoutColours(std::string_view screen) {
    std::string out;
    out.reserve(screen.size());
    for (std::size_t i = 0; i < screen.size(); ++i) {
        if (screen[i] == '\x1B' && i + 1 < screen.size() && screen[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < screen.size() && (isDigit(screen[j]) || screen[j] == ';')) ++j;
            if (j < screen.size() && screen[j] == 'm') {
                i = j;
                continue;
            }
        }
        out.push_back(screen[i]);
    }
    return out;
}

bool dropPrefix(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}
bool dropSuffix(std::string_view& text, std::string_view suffix) {
    if (!text.ends_with(suffix)) return false;
    text.remove_suffix(suffix.size());
    return true;
}

SessionModel model(std::optional<std::string> name, std::optional<std::string> effort) {
    SessionModel m;
    m.name = std::move(name);
    m.effort = std::move(effort);
    return m;
}

std::optional<SessionModel> parseCodex(std::string_view line) {
    constexpr auto prefix = "Model changed to "sv;
    constexpr auto suffix = " for this session only"sv;
    if (line.size() < prefix.size() + suffix.size() || !line.starts_with(prefix) || !line.ends_with(suffix))
        return std::nullopt;
    const auto middle = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    const auto parts = words(middle, [](char c) { return c == ' '; });
    if (parts.empty() || !ModelChange::validName(parts[0])) return std::nullopt;
    if (parts.size() == 1) return model(std::string(parts[0]), std::nullopt);
    if (parts.size() != 2) return std::nullopt;
    if (contains(ModelChange::efforts("codex"), parts[1])) return model(std::string(parts[0]), std::string(parts[1]));
    if (parts[1] == "default") return model(std::string(parts[0]), std::nullopt);
    return std::nullopt;
}

// The first word of an effort line, when it is one of the agent's efforts.
std::optional<SessionModel> effortLine(std::string_view rest, std::string_view agent) {
    const auto parts = words(trimSpaces(rest), isSpace);
    if (parts.empty()) return std::nullopt;
    const auto word = lower(trim(parts[0], [](char c) { return c == '.' || c == ',' || c == ')'; }));
    if (!contains(ModelChange::efforts(agent), word)) return std::nullopt;
    return model(std::nullopt, word);
}

// "opus", "Sonnet 4.5" and the like, matched whole and in any letter case.
std::optional<std::string> claudeDisplayName(std::string_view text) {
    const auto low = lower(text);
    for (std::string_view family : {"opus"sv, "sonnet"sv, "haiku"sv}) {
        std::string_view rest = low;
        if (!dropPrefix(rest, family)) continue;
        if (rest.empty()) return std::string(family);
        std::size_t spaces = 0;
        while (spaces < rest.size() && isSpace(rest[spaces])) ++spaces;
        if (spaces == 0) return std::nullopt;
        rest.remove_prefix(spaces);
        std::size_t major = 0;
        while (major < rest.size() && isDigit(rest[major])) ++major;
        if (major == 0 || major >= rest.size() || rest[major] != '.') return std::nullopt;
        const auto minor = rest.substr(major + 1);
        if (minor.empty() || minor.size() > 2 || !std::all_of(minor.begin(), minor.end(), isDigit)) return std::nullopt;
        return "claude-" + std::string(family) + "-" + std::string(rest.substr(0, major)) + "-" + std::string(minor);
    }
    return std::nullopt;
}

std::optional<std::string> parseClaudeModelTarget(std::string_view text) {
    text = trimSpacesAndStops(text);
    if (dropSuffix(text, " for this session only")) text = trimSpaces(text);
    if (dropSuffix(text, " for this session")) text = trimSpaces(text);
    const auto open = text.rfind('(');
    const auto close = text.rfind(')');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open &&
        close == text.size() - 1) {
        const auto inner = trimSpaces(text.substr(open + 1, close - open - 1));
        if (ModelChange::validName(inner) && !rejected(inner)) return std::string(inner);
    }
    if (!hasWhiteSpace(text) && ModelChange::validName(text) && !rejected(text)) return std::string(text);
    return claudeDisplayName(text);
}

std::optional<SessionModel> parseClaude(std::string_view line) {
    for (auto prefix : {"Set effort level to "sv, "Effort set to "sv}) {
        std::string_view rest = line;
        if (dropPrefix(rest, prefix)) return effortLine(rest, "claude");
    }
    for (auto prefix : {"Set model to "sv, "Model set to "sv, "Kept model as "sv}) {
        std::string_view rest = line;
        if (!dropPrefix(rest, prefix)) continue;
        auto name = parseClaudeModelTarget(trimSpaces(rest));
        if (!name) return std::nullopt;
        return model(std::move(name), std::nullopt);
    }
    return std::nullopt;
}

// "(high)" at the end of a display name: the effort word, lower-cased.
struct DisplayTail {
    std::string_view body;
    std::optional<std::string_view> group;
};
std::optional<DisplayTail> splitDisplayTail(std::string_view text) {
    if (!text.ends_with(')')) return DisplayTail{text, std::nullopt};
    const auto open = text.rfind(" (");
    if (open == std::string_view::npos) return std::nullopt;
    const auto group = text.substr(open + 2, text.size() - open - 3);
    if (group.empty() || !std::all_of(group.begin(), group.end(), isLetter)) return std::nullopt;
    return DisplayTail{text.substr(0, open), group};
}

std::optional<std::optional<std::string>> geminiEffort(std::optional<std::string_view> group) {
    if (!group) return std::optional<std::string>{};
    const auto word = lower(*group);
    if (!contains(ModelChange::efforts("gemini"), word)) return std::nullopt;
    return std::optional<std::string>{word};
}

// "Gemini 3.1 Pro (high)": the match, or none when the text is not of that form.
std::optional<std::optional<SessionModel>> geminiDisplayName(std::string_view text) {
    std::string_view rest = text;
    if (!dropPrefix(rest, "Gemini ")) return std::nullopt;
    const auto tail = splitDisplayTail(rest);
    if (!tail) return std::nullopt;
    const auto parts = tail->body;
    const auto space = parts.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto version = parts.substr(0, space);
    const auto variant = parts.substr(space + 1);
    const bool versionOK = !version.empty() && std::all_of(version.begin(), version.end(), [](char c) {
        return isDigit(c) || c == '.';
    });
    const bool variantOK = !variant.empty() && std::all_of(variant.begin(), variant.end(), [](char c) {
        return isDigit(c) || isLetter(c) || c == '-';
    });
    if (!versionOK || !variantOK) return std::nullopt;
    const auto name = "gemini-" + std::string(version) + "-" + lower(variant);
    if (!ModelChange::validStrictName(name)) return std::optional<SessionModel>{};
    const auto effort = geminiEffort(tail->group);
    if (!effort) return std::optional<SessionModel>{};
    return std::optional<SessionModel>{model(name, *effort)};
}

// "Claude Sonnet 4.5 (high)", case-sensitive.
std::optional<SessionModel> geminiClaudeName(std::string_view text) {
    std::string_view rest = text;
    if (!dropPrefix(rest, "Claude ")) return std::nullopt;
    const auto tail = splitDisplayTail(rest);
    if (!tail) return std::nullopt;
    std::string_view body = tail->body;
    for (std::string_view family : {"Opus"sv, "Sonnet"sv, "Haiku"sv}) {
        std::string_view numbers = body;
        if (!dropPrefix(numbers, family) || !dropPrefix(numbers, " ")) continue;
        const auto dot = numbers.find('.');
        if (dot == std::string_view::npos) return std::nullopt;
        const auto major = numbers.substr(0, dot);
        const auto minor = numbers.substr(dot + 1);
        if (major.empty() || !std::all_of(major.begin(), major.end(), isDigit) || minor.empty() || minor.size() > 2 ||
            !std::all_of(minor.begin(), minor.end(), isDigit))
            return std::nullopt;
        const auto effort = geminiEffort(tail->group);
        if (!effort) return std::nullopt;
        return model("claude-" + lower(family) + "-" + std::string(major) + "-" + std::string(minor), *effort);
    }
    return std::nullopt;
}

std::optional<SessionModel> parseGeminiModelTarget(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (!hasWhiteSpace(text) && ModelChange::validStrictName(text) && !rejected(text)) {
        auto [name, effort] = GeminiParsers::splitModelSlug(text);
        return model(std::move(name), std::move(effort));
    }
    if (auto display = geminiDisplayName(text)) return *display;
    if (text == "Orchestrator (Neon)") return model("gemini-pro-orchestrator-neon", std::nullopt);
    if (text == "Orchestrator (Carbon)") return model("gemini-pro-orchestrator", std::nullopt);
    if (text == "Orchestrator (Argon)") return model("gemini-pro-orchestrator-argon", std::nullopt);
    return geminiClaudeName(text);
}

std::optional<SessionModel> parseGemini(std::string_view line) {
    {
        std::string_view rest = line;
        if (dropPrefix(rest, "Effort set to ")) return effortLine(rest, "gemini");
    }
    for (auto prefix : {"Model set to "sv, "Model already set to "sv}) {
        std::string_view rest = line;
        if (!dropPrefix(rest, prefix)) continue;
        if (const auto cut = rest.find_first_of(":;"); cut != std::string_view::npos) rest = rest.substr(0, cut);
        return parseGeminiModelTarget(trimSpacesAndStops(rest));
    }
    return std::nullopt;
}

}  // namespace

std::vector<SessionModel> confirmations(std::string_view screen, std::string_view agent) {
    std::optional<SessionModel> (*parse)(std::string_view) = nullptr;
    if (agent == "codex") parse = parseCodex;
    else if (agent == "claude") parse = parseClaude;
    else if (agent == "gemini") parse = parseGemini;
    if (!parse || screen.size() > maxScreenBytes) return {};
    const auto plain = withoutColours(screen);
    std::vector<SessionModel> found;
    for (auto line : words(plain, [](char c) { return c == '\n'; })) {
        line = trim(line, isSpace);
        for (auto marker : markers)
            if (dropPrefix(line, marker)) {
                line = trimSpaces(line);
                break;
            }
        if (auto confirmed = parse(line)) found.push_back(std::move(*confirmed));
    }
    return found;
}

}  // namespace nuvik::host::ModelScreen
