#include "Transcripts/ActivityLine.hpp"

#include <algorithm>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host::ActivityLine {

namespace {

constexpr std::string_view separator = " \u00B7 ";
// Characters of one reply line looked at; the rest cannot reach the row anyway.
constexpr std::size_t maxLineCharacters = 2'000;

bool isLineBreak(UChar32 c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isSpaceOrTab(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

// Calls `visit(start, end, scalar)` for each scalar of valid UTF-8 `text`.
template <class Visit> void forEachScalar(std::string_view text, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t index = 0;
    while (index < length) {
        const std::int32_t start = index;
        UChar32 c = 0;
        U8_NEXT(bytes, index, length, c);
        visit(static_cast<std::size_t>(start), static_cast<std::size_t>(index), c);
    }
}

std::vector<std::string_view> nonEmptyLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t lineStart = 0;
    forEachScalar(text, [&](std::size_t start, std::size_t end, UChar32 c) {
        if (!isLineBreak(c)) return;
        if (start > lineStart) lines.push_back(text.substr(lineStart, start - lineStart));
        lineStart = end;
    });
    if (lineStart < text.size()) lines.push_back(text.substr(lineStart));
    return lines;
}

std::string_view trimmed(std::string_view text) {
    std::size_t first = text.size();
    std::size_t last = 0;
    forEachScalar(text, [&](std::size_t start, std::size_t end, UChar32 c) {
        if (isSpaceOrTab(c)) return;
        first = std::min(first, start);
        last = end;
    });
    return first >= last ? std::string_view() : text.substr(first, last - first);
}

// White-space runs, line breaks included, become one space; none at the ends.
std::string collapsed(std::string_view text) {
    std::string result;
    bool pendingSpace = false;
    forEachScalar(text, [&](std::size_t start, std::size_t end, UChar32 c) {
        if (u_isUWhiteSpace(c)) {
            pendingSpace = !result.empty();
            return;
        }
        if (pendingSpace) result += ' ';
        pendingSpace = false;
        result.append(text.substr(start, end - start));
    });
    return result;
}

std::string finished(std::string_view line) { return WireLimits::truncate(collapsed(line), maxCharacters); }

std::string firstLineOf(std::string_view text) {
    const auto lines = nonEmptyLines(text);
    return lines.empty() ? std::string() : std::string(trimmed(lines.front()));
}

std::string_view basename(std::string_view path) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start) last = path.substr(start, slash - start);
        start = slash + 1;
    }
    return last.empty() ? path : last;
}

template <std::size_t N> bool isOneOf(std::string_view name, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string_view> splitAtDoubleUnderscore(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t found = name.find("__", start);
        if (found == std::string_view::npos) {
            parts.push_back(name.substr(start));
            return parts;
        }
        parts.push_back(name.substr(start, found - start));
        start = found + 2;
    }
}

std::string describe(std::string_view name, std::string_view s) {
    const auto labelled = [&](std::string_view label) {
        return s.empty() ? std::string(name) : std::string(label) + std::string(s);
    };
    if (name == "Read" || name == "read_file") return s.empty() ? "Reading" : "Reading " + std::string(basename(s));
    if (name == "Grep" || name == "Glob") return labelled("Searching ");
    if (name == "WebFetch" || name == "WebSearch" || name == "search_web") return labelled("Web \u00B7 ");
    if (name == "Task" || name == "Agent" || name == "invoke_subagent") return labelled("Subagent \u00B7 ");
    if (name == "Skill") return labelled("/");
    if (const auto parts = splitAtDoubleUnderscore(name); parts.size() >= 3 && parts.front() == "mcp") {
        std::string line(parts[1]);
        line += separator;
        for (std::size_t i = 2; i < parts.size(); ++i) {
            if (i > 2) line += "__";
            line += parts[i];
        }
        if (!s.empty()) line += std::string(separator) + std::string(s);
        return line;
    }
    return s.empty() ? std::string(name) : std::string(name) + std::string(separator) + std::string(s);
}

// "[label](target)" reads as "label".
std::string withoutLinkTargets(std::string_view line) {
    std::string result;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == '[') {
            const std::size_t close = line.find(']', i + 1);
            if (close != std::string_view::npos && close > i + 1 && close + 1 < line.size() && line[close + 1] == '(') {
                const std::size_t end = line.find(')', close + 2);
                if (end != std::string_view::npos) {
                    result.append(line.substr(i + 1, close - i - 1));
                    i = end + 1;
                    continue;
                }
            }
        }
        result += line[i];
        ++i;
    }
    return result;
}

std::string withoutMarkdownMarks(std::string_view line) {
    std::string result;
    for (const char c : line)
        if (c != '*' && c != '_' && c != '`' && c != '#' && c != '>') result += c;
    return result;
}

}  // namespace

std::string tool(std::string_view name, std::string_view summary) {
    const std::string validSummary = text::validUTF8(summary);
    const std::string s = firstLineOf(validSummary);
    std::string line;
    if (isOneOf(name, shellTools)) {
        line = s.empty() ? "Running a command" : "$ " + s;
    } else if (isOneOf(name, editTools)) {
        line = s.empty() ? "Editing" : "Editing " + std::string(basename(s));
    } else {
        line = describe(name, s);
    }
    return finished(text::validUTF8(line));
}

std::optional<std::string> firstLine(std::string_view input) {
    const std::string valid = text::validUTF8(input);
    for (const auto line : nonEmptyLines(valid)) {
        const std::string head =
            line.size() > maxLineCharacters ? text::prefixGraphemes(line, maxLineCharacters) : std::string(line);
        const std::string plain = withoutMarkdownMarks(withoutLinkTargets(head));
        const std::string_view kept = trimmed(plain);
        if (!kept.empty()) return finished(kept);
    }
    return std::nullopt;
}

}  // namespace nuvik::host::ActivityLine
