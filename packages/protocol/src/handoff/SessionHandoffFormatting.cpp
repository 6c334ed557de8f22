// Formatting of handoff texts: new branch names, remote URLs and keys, the
// note and the text put before the first prompt of a continued session.
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "nuvik/handoff/SessionHandoffSafety.hpp"
#include "nuvik/repos/URLParts.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::SessionHandoffSafety {

namespace {

constexpr std::size_t branchBudget = 120;
constexpr std::size_t maxRemoteURLCharacters = static_cast<std::size_t>(SessionHandoffLimits::maxRemoteURLCharacters);

std::string trimmedDashes(std::string_view s) {
    auto begin = s.find_first_not_of('-');
    if (begin == std::string_view::npos) return {};
    return std::string(s.substr(begin, s.find_last_not_of('-') - begin + 1));
}

// Lower-case ASCII letters and digits; every run of anything else is one "-".
std::string slug(std::string_view from) {
    std::string lower = text::unicodeLowercased(from);
    std::string out;
    int32_t i = 0;
    const auto n = static_cast<int32_t>(lower.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(lower.data(), i, n, c);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += static_cast<char>(c);
        else if (!out.empty() && out.back() != '-') out += '-';
    }
    return trimmedDashes(out);
}

std::string utcTimestamp(Date date) {
    using namespace std::chrono;
    auto day = floor<days>(date);
    year_month_day ymd{day};
    hh_mm_ss<nanoseconds> time{date - day};
    int year = std::max(0, static_cast<int>(ymd.year()));
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", year, static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()), time.hours().count(), time.minutes().count(),
                       time.seconds().count());
}

// Drops terminal control sequences and control characters, walking by
// characters. With allowNewlines, line feeds and tabs stay, and a CRLF
// becomes a line feed so that "a\r\nb" keeps its two lines.
std::string stripControlAndANSI(std::string_view input, bool allowNewlines) {
    auto chars = text::graphemes(input);
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::string& ch = chars[i];
        if (ch == "\x1b") {
            if (i + 1 < chars.size() && chars[i + 1] == "[") {
                i += 2;
                while (i < chars.size()) {
                    auto first = static_cast<unsigned char>(chars[i][0]);
                    if (first >= 0x40 && first <= 0x7E) break;
                    ++i;
                }
            }
            continue;
        }
        if (allowNewlines && (ch == "\n" || ch == "\t")) {
            out += ch;
            continue;
        }
        if (allowNewlines && ch == "\r\n") {
            out += '\n';
            continue;
        }
        if (hasControlCharacters(ch)) continue;
        out += ch;
    }
    return out;
}

std::string cleanedLine(std::string_view text, std::size_t characters) {
    return text::prefixGraphemes(text::trimmedWhiteSpace(stripControlAndANSI(text, false)), characters);
}

// Removes the user name and password of "scheme://user:pw@host/..." by
// reading the text itself, for texts the URL parser does not take.
std::string withoutLexicalUserInfo(std::string text) {
    auto scheme = text.find("://");
    if (scheme == std::string::npos) return text;
    auto start = scheme + 3;
    auto end = text.find_first_of("/?#", start);
    if (end == std::string::npos) end = text.size();
    auto at = text.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < start) return text;
    return text.erase(start, at + 1 - start);
}

}  // namespace

std::string worktreeBranchName(std::string_view sourceBranch, Date at, std::string_view suffix) {
    const std::string_view prefix = SessionHandoffLimits::defaultBranchPrefix;
    std::string branchSlug = slug(sourceBranch);
    std::string stamp = utcTimestamp(at);
    std::string suffixSlug = slug(suffix);
    if (!suffixSlug.empty()) stamp += "-" + suffixSlug.substr(0, 8);
    std::size_t used = prefix.size() + stamp.size() + 1;
    std::size_t budget = used + 8 > branchBudget ? 8 : branchBudget - used;
    std::string part = trimmedDashes(branchSlug.substr(0, budget));
    if (part.empty()) part = "session";
    return std::string(prefix) + part + "-" + stamp;
}

std::optional<std::string> sanitizedRemoteURL(const std::optional<std::string>& url) {
    if (!url) return std::nullopt;
    std::string trimmed = text::trimmedWhiteSpace(*url);
    if (trimmed.empty() || hasControlCharacters(trimmed)) return std::nullopt;
    if (auto parts = parseURL(trimmed)) return text::prefixGraphemes(parts->textWithoutUserInfo(), maxRemoteURLCharacters);
    // Not a URL by the strict parser (spaces, non-ASCII...): a scheme form
    // still loses its credentials; the short user@host:path form stays.
    return text::prefixGraphemes(withoutLexicalUserInfo(std::move(trimmed)), maxRemoteURLCharacters);
}

std::optional<std::string> normalizedRemoteKey(const std::optional<std::string>& url) {
    auto clean = sanitizedRemoteURL(url);
    if (!clean) return std::nullopt;
    std::string key = text::unicodeLowercased(*clean);
    if (key.ends_with(".git")) key.resize(key.size() - 4);
    if (key.ends_with('/')) key.pop_back();
    if (auto scheme = key.find("://"); scheme != std::string::npos) {
        key = key.substr(scheme + 3);
    } else if (auto at = key.find('@'); at != std::string::npos) {
        key = key.substr(at + 1);
        for (char& c : key)
            if (c == ':') c = '/';
    }
    if (key.empty()) return std::nullopt;
    return key;
}

std::optional<std::string> sanitizeNote(const std::optional<std::string>& note) {
    if (!note) return std::nullopt;
    std::string clean = text::trimmedWhiteSpace(stripControlAndANSI(*note, true));
    if (clean.empty()) return std::nullopt;
    return text::prefixGraphemes(clean, static_cast<std::size_t>(SessionHandoffLimits::maxNoteCharacters));
}

std::string buildReadyPromptNote(const HandoffSummary& summary, std::string_view destinationBranch,
                                 std::string_view worktreePath, const std::optional<std::string>& note) {
    std::string repo = cleanedLine(summary.repoName, 128);
    if (repo.empty()) repo = "repository";
    std::string source = cleanedLine(summary.sourceBranch, 120);
    if (source.empty()) source = "unknown";
    std::string out = "Continued from cross-host session handoff.\n";
    out += "Repository: " + repo + "\n";
    out += "Source branch: " + source + " (" + text::prefixGraphemes(summary.headCommit, 12) + ")\n";
    out += "Isolated branch: " + std::string(destinationBranch) + "\n";
    out += "Worktree: " + std::string(worktreePath) + "\n";
    out += fmt::format("Transferred: {} commit(s), {} modified file(s), {} untracked file(s).", summary.unpushedCommitCount,
                       summary.uncommittedFileCount, summary.untrackedFileCount);
    if (auto clean = sanitizeNote(note)) out += "\n\nHandoff note:\n" + *clean;
    return out;
}

}  // namespace nuvik::SessionHandoffSafety
