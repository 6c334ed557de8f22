#include "Screen/ScreenActivity.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "Screen/ScreenText.hpp"
#include "Screen/UnicodePattern.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host::ScreenActivity {
namespace {

// Counted repetitions count user-perceived characters, not code points, so a
// verb written with combining accents or emoji sequences gets the same room
// as a plain one. A "character" here is never a line break, as "." reads.
const std::string character = R"((?:(?![\n\x{0B}\f\r\x{85}\x{2028}\x{2029}])\X))";
const std::string unparenthesised = R"((?:(?![()\n\x{0B}\f\r\x{85}\x{2028}\x{2029}])\X))";

// Capture 1 the bullet, 2 the verb; matched at the start of a line.
const UnicodePattern& codexWorkingPattern() {
    static const UnicodePattern pattern(
        R"(^([•◦]) (Working|Waiting for background terminal) \(\d[\dhms ]* [•·] esc to interrupt\))");
    return pattern;
}

// Capture 1 the spinner, 2 the text; the line ends with "..." or "…".
const UnicodePattern& geminiWorkingPattern() {
    static const UnicodePattern pattern(R"(^\s*([⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏⣾⣽⣻⢿⡿⣟⣯⣷])\s+((?!\s))" + character + character +
                                        R"({0,120}(?:\.{3}|…))$)");
    return pattern;
}

// Capture 1 the glyph, 2 the verb, 3 the parenthesised details, 4 the rest.
// The verb is the shortest run up to an ellipsis, or one of the fixed verbs.
const UnicodePattern& statusPattern() {
    static const UnicodePattern pattern(R"(^\s*([·✢✳✶✻✽✺✹*•◦⏺])\s+((?![\s(]))" + character + unparenthesised +
                                        R"({0,60}?…|Working|Waiting for background terminal|Thinking|Running)" +
                                        unparenthesised + R"({0,40})\s*(?:\(()" + character +
                                        R"({0,160}?)\))?(.*)$)");
    return pattern;
}

const UnicodePattern& elapsedPattern() {
    static const UnicodePattern pattern(R"(\d+[hms]\b)");
    return pattern;
}

const UnicodePattern& innerSeparator() {
    static const UnicodePattern pattern(R"(\s[·•]\s)");
    return pattern;
}

const UnicodePattern& restSeparator() {
    static const UnicodePattern pattern(R"(\s·\s)");
    return pattern;
}

constexpr std::string_view middleDot = "\u00B7";
constexpr std::string_view ellipsis = "\u2026";
constexpr std::string_view separator = " \u00B7 ";
constexpr std::string_view composerMark = "\u203A";
constexpr std::string_view boxBorder = "\u2500\u2500\u2500\u2500";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string cut(std::string_view text) {
    return WireLimits::truncate(ScreenText::collapsed(text), static_cast<std::int64_t>(maxActivityCharacters));
}

// Spaces and middle dots off both ends.
std::string_view trimmedDots(std::string_view text) {
    for (;;) {
        const auto before = text.size();
        text = ScreenText::trimmed(text);
        while (text.starts_with(middleDot)) text.remove_prefix(middleDot.size());
        while (text.ends_with(middleDot)) text.remove_suffix(middleDot.size());
        if (text.size() == before) return text;
    }
}

// The last `count` of the lines.
std::vector<std::string_view> lastLines(std::vector<std::string_view> lines, std::size_t count) {
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    return lines;
}

}  // namespace

std::optional<std::string> geminiSpinnerText(std::string_view line) {
    auto match = geminiWorkingPattern().wholeMatch(line);
    if (!match || !(*match)[2]) return std::nullopt;
    std::string text(ScreenText::trimmed(*(*match)[2]));
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> parse(std::string_view line) {
    if (auto gemini = geminiSpinnerText(line)) return cut(*gemini);

    auto match = statusPattern().wholeMatch(line);
    if (!match) return std::nullopt;
    const auto& captures = *match;
    const std::string glyph = captures[1].value_or("");
    const std::string verb(ScreenText::trimmed(captures[2].value_or("")));
    const std::string inner(ScreenText::trimmed(captures[3].value_or("")));
    const std::string rest = captures[4].value_or("");

    // A bullet alone is a list item; only an elapsed time makes it a status.
    if ((glyph == "\u2022" || glyph == "\u25E6") && !elapsedPattern().matchesSomewhere(inner)) return std::nullopt;
    if (inner.empty() && !contains(verb, ellipsis)) return std::nullopt;

    std::string text = verb;
    for (const auto& piece : innerSeparator().split(inner)) {
        const auto kept = ScreenText::trimmed(piece);
        if (kept.empty() || contains(kept, "esc to interrupt")) continue;
        text.append(separator).append(kept);
    }
    for (const auto& piece : restSeparator().split(rest)) {
        const auto kept = trimmedDots(piece);
        if (kept.empty() || kept.starts_with("/") || contains(kept, "to view") || contains(kept, "to close")) continue;
        text.append(separator).append(kept);
    }
    return cut(text);
}

std::optional<std::string> statusLine(std::string_view screen) {
    const auto lines = lastLines(ScreenText::lines(screen, ScreenText::EmptyLines::keep), scanLines);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (auto text = parse(ScreenText::prefix(*line, scanCharacters))) return text;
    return std::nullopt;
}

std::optional<std::string> codexWorkingLine(std::string_view screen) {
    auto lines = lastLines(ScreenText::lines(screen, ScreenText::EmptyLines::drop), scanLines);
    const auto composer = std::find_if(lines.rbegin(), lines.rend(),
                                       [](std::string_view line) { return line.starts_with(composerMark); });
    if (composer != lines.rend()) lines.erase(std::prev(composer.base()), lines.end());

    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const std::string head = ScreenText::prefix(*line, scanCharacters);
        if (codexWorkingPattern().prefixMatch(head)) return parse(head);
        // Other output between the working line and the composer: Codex is not working.
        if (!head.starts_with("  ") && !ScreenText::isBlank(head)) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> geminiWorkingLine(std::string_view screen) {
    auto lines = lastLines(ScreenText::lines(screen, ScreenText::EmptyLines::drop), scanLines);
    std::vector<std::string> heads;
    heads.reserve(lines.size());
    for (auto line : lines) heads.push_back(ScreenText::prefix(line, scanCharacters));

    // The input box's top border: the highest border line among the lowest ones.
    std::size_t end = heads.size();
    const std::size_t lowest = heads.size() > inputBoxLines ? heads.size() - inputBoxLines : 0;
    for (std::size_t i = heads.size(); i > lowest; --i)
        if (contains(heads[i - 1], boxBorder)) end = i - 1;

    for (std::size_t i = end; i > 0; --i)
        if (auto text = geminiSpinnerText(heads[i - 1])) return cut(*text);
    return std::nullopt;
}

}  // namespace nuvik::host::ScreenActivity
