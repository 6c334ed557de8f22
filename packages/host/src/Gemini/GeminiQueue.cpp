#include "Gemini/GeminiQueue.hpp"

#include <algorithm>

#include "Screen/ScreenActivity.hpp"
#include "nuvik/approval/ApprovalEvidence.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host::GeminiQueue {

namespace {

constexpr std::size_t maxLineCharacters = 512;
constexpr std::size_t keptLines = 24;
constexpr std::size_t bottomRuleLines = 8;
constexpr std::size_t topRuleDistance = 10;
constexpr std::size_t maxRows = 8;
constexpr std::string_view rowGlyph = "\u25B8";    // ▸
constexpr std::string_view resultGlyph = "\u23BF";  // ⎿
constexpr std::string_view ruleGlyph = "\u2500";    // ─
constexpr std::string_view sendNowHint = "(alt+m to send immediately)";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmedBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Length in bytes of the line break at `at`, or 0.
std::size_t lineBreak(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '\n' || c == '\v' || c == '\f' || c == '\r') return 1;
    const auto rest = text.substr(at);
    if (rest.starts_with("\u0085")) return 2;
    if (rest.starts_with("\u2028") || rest.starts_with("\u2029")) return 3;
    return 0;
}

std::vector<std::string> screenLines(std::string_view screen) {
    const std::string valid = text::validUTF8(screen);
    std::vector<std::string> lines;
    std::size_t start = 0;
    auto take = [&](std::size_t end) {
        if (end <= start) return;
        auto line = std::string(trimmedBlanks(text::prefixGraphemes(
            std::string_view(valid).substr(start, end - start), maxLineCharacters)));
        if (!line.empty()) lines.push_back(std::move(line));
    };
    for (std::size_t i = 0; i < valid.size();) {
        if (const auto length = lineBreak(valid, i)) {
            take(i);
            i += length;
            start = i;
        } else {
            ++i;
        }
    }
    take(valid.size());
    if (lines.size() > keptLines) lines.erase(lines.begin(), lines.end() - keptLines);
    return lines;
}

bool isRule(std::string_view line) {
    std::size_t count = 0;
    while (line.starts_with(ruleGlyph)) {
        line.remove_prefix(ruleGlyph.size());
        ++count;
    }
    // A rule glyph followed by a combining mark is another character.
    return line.empty() && count > 15;
}

std::optional<std::size_t> composerTopRuleIndex(const std::vector<std::string>& lines) {
    std::optional<std::size_t> bottom;
    for (std::size_t seen = 0; seen < bottomRuleLines && seen < lines.size(); ++seen) {
        const std::size_t index = lines.size() - 1 - seen;
        if (isRule(lines[index])) {
            bottom = index;
            break;
        }
    }
    if (!bottom || *bottom + 1 == lines.size()) return std::nullopt;
    std::string footer;
    for (std::size_t i = *bottom + 1; i < lines.size(); ++i) {
        if (!footer.empty()) footer += ' ';
        footer += lines[i];
    }
    if (footer.find("Press up to edit queued messages") == std::string::npos &&
        footer.find("esc to cancel") == std::string::npos)
        return std::nullopt;
    for (std::size_t distance = 1; distance <= topRuleDistance && distance <= *bottom; ++distance)
        if (isRule(lines[*bottom - distance])) return *bottom - distance;
    return std::nullopt;
}

bool endsWithHint(std::string_view text) {
    if (text.size() < sendNowHint.size()) return false;
    const auto tail = text.substr(text.size() - sendNowHint.size());
    return std::equal(tail.begin(), tail.end(), sendNowHint.begin(), [](char a, char b) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(a))) == b;
    });
}

