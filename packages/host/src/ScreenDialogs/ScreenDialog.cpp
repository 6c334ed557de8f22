#include "ScreenDialogs/ScreenDialog.hpp"

#include <algorithm>
#include <array>

#include "Screen/ScreenActivity.hpp"
#include "Screen/ScreenText.hpp"
#include "ScreenDialogs/DialogText.hpp"
#include "nuvik/approval/ApprovalEvidence.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {
namespace {

constexpr std::size_t windowCharacters = 65'536;
constexpr std::size_t windowLines = 40;
constexpr std::size_t minChoices = 2;
constexpr std::size_t maxChoices = 9;
constexpr std::size_t maxLinesBelowChoices = 8;

constexpr std::string_view borderCharacters = "─━═╌╍┄┅╭╮╰╯┌┐└┘├┤ ";
constexpr std::array<std::string_view, 3> headerGlyphs = {"☐", "□", "◻"};
constexpr std::string_view workingHint = "esc to interrupt";
constexpr std::string_view confirmFooter = "Press enter to confirm";
constexpr std::string_view confirmOrCancelFooter = "Press enter to confirm or esc to cancel";
constexpr std::string_view typeSomething = "Type something.";

bool isBorderOnly(std::string_view line) {
    const auto characters = DialogText::characters(line);
    return std::all_of(characters.begin(), characters.end(),
                       [](std::string_view c) { return borderCharacters.find(c) != std::string_view::npos; });
}

bool isContent(const std::string& line) { return !line.empty() && !isBorderOnly(line); }

struct OptionMatch {
    std::optional<std::string_view> mark;
    int key = 0;
    std::string_view label;
};

// (?:([❯›▶>])\s*)?([1-9])[.)]\s+(.+) spanning the whole line, "." being any
// character but a line break. The label starts after all the white space.
std::optional<OptionMatch> matchOption(std::string_view line) {
    const auto g = DialogText::characters(line);
    OptionMatch match;
    std::size_t i = 0;
    if (!g.empty() && (g[0] == ">" || std::find(ScreenDialog::markers.begin(), ScreenDialog::markers.end(), g[0]) !=
                                         ScreenDialog::markers.end())) {
        match.mark = g[0];
        for (i = 1; i < g.size() && DialogText::isWhiteSpace(g[i]);) ++i;
    }
    if (i >= g.size() || g[i].size() != 1 || g[i][0] < '1' || g[i][0] > '9') return std::nullopt;
    match.key = g[i][0] - '0';
    if (++i >= g.size() || (g[i] != "." && g[i] != ")")) return std::nullopt;
    const std::size_t spaces = ++i;
    while (i < g.size() && DialogText::isWhiteSpace(g[i])) ++i;
    if (i == spaces || i >= g.size()) return std::nullopt;
    if (std::any_of(g.begin() + static_cast<std::ptrdiff_t>(i), g.end(), DialogText::isLineBreak)) return std::nullopt;
    match.label = line.substr(static_cast<std::size_t>(g[i].data() - line.data()));
    return match;
}

bool startsWithHeader(std::string_view line) {
    const auto g = DialogText::characters(line);
    return g.size() >= 2 && g[1] == " " && std::find(headerGlyphs.begin(), headerGlyphs.end(), g[0]) != headerGlyphs.end();
}

std::string withoutFirstCharacters(std::string_view line, std::size_t count) {
    const auto g = DialogText::characters(line);
    if (g.size() <= count) return {};
    return std::string(line.substr(static_cast<std::size_t>(g[count].data() - line.data())));
}

// The last lines of the screen's last characters, each as written.
std::vector<std::string_view> lastLines(std::string_view window, bool dropEmpty) {
    auto lines = DialogText::split(window, '\n');
    if (dropEmpty) std::erase_if(lines, [](std::string_view line) { return line.empty(); });
    if (lines.size() > windowLines) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(windowLines));
    return lines;
}

std::string withoutCarriageReturns(std::string_view text) {
    std::string out(text);
    std::erase(out, '\r');
    return out;
}

}  // namespace

std::string ScreenDialog::clean(std::string_view line) {
    std::string_view text = ScreenText::trimmed(line);
    for (std::string_view bar : {"│", "┃"}) {
        if (text.starts_with(bar) && DialogText::characters(text).front() == bar) text.remove_prefix(bar.size());
        if (text.ends_with(bar) && DialogText::characters(text).back() == bar) text.remove_suffix(bar.size());
    }
    return std::string(ScreenText::trimmed(text));
}

std::optional<ScreenDialog> ScreenDialog::parse(std::string_view screen) { return parse(screen, false); }

