#include "Process/ProcessTable.hpp"

#include <charconv>
#include <deque>
#include <optional>
#include <set>

#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {

namespace {

// Optional "+" or "-", then decimal digits, within 32 bits.
std::optional<std::int32_t> parseInt32(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
    }
    if (text.empty() || text == "-") return std::nullopt;
    std::int32_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

std::string_view nextField(std::string_view line, std::size_t& position) {
    while (position < line.size() && line[position] == ' ') ++position;
    const std::size_t start = position;
    while (position < line.size() && line[position] != ' ') ++position;
    return line.substr(start, position - start);
}

}  // namespace

ProcessTable::ProcessTable(std::string_view psOutput, std::size_t maxCommandLength, bool complete)
    : isComplete(complete) {
    std::size_t lineStart = 0;
    while (lineStart <= psOutput.size()) {
        std::size_t lineEnd = psOutput.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = psOutput.size();
        const std::string_view line = psOutput.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (line.empty()) continue;

        std::size_t position = 0;
        const std::string_view first = nextField(line, position);
        const std::string_view second = nextField(line, position);
        if (first.empty() || second.empty()) continue;
        const auto pid = parseInt32(first);
        const auto ppid = parseInt32(second);
        if (!pid || !ppid) continue;
        std::string command;
        // The command is everything after the one space that ends the parent id.
        if (position < line.size()) {
            const std::string_view rest = line.substr(position + 1);
            if (!rest.empty()) command = nuvik::text::prefixGraphemes(rest, maxCommandLength);
        }
        entries.insert_or_assign(*pid, Entry{*pid, *ppid, std::move(command)});
    }
}

std::vector<ProcessTable::Entry> ProcessTable::children(std::int32_t pid) const {
    std::vector<Entry> result;
    // `entries` is ordered by pid, so the matches come out in ascending order.
    for (const auto& [id, entry] : entries)
        if (entry.ppid == pid) result.push_back(entry);
    return result;
}

std::vector<ProcessTable::Entry> ProcessTable::descendants(std::int32_t pid) const {
    std::vector<Entry> result;
    std::set<std::int32_t> seen;
    std::deque<Entry> queue;
    for (auto& child : children(pid)) queue.push_back(std::move(child));
    while (!queue.empty()) {
        Entry entry = std::move(queue.front());
        queue.pop_front();
        if (!seen.insert(entry.pid).second) continue;
        for (auto& child : children(entry.pid)) queue.push_back(std::move(child));
        result.push_back(std::move(entry));
    }
    return result;
}

}  // namespace nuvik::host
