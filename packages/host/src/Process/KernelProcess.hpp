#pragma once
// Parent and exact start time of one process, straight from the kernel: no
// child process, cheap enough for every check of a process's identity.
#include <cstdint>
#include <optional>

namespace nuvik::host {

namespace KernelProcess {

struct Facts {
    std::int32_t parent = 0;
    // Start time since 1970: whole seconds and the microseconds part. The
    // kernel counts in clock ticks, so the microseconds are tick-grained, but
    // the same living process always gives the same pair.
    std::uint64_t startSeconds = 0;
    std::uint64_t startMicros = 0;
    bool operator==(const Facts&) const = default;
};

// Nothing for an id of 0 or below, a process that is gone, or a record that
// reads back inconsistently.
std::optional<Facts> facts(std::int32_t pid);

}  // namespace KernelProcess

}  // namespace nuvik::host
