#pragma once
// The kernel's record of one process as /proc/<pid>/stat gives it.
#include <cstdint>
#include <optional>
#include <string_view>

namespace nuvik::host {

struct ProcStat {
    std::int32_t pid = 0;
    // R, S, D, T (stopped), t (stopped by tracing), Z, ...
    char state = '?';
    std::int32_t ppid = 0;
    std::int32_t pgrp = 0;
    std::int32_t session = 0;
    // 0 when the process has no controlling terminal.
    std::int32_t ttyNr = 0;
    // Foreground process group of that terminal; -1 without one.
    std::int32_t tpgid = -1;
    // Clock ticks after boot.
    std::uint64_t startTicks = 0;

    bool operator==(const ProcStat&) const = default;

    // The command name may hold spaces and parentheses, so fields are read
    // after the last ")".
    static std::optional<ProcStat> parse(std::string_view text);
    static std::optional<ProcStat> read(std::int32_t pid);
};

}  // namespace nuvik::host
