#include "Tmux/TmuxParsers.hpp"

#include <climits>
#include <cstdint>
#include <optional>

#include <unicode/unistr.h>

#include "Config/LocalHostNames.hpp"
#include "Discovery/DiscoveryCoverage.hpp"
#include "Screen/TerminalSummary.hpp"
#include "Text/SignedDecimal.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeProperties.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::TmuxParsers {
namespace {

// Fields of a free text are printed only when they hold no control
// character: a line break would start a line of its own making.
std::string withoutControls(std::string_view variable) {
    const std::string value = "#{" + std::string(variable) + "}";
    return "#{?#{m/r:[[:cntrl:]]," + value + "},," + value + "}";
}

std::optional<std::int32_t> parsePid(std::string_view text) {
    const auto value = parseSignedDecimal(text);
    if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

// At most `count` fields: the last one keeps any further TAB.
std::vector<std::string_view> fields(std::string_view line, std::size_t count) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < count) {
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos) break;
        out.push_back(line.substr(0, tab));
        line.remove_prefix(tab + 1);
    }
    out.push_back(line);
    return out;
}

bool isBlank(std::string_view text) {
    for (char32_t scalar : nuvik::text::unicodeScalars(text))
        if (!nuvik::text::isWhiteSpaceOrLineBreak(scalar)) return false;
    return true;
}

std::optional<TmuxPane> pane(std::string_view line, DiscoveryCoverage* coverage) {
    const auto f = fields(line, listingFields);
    const auto pid = f.size() == listingFields ? parsePid(f[1]) : std::nullopt;
    if (!pid || !isPaneID(f[0])) {
        DiscoveryCoverage::incomplete(coverage);
        return std::nullopt;
    }
    if (f[5] == "1") return std::nullopt;  // a dead pane

    TmuxPane p;
    p.paneId = std::string(f[0]);
    p.pid = *pid;
    p.session = std::string(f[2]);
    p.windowIndex = std::string(f[3]);
    p.paneIndex = std::string(f[4]);
    p.columns = parseSignedDecimal(f[6]);
    p.rows = parseSignedDecimal(f[7]);
    p.attached = parseSignedDecimal(f[8]).value_or(0) > 0;
    if (!f[9].empty()) p.currentPath = std::string(f[9]);
    if (!isBlank(f[10])) p.title = nuvik::text::prefixGraphemes(f[10], maxTitleCharacters);
    return p;
}

std::string folded(std::string_view text) {
    const std::string composed = nuvik::text::canonicalComposed(text);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(
        icu::StringPiece(composed.data(), static_cast<std::int32_t>(composed.size())));
    s.foldCase();
    std::string out;
    s.toUTF8String(out);
    return out;
}

// The first non-empty part of the name between dots.
std::optional<std::string_view> firstLabel(std::string_view name) {
    while (!name.empty()) {
        const auto dot = name.find('.');
        const auto label = name.substr(0, dot);
        if (!label.empty()) return label;
        if (dot == std::string_view::npos) break;
        name.remove_prefix(dot + 1);
    }
    return std::nullopt;
}

}  // namespace

const std::string& listFormat() {
    static const std::string format = [] {
        const std::vector<std::string> references = {
            "#{pane_id}",      "#{pane_pid}",    "#{session_name}",       "#{window_index}",
            "#{pane_index}",   "#{pane_dead}",   "#{pane_width}",         "#{pane_height}",
            "#{session_attached}", withoutControls("pane_current_path"), withoutControls("pane_title"),
        };
        std::string joined;
        for (const auto& reference : references) {
            if (!joined.empty()) joined.push_back('\t');
            joined += reference;
        }
        return joined;
    }();
    return format;
}

std::vector<TmuxPane> panes(std::string_view listing, DiscoveryCoverage* coverage) {
    // Titles and paths reach session rows: the text must be valid UTF-8.
    std::string text;
    if (!nuvik::text::isValidUTF8(listing)) {
        text = nuvik::text::validUTF8(listing);
        listing = text;
    }
    std::vector<TmuxPane> result;
    std::size_t lines = 0;
    while (!listing.empty()) {
        const auto newline = listing.find('\n');
        const auto line = listing.substr(0, newline);
        listing.remove_prefix(newline == std::string_view::npos ? listing.size() : newline + 1);
        if (line.empty()) continue;
        if (++lines > maxListingLines) {
            DiscoveryCoverage::incomplete(coverage);
            break;
        }
        if (auto p = pane(line, coverage)) result.push_back(std::move(*p));
    }
    return result;
}

bool isPaneID(std::string_view text) {
    if (text.size() < 2 || text.size() > 10 || text.front() != '%') return false;
    for (char c : text.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

std::string socketName(std::string_view socketPath) { return TerminalSummary::lastPathComponent(socketPath); }

std::vector<std::string> localHostNames() { return LocalHostNames::system().all(); }

bool isHostName(std::string_view text, const std::vector<std::string>& hostNames) {
    const std::string wanted = folded(text);
    for (const auto& name : hostNames) {
        if (wanted == folded(name)) return true;
        if (auto label = firstLabel(name); label && wanted == folded(*label)) return true;
    }
    return false;
}

std::vector<std::string> keyArguments(TerminalKey key) {
    switch (key) {
        case TerminalKey::enter: return {"Enter"};
        case TerminalKey::escape: return {"Escape"};
        case TerminalKey::tab: return {"Tab"};
        case TerminalKey::shiftTab: return {"BTab"};
        case TerminalKey::up: return {"Up"};
        case TerminalKey::down: return {"Down"};
        case TerminalKey::left: return {"Left"};
        case TerminalKey::right: return {"Right"};
        case TerminalKey::backspace: return {"BSpace"};
        case TerminalKey::one: case TerminalKey::two: case TerminalKey::three: case TerminalKey::four:
        case TerminalKey::five: case TerminalKey::six: case TerminalKey::seven: case TerminalKey::eight:
        case TerminalKey::nine: case TerminalKey::yes: case TerminalKey::no:
            return {"-l", std::string(rawValue(key))};
        default: break;
    }
    // Every other key is a control key.
    const auto letter = controlLetter(key);
    return {std::string("C-") + letter.value_or('?')};
}

}  // namespace nuvik::host::TmuxParsers
