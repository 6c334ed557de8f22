#pragma once
// One row of the system's process list as `ps -axo pid=,ppid=,tty=,command=`
// prints it, and the parser of that listing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik::host {

struct TerminalProcess {
    std::int32_t pid = 0;
    std::int32_t ppid = 0;
    // As ps prints it; absent for a process without a terminal.
    std::optional<std::string> tty;
    std::string command;
    bool operator==(const TerminalProcess&) const = default;
};

namespace PlainTerminalParsers {

// The rows of the listing in order, skipping lines that do not parse. ps marks
// "no terminal" with "?" here ("??" or "-" elsewhere): all give an absent tty.
// Commands are cut to `maxCommandLength` characters.
std::vector<TerminalProcess> processes(std::string_view text, std::size_t maxCommandLength);

}  // namespace PlainTerminalParsers
}  // namespace nuvik::host
