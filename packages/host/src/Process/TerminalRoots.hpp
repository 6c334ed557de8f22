#pragma once
// The first process of each terminal: the shell or command a terminal pane
// started, from which its agent can be found.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Process/TerminalProcess.hpp"

namespace nuvik::host {

class CommandRunner;
class DiscoveryCoverage;

namespace TerminalRoots {

// A tty name in ps's own form ("ttys003", "pts/3"), or nothing for anything
// else, so no device path is ever built from foreign text.
std::optional<std::string> ttyName(const std::optional<std::string_view>& raw);

struct ProcessList {
    std::vector<TerminalProcess> processes;
    // False when ps failed, exited non-zero or was cut at the cap.
    bool isComplete = false;
    bool operator==(const ProcessList&) const = default;
};

// The system's processes from /bin/ps. A failed or partial listing also marks
// `coverage` incomplete.
boost::asio::awaitable<ProcessList> processesWithStatus(CommandRunner& runner, DiscoveryCoverage* coverage);

// tty name to the smallest pid among the roots of that tty. A process is a root
// when its parent is unknown, has no tty or has another one.
std::map<std::string, std::int32_t> byTTY(const std::vector<TerminalProcess>& processes);

}  // namespace TerminalRoots
}  // namespace nuvik::host