std::optional<std::string> parseRow(std::string_view line, bool requireSendNowSuffix) {
    if (!line.starts_with(rowGlyph)) return std::nullopt;
    auto text = trimmedBlanks(line.substr(rowGlyph.size()));
    if (endsWithHint(text)) {
        text = trimmedBlanks(text.substr(0, text.size() - sendNowHint.size()));
    } else if (requireSendNowSuffix) {
        return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    return WireLimits::truncate(text, WireLimits::maxTextCharacters);
}

// The text without its "..." or "…" ending, normalised; nothing without one.
std::optional<std::string> cutPrefix(const std::string& queued) {
    std::string_view text = queued;
    if (text.ends_with("...")) {
        text.remove_suffix(3);
    } else if (text.ends_with("\u2026")) {
        text.remove_suffix(3);
    } else {
        return std::nullopt;
    }
    return text::collapsedWhiteSpace(text);
}

bool matches(const std::string& queuedText, const std::string& delivered) {
    const std::string queued = text::trimmedWhiteSpace(queuedText);
    if (text::collapsedWhiteSpace(queued) == delivered) return true;
    const auto prefix = cutPrefix(queued);
    if (!prefix) return false;
    const auto words = std::count(prefix->begin(), prefix->end(), ' ') + (prefix->empty() ? 0 : 1);
    if (text::graphemeCount(*prefix) <= 11 && words <= 2) return false;
    return delivered.starts_with(*prefix);
}

}  // namespace

std::string entryID(std::size_t index, std::string_view text) {
    std::string material = std::to_string(index);
    material += '\0';
    material += text;
    // The first 8 bytes of the SHA-256 digest, in lower-case hex.
    return "gemini-queue:" + ApprovalEvidence::hash(material).substr(0, 16);
}

std::vector<std::string> parse(std::string_view screen) {
    const auto lines = screenLines(screen);
    const auto top = composerTopRuleIndex(lines);
    if (!top || *top < 2) return {};
    const std::string& lowest = lines[*top - 1];
    if (lowest.starts_with(resultGlyph) || lowest.find("Sending to agent") != std::string::npos) return {};
    auto first = parseRow(lowest, true);
    if (!first) return {};
    std::vector<std::string> rows{std::move(*first)};
    std::size_t index = *top - 1;
    std::optional<std::size_t> header;
    while (!header) {
        // A row on the first kept line leaves no line for the header.
        if (index == 0) return {};
        --index;
        if (rows.size() == maxRows) {
            header = index;
            break;
        }
        auto row = parseRow(lines[index], false);
        if (!row) {
            header = index;
            break;
        }
        rows.push_back(std::move(*row));
    }
    if (!ScreenActivity::geminiSpinnerText(lines[*header])) return {};
    std::reverse(rows.begin(), rows.end());
    return rows;
}

std::vector<TranscriptEntry> entries(const std::vector<std::string>& texts, std::optional<Date> timestamp) {
    std::vector<TranscriptEntry> result;
    for (std::size_t i = 0; i < texts.size(); ++i)
        result.push_back(TranscriptEntry::make(entryID(i, texts[i]), TranscriptEntry::Role::user, texts[i],
                                               std::nullopt, timestamp, std::nullopt, TranscriptEntry::Kind::queued));
    return result;
}

std::vector<TranscriptEntry> reconcile(const std::vector<TranscriptEntry>& queued,
                                       const std::vector<TranscriptEntry>& transcript) {
    if (queued.empty()) return {};
    std::vector<std::string> delivered;
    for (auto entry = transcript.rbegin(); entry != transcript.rend(); ++entry) {
        if (entry->role != TranscriptEntry::Role::user) break;
        delivered.push_back(text::collapsedWhiteSpace(entry->text));
    }
    if (delivered.empty()) return queued;
    std::vector<TranscriptEntry> kept;
    for (const auto& entry : queued) {
        const bool shown = std::any_of(delivered.begin(), delivered.end(),
                                       [&entry](const std::string& text) { return matches(entry.text, text); });
        if (!shown) kept.push_back(entry);
    }
    return kept;
}

}  // namespace nuvik::host::GeminiQueue
