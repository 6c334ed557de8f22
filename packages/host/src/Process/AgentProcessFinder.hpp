#pragma once
// Which coding agent a command line runs, and which process under a
// terminal's root is the job the user looks at. Pure computation over command
// lines and one process table, except the default foreground test.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Agents/AgentKind.hpp"
#include "Process/AgentProcessMatch.hpp"
#include "Process/ProcessTable.hpp"

namespace nuvik::host {

namespace AgentProcessFinder {

// Whether `pid`, expected to be a child of `shellPid`, is in its terminal's
// foreground: true, false, or nothing when it cannot tell.
using ForegroundTest = std::function<std::optional<bool>(std::int32_t pid, std::int32_t shellPid)>;

// The executable's name: the last path component of the first word (words
// split at U+0020 only).
std::string executable(std::string_view commandLine);
std::optional<AgentKind> agent(std::string_view commandLine);

// Descends through at most eight nested shells below `root`.
AgentProcessMatch find(std::int32_t root, const ProcessTable& table);
AgentProcessMatch find(std::int32_t root, const ProcessTable& table, const ForegroundTest& foreground);

// The kernel's answer: unknown when the process is gone or not the shell's
// child, false when stopped, unknown without a terminal or foreground group,
// else whether its group is the terminal's foreground group.
std::optional<bool> isInForeground(std::int32_t pid, std::int32_t expectedParent);

// Names treated as shells.
bool isShell(std::string_view executableName);
// A whole name like 2.1.14: three dot-separated runs of decimal digits (any
// script's decimal digits).
bool isVersionName(std::string_view name);

}  // namespace AgentProcessFinder

}  // namespace nuvik::host
