#pragma once
// Which conversations Gemini (`agy`) processes hold open: a running agent
// keeps a presence lock (or its conversation's files) open under its home
// folder, which is the surest sign of the conversation a process shows.
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik::host::GeminiTerminalProcess {

// pid to the lower-case ids of the conversations it holds open.
using OpenConversations = std::map<std::int32_t, std::set<std::string>>;

struct Lookup {
    OpenConversations ids;
    // False when the map may be missing processes.
    bool isComplete = true;
    bool operator==(const Lookup&) const = default;
};

// From the kernel's descriptor tables under `procRoot`. A process that has
// exited says nothing about the others; one whose descriptors may not be
// read, or a process table that cannot be read at all, makes the answer
// incomplete.
Lookup openConversationIDsWithStatus(const std::vector<std::int32_t>& pids,
                                     const std::filesystem::path& baseDirectory,
                                     const std::filesystem::path& procRoot = "/proc");

// Open-file listings in the NUL-separated field form "p<pid>", "f<fd>",
// "t<type>", "a<access>", "n<name>" (other tags ignored); names outside
// `baseDirectory` (as written, or with its links resolved) are ignored.
OpenConversations parseOpenConversationIDs(std::string_view fields, const std::filesystem::path& baseDirectory);

}  // namespace nuvik::host::GeminiTerminalProcess
