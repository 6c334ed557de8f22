#pragma once
// What /proc tells about one process at one moment.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace nuvik::keeper::resume {

struct ProcessRecord {
    char state = '?';
    pid_t processGroup = 0;
    pid_t session = 0;
    std::uint64_t birthMicros = 0;  // start time, microseconds since the epoch
    uid_t realUser = 0;
    uid_t effectiveUser = 0;
    bool zombie() const { return state == 'Z' || state == 'X' || state == 'x'; }
};

// None when the process does not exist or its records cannot be read.
std::optional<ProcessRecord> readProcess(pid_t pid);

// The resolved target of /proc/<pid>/<link> ("exe", "cwd"); none when it is
// unreadable, longer than `limit` bytes, or names a deleted file.
std::optional<std::string> processLink(pid_t pid, const char* link, std::size_t limit);

}  // namespace nuvik::keeper::resume
