#include "Process/KernelProcess.hpp"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <string>

#include "Process/ProcStat.hpp"

namespace nuvik::host::KernelProcess {

namespace {

// Boot time in seconds since 1970 ("btime" of /proc/stat). Read each time:
// the kernel moves it when the wall clock is stepped, and the start times it
// anchors move with it.
std::optional<std::uint64_t> bootTime() {
    std::ifstream file("/proc/stat");
    std::string line;
    while (std::getline(file, line)) {
        if (!line.starts_with("btime ")) continue;
        std::string_view value(line);
        value.remove_prefix(6);
        std::uint64_t seconds = 0;
        const auto* end = value.data() + value.size();
        const auto [ptr, ec] = std::from_chars(value.data(), end, seconds);
        if (ec != std::errc{} || ptr != end) return std::nullopt;
        return seconds;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Facts> facts(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto stat = ProcStat::read(pid);
    if (!stat) return std::nullopt;
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const auto boot = bootTime();
    if (ticksPerSecond <= 0 || !boot) return std::nullopt;
    const auto ticks = static_cast<std::uint64_t>(ticksPerSecond);
    Facts facts;
    facts.parent = stat->ppid;
    facts.startSeconds = *boot + stat->startTicks / ticks;
    facts.startMicros = (stat->startTicks % ticks) * 1'000'000 / ticks;
    if (facts.startSeconds < 1) return std::nullopt;
    return facts;
}

}  // namespace nuvik::host::KernelProcess
