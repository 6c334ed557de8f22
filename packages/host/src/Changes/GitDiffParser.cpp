#include "Changes/GitDiffParser.hpp"

#include <charconv>
#include <optional>

#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host::GitDiffParser {

namespace {

struct State {
    std::vector<DiffLine> lines;
    std::int64_t oldLine = 0;
    std::int64_t newLine = 0;
    bool inHunk = false;
    bool binary = false;

    void append(DiffLine::Kind kind, std::string_view text, std::optional<std::int64_t> oldNumber = std::nullopt,
                std::optional<std::int64_t> newNumber = std::nullopt) {
        lines.push_back(DiffLine{kind, WireLimits::truncate(text, maxLineCharacters), oldNumber, newNumber});
    }

    void headerLine(std::string_view line) {
        if (line.starts_with("Binary files") || line.starts_with("GIT binary patch")) binary = true;
        if (!line.empty()) append(DiffLine::Kind::meta, line);
    }

    void hunkLine(std::string_view line) {
        if (line.empty()) return;
        switch (line.front()) {
        case '+':
            append(DiffLine::Kind::added, line.substr(1), std::nullopt, newLine++);
            return;
        case '-':
            append(DiffLine::Kind::removed, line.substr(1), oldLine++, std::nullopt);
            return;
        case ' ':
            append(DiffLine::Kind::context, line.substr(1), oldLine++, newLine++);
            return;
        case '\\':
            append(DiffLine::Kind::meta, line);
            return;
        default:
            inHunk = false;
            headerLine(line);
        }
    }
};

std::int64_t rangeStart(std::string_view piece) {
    piece.remove_prefix(1);
    while (!piece.empty() && piece.front() == ',') piece.remove_prefix(1);
    const auto first = piece.substr(0, piece.find(','));
    if (first.empty()) return 1;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(first.data(), first.data() + first.size(), value);
    if (error != std::errc() || end != first.data() + first.size()) return 1;
    return value;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> hunkStarts(std::string_view header) {
    std::int64_t oldStart = 1;
    std::int64_t newStart = 1;
    int looked = 0;
    while (looked < 3) {
        while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
        if (header.empty()) break;
        const auto piece = header.substr(0, header.find(' '));
        header.remove_prefix(piece.size());
        ++looked;
        if (piece.front() == '-') oldStart = rangeStart(piece);
        else if (piece.front() == '+') newStart = rangeStart(piece);
    }
    return {oldStart, newStart};
}

Result parse(std::string_view text, std::int64_t maxLines) {
    State state;
    if (!text.empty()) {
        while (true) {
            const auto end = text.find('\n');
            auto line = text.substr(0, end);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (static_cast<std::int64_t>(state.lines.size()) >= maxLines)
                return Result{std::move(state.lines), true, state.binary};
            if (line.starts_with("@@")) {
                const auto [oldStart, newStart] = hunkStarts(line);
                state.oldLine = oldStart;
                state.newLine = newStart;
                state.inHunk = true;
                state.append(DiffLine::Kind::hunk, line);
            } else if (state.inHunk) {
                state.hunkLine(line);
            } else {
                state.headerLine(line);
            }
            if (end == std::string_view::npos) break;
            text.remove_prefix(end + 1);
        }
    }
    return Result{std::move(state.lines), false, state.binary};
}

}  // namespace nuvik::host::GitDiffParser
