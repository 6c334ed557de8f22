#pragma once
// Which rollout files Codex processes hold open for writing: a running Codex
// writes its current thread (and its subagents' threads) into files it keeps
// open, which is the surest sign of the thread a process shows.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik::host::CodexTerminalProcess {

using WritablePaths = std::map<std::int32_t, std::set<std::string>>;

// The rollouts ("rollout-*.jsonl", regular files) each pid has open for
// writing, from the kernel's descriptor table under `procRoot`. A pid with
// none, one that has exited or one whose descriptors may not be read is
// absent from the map; nothing when the process table cannot be read at all.
std::optional<WritablePaths> writableRollouts(const std::vector<std::int32_t>& pids,
                                              const std::filesystem::path& procRoot = "/proc");

// Open-file listings in the NUL-separated field form "p<pid>", "f<fd>",
// "t<type>", "a<access>", "n<name>" (other tags ignored), as the listing
// tools print them; the same filter as above.
WritablePaths paths(std::string_view fields);

}  // namespace nuvik::host::CodexTerminalProcess
