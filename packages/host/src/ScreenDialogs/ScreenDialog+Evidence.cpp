#include "ScreenDialogs/ScreenDialog.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Screen/ScreenText.hpp"
#include "ScreenDialogs/DialogText.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace {

constexpr std::size_t maxScreenBytes = 65'536;
constexpr std::string_view codexQuestion = "Would you like to run the following command?";
constexpr std::string_view codexFooter = "Press enter to confirm or esc to cancel";
constexpr std::string_view claudeTitle = "Bash command";
constexpr std::string_view claudeQuestion = "Do you want to proceed?";
constexpr std::string_view bar = "│";

// Controls and format characters (a tab, a CR, an escape, a zero-width
// joiner) can hide or rearrange what the user would read.
bool hasHiddenCharacters(std::string_view valid) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(valid.data());
    const auto length = static_cast<int32_t>(valid.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c == U'\n') continue;
        const auto type = u_charType(c);
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) return true;
    }
    return false;
}

bool hasEqualLabels(const std::vector<std::string>& options) {
    for (std::size_t i = 0; i < options.size(); ++i)
        for (std::size_t j = i + 1; j < options.size(); ++j)
            if (text::canonicallyEquivalent(options[i], options[j])) return true;
    return false;
}

std::string joinedLines(const std::vector<std::string_view>& lines, std::size_t from, std::size_t through) {
    std::string out;
    for (std::size_t k = from; k <= through; ++k) {
        if (k > from) out += '\n';
        out += lines[k];
    }
    return out;
}

std::optional<std::size_t> onlyLine(const std::vector<std::string_view>& lines, auto&& predicate) {
    std::optional<std::size_t> found;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (!predicate(ScreenText::trimmed(lines[k]))) continue;
        if (found) return std::nullopt;
        found = k;
    }
    return found;
}

std::optional<std::string> codexBlock(const std::vector<std::string_view>& lines) {
    const auto start = onlyLine(lines, [](std::string_view line) { return line == codexQuestion; });
    const std::size_t footer = lines.size() - 1;
    if (!start || *start >= footer) return std::nullopt;
    for (std::size_t k = *start + 1; k <= footer; ++k) {
        const auto line = ScreenText::trimmed(lines[k]);
        if (line.empty()) continue;
        if (!line.starts_with("$ ")) return std::nullopt;
        return joinedLines(lines, *start, footer);
    }
    return std::nullopt;
}

}  // namespace

bool ScreenDialog::border(std::string_view line, std::string_view left, std::string_view right) {
    const auto g = DialogText::characters(line);
    if (g.size() < 4 || g.front() != left || g.back() != right) return false;
    return std::all_of(g.begin() + 1, g.end() - 1, [](std::string_view c) { return c == "─"; });
}

namespace {

std::optional<std::string> claudeBox(const std::vector<std::string_view>& lines,
                                     bool (*isBorder)(std::string_view, std::string_view, std::string_view)) {
    const std::size_t footer = lines.size() - 1;
    if (!isBorder(ScreenText::trimmed(lines[footer]), "╰", "╯")) return std::nullopt;
    const auto top = onlyLine(lines, [&](std::string_view line) { return isBorder(line, "╭", "╮"); });
    if (!top || *top + 1 >= footer) return std::nullopt;

    std::vector<std::string_view> interior;
    std::vector<std::string_view> contents;
    for (std::size_t k = *top + 1; k < footer; ++k) {
        const auto line = ScreenText::trimmed(lines[k]);
        const auto g = DialogText::characters(line);
        if (g.empty() || g.front() != bar || g.back() != bar) return std::nullopt;
        const auto inside = g.size() < 2 ? std::string_view{} : line.substr(bar.size(), line.size() - 2 * bar.size());
        interior.push_back(line);
        contents.push_back(ScreenText::trimmed(inside));
    }
    if (contents.front() != claudeTitle) return std::nullopt;
    const auto asks = [](std::string_view line) { return line.find(claudeQuestion) != std::string_view::npos; };
    const auto question = std::find_if(interior.begin() + 1, interior.end(), asks);
    if (question == interior.end()) return std::nullopt;
    const auto commands = static_cast<std::size_t>(question - interior.begin());
    if (std::all_of(contents.begin() + 1, contents.begin() + static_cast<std::ptrdiff_t>(commands),
                    [](std::string_view content) { return content.empty(); }))
        return std::nullopt;
    return joinedLines(lines, *top, footer);
}

}  // namespace

std::optional<std::string> ScreenDialog::completeEvidence(std::string_view screen,
                                                          const std::vector<std::string>& options) {
    if (screen.size() > maxScreenBytes) return std::nullopt;
    // Evidence is the exact text on screen; replaced bytes would not be.
    if (!text::isValidUTF8(screen)) return std::nullopt;
    if (hasEqualLabels(options) || hasHiddenCharacters(screen)) return std::nullopt;

    auto lines = DialogText::split(screen, '\n');
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.empty()) return std::nullopt;

    const auto candidate = ScreenText::trimmed(lines.back()) == codexFooter ? codexBlock(lines)
                                                                             : claudeBox(lines, &ScreenDialog::border);
    if (!candidate) return std::nullopt;

    if (candidate->find("…") != std::string::npos || candidate->find("...") != std::string::npos) return std::nullopt;
    const std::string folded = text::unicodeLowercased(*candidate);
    for (std::string_view elided : {"ctrl+", "truncated", "lines hidden"})
        if (folded.find(elided) != std::string::npos) return std::nullopt;
    for (const auto& label : options) {
        if (text::graphemeCount(label) >= maxLabelCharacters) return std::nullopt;
        if (candidate->find(label) == std::string::npos) return std::nullopt;
    }
    return candidate;
}

}  // namespace nuvik::host
