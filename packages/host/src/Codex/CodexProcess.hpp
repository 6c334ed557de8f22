#pragma once
// A running Codex process as the terminal sources find it.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "nuvik/coding/WireValues.hpp"

namespace nuvik::host {

struct CodexProcess {
    std::int32_t pid = 0;
    std::string cwd;
    Date startedAt;
    // The thread of a `codex resume <id>` command line.
    std::optional<std::string> resumedThreadID;

    // The thread a `codex resume <id>` command line resumes (also run through
    // node or bun, with "--no-daemon" before "resume"), in lower case.
    static std::optional<std::string> resumeID(const std::optional<std::string>& commandLine);

    // The threads this process claims: those of the rollouts among its
    // writable paths when they are known (possibly none), else its resumed
    // thread, else nothing.
    std::optional<std::set<std::string>> claimedThreads(const std::set<std::string>* writablePaths) const;

    bool operator==(const CodexProcess&) const = default;
};

}  // namespace nuvik::host
