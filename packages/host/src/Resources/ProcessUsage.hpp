#pragma once
// The kernel's readings behind the resource sampler, from a proc file
// system: the whole process list, and the counters of one process.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Resources/ResourceSampler.hpp"

namespace nuvik::host::ProcessUsage {

// The fields of a stat line that the readings use, in the kernel's units.
struct StatLine {
    std::int32_t pid = 0;
    std::string comm;
    char state = '?';
    std::int32_t ppid = 0;
    std::uint64_t utimeTicks = 0;
    std::uint64_t stimeTicks = 0;
    std::uint64_t cutimeTicks = 0;  // negative values read as 0
    std::uint64_t cstimeTicks = 0;
    std::uint64_t startTicks = 0;
    bool operator==(const StatLine&) const = default;
};

// The command name runs to the last ")", so a name holding ") (" parses.
std::optional<StatLine> parseStat(std::string_view text);
std::optional<StatLine> readStat(std::int32_t pid, const std::string& procRoot = "/proc");

// Every process by pid; empty when the list cannot be read.
ResourceSampler::Table table(const std::string& procRoot = "/proc");
// CPU in nanoseconds, memory as the process's private resident bytes.
ProcessReading read(std::int32_t pid, const std::string& procRoot = "/proc");

}  // namespace nuvik::host::ProcessUsage