std::optional<ScreenDialog> ScreenDialog::parse(std::string_view screen, bool checkingInput) {
    const std::string valid = text::validUTF8(screen);
    const std::string window = withoutCarriageReturns(DialogText::lastCharacters(valid, windowCharacters));
    std::vector<std::string> lines;
    for (std::string_view line : lastLines(window, false)) lines.push_back(clean(line));

    if (!checkingInput && std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find(workingHint) != std::string::npos || ScreenActivity::parse(line).has_value();
        }))
        return std::nullopt;

    std::vector<Option> options;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const auto match = matchOption(lines[index]);
        if (!match) continue;
        const bool marked = match->mark && std::find(markers.begin(), markers.end(), *match->mark) != markers.end();
        options.push_back(Option{index, match->key, std::string(ScreenText::trimmed(match->label)), marked});
    }

    // Only the newest list counts: an older one may still be visible above it.
    const auto newest = std::find_if(options.rbegin(), options.rend(), [](const Option& o) { return o.key == 1; });
    if (newest == options.rend()) return std::nullopt;
    options.erase(options.begin(), std::prev(newest.base()));
    if (options.size() < minChoices || options.size() > maxChoices) return std::nullopt;
    for (std::size_t k = 0; k < options.size(); ++k)
        if (options[k].key != static_cast<int>(k) + 1) return std::nullopt;
    if (std::count_if(options.begin(), options.end(), [](const Option& o) { return o.marked; }) != 1)
        return std::nullopt;
    const auto selected = static_cast<std::size_t>(
        std::find_if(options.begin(), options.end(), [](const Option& o) { return o.marked; }) - options.begin());

    const std::size_t lastLine = options.back().line;
    if (std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(lastLine) + 1, lines.end(),
                      [](const std::string& line) { return !line.empty(); }) > static_cast<std::ptrdiff_t>(maxLinesBelowChoices))
        return std::nullopt;

    std::vector<std::string> context;
    for (std::size_t index = 0; index < options.front().line; ++index)
        if (isContent(lines[index])) context.push_back(lines[index]);

    std::optional<std::size_t> headerPosition;
    ScreenDialog dialog;
    for (std::size_t k = context.size(); k-- > 0;) {
        if (!startsWithHeader(context[k])) continue;
        dialog.questionHeader = withoutFirstCharacters(context[k], 2);
        headerPosition = k;
        break;
    }

    for (std::size_t k = 0; k < options.size(); ++k) {
        std::vector<std::string> detail;
        if (k + 1 < options.size())
            for (std::size_t index = options[k].line + 1; index < options[k + 1].line; ++index)
                if (isContent(lines[index])) detail.push_back(lines[index]);
        dialog.optionDetails.push_back(DialogText::joined(detail, " "));
    }

    const std::optional<std::string> lastContext =
        context.empty() ? std::nullopt : std::optional<std::string>(context.back());
    dialog.refusalChoice = refusal(options, lastContext, lines);
    if (lastContext) dialog.question = WireLimits::truncate(*lastContext, maxLabelCharacters);
    for (const auto& option : options) dialog.choices.push_back(WireLimits::truncate(option.label, maxLabelCharacters));
    dialog.selectedIndex = selected;

    if (std::any_of(options.begin(), options.end(), [](const Option& o) { return o.label == typeSomething; })) {
        const std::size_t from = headerPosition ? *headerPosition + 1 : 0;
        dialog.questionLines = DialogText::joined(
            std::vector<std::string>(context.begin() + static_cast<std::ptrdiff_t>(from), context.end()), " ");
    }
    dialog.context = digest(DialogText::joined(context, "\n"));

    if (dialog.refusalChoice) {
        std::vector<std::string> labels;
        for (const auto& option : options) labels.push_back(option.label);
        dialog.completeDetail = completeEvidence(screen, labels);
    }
    return dialog;
}

std::optional<std::string> ScreenDialog::refusal(const std::vector<Option>& options,
                                                 const std::optional<std::string>& question,
                                                 const std::vector<std::string>& lines) {
    if (options.empty()) return std::nullopt;
    const std::string& first = options.front().label;
    const std::string& last = options.back().label;
    // A refusal must be unmistakable: no other choice may read the same.
    if (std::count_if(options.begin(), options.end(), [&](const Option& o) {
            return text::canonicallyEquivalent(o.label, last);
        }) != 1)
        return std::nullopt;
    for (std::size_t index = options.back().line + 1; index < lines.size(); ++index) {
        const std::string& line = lines[index];
        if (line.empty() || isBorderOnly(line) || line == confirmFooter || line == confirmOrCancelFooter) continue;
        return std::nullopt;
    }
    if (first == "Yes" && (last == "No" || last == "No, and tell Claude what to do differently (esc)") &&
        question == "Do you want to proceed?")
        return last;
    if (first == "Yes, proceed (y)" && last == "No, and tell Codex what to do differently (esc)") return last;
    return std::nullopt;
}

bool ScreenDialog::blocksTerminalInput(std::string_view screen) {
    if (parse(screen, true)) return true;
    // Carriage returns go here too: a CR LF screen must not slip past the guard.
    const std::string valid = text::validUTF8(screen);
    const std::string window = withoutCarriageReturns(DialogText::lastCharacters(valid, windowCharacters));
    for (std::string_view line : lastLines(window, true)) {
        const std::string cleaned = clean(line);
        if (cleaned == confirmFooter || cleaned == confirmOrCancelFooter || cleaned == "Do you want to proceed?" ||
            cleaned == "Would you like to run the following command?")
            return true;
    }
    return false;
}

std::string ScreenDialog::digest(std::string_view text) { return ApprovalEvidence::hash(text).substr(0, 16); }

}  // namespace nuvik::host
