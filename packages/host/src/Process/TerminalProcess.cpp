#include "Process/TerminalProcess.hpp"

#include <charconv>

#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::PlainTerminalParsers {

namespace {

// The next space-separated field, leaving `rest` after it.
std::string_view nextField(std::string_view& rest) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const std::size_t end = rest.find(' ');
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return field;
}

std::optional<std::int32_t> parseID(std::string_view field) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (field.empty() || error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

}  // namespace

std::vector<TerminalProcess> processes(std::string_view listing, std::size_t maxCommandLength) {
    std::vector<TerminalProcess> rows;
    while (!listing.empty()) {
        const std::size_t newline = listing.find('\n');
        std::string_view line = listing.substr(0, newline);
        listing.remove_prefix(newline == std::string_view::npos ? listing.size() : newline + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        const auto pid = parseID(nextField(line));
        const auto ppid = parseID(nextField(line));
        const std::string_view tty = nextField(line);
        if (!pid || !ppid || tty.empty()) continue;
        const std::size_t commandStart = line.find_first_not_of(' ');
        const std::string_view command = commandStart == std::string_view::npos ? std::string_view{}
                                                                                : line.substr(commandStart);
        TerminalProcess row;
        row.pid = *pid;
        row.ppid = *ppid;
        if (tty != "?" && tty != "??" && tty != "-") row.tty = std::string(tty);
        row.command = text::prefixGraphemes(command, maxCommandLength);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace nuvik::host::PlainTerminalParsers
