#include "Resources/ProcessUsage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "Platform/FileDescriptor.hpp"

namespace nuvik::host::ProcessUsage {

namespace {

constexpr std::size_t maxFileBytes = 65'536;
constexpr std::size_t maxProcesses = 16'384;

enum class FileRead { ok, denied, missing };

FileRead readFile(const std::string& path, std::string& out) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return errno == EACCES || errno == EPERM ? FileRead::denied : FileRead::missing;
    char buffer[4096];
    out.clear();
    while (out.size() < maxFileBytes) {
        const ssize_t got = ::read(fd.get(), buffer, std::min(sizeof buffer, maxFileBytes - out.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno == EACCES || errno == EPERM ? FileRead::denied : FileRead::missing;
        if (got == 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return FileRead::ok;
}

template <class Integer> bool parseNumber(std::string_view text, Integer& value) {
    if (text.starts_with('+')) text.remove_prefix(1);
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc{} && ptr == end;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isBlank(text[at])) ++at;
        const auto start = at;
        while (at < text.size() && !isBlank(text[at])) ++at;
        if (at > start) out.push_back(text.substr(start, at - start));
    }
    return out;
}

// A signed kernel count of which negative values mean nothing.
bool parseClamped(std::string_view text, std::uint64_t& value) {
    std::int64_t signedValue = 0;
    if (!parseNumber(text, signedValue)) return false;
    value = signedValue < 0 ? 0 : static_cast<std::uint64_t>(signedValue);
    return true;
}

std::uint64_t ticksPerSecond() {
    static const std::uint64_t ticks = [] {
        const long value = ::sysconf(_SC_CLK_TCK);
        return value > 0 ? static_cast<std::uint64_t>(value) : std::uint64_t{100};
    }();
    return ticks;
}

std::uint64_t nanoseconds(std::uint64_t ticks) {
    const auto perSecond = ticksPerSecond();
    return ticks / perSecond * 1'000'000'000ULL + ticks % perSecond * 1'000'000'000ULL / perSecond;
}

std::optional<std::uint64_t> bootSeconds(const std::string& procRoot) {
    std::string text;
    if (readFile(procRoot + "/stat", text) != FileRead::ok) return std::nullopt;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (!line.starts_with("btime ")) continue;
        auto words = fields(line);
        std::uint64_t seconds = 0;
        if (words.size() >= 2 && parseNumber(words[1], seconds)) return seconds;
    }
    return std::nullopt;
}

}  // namespace

std::optional<StatLine> parseStat(std::string_view text) {
    if (text.size() > maxFileBytes) return std::nullopt;
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    StatLine stat;
    auto pidWords = fields(text.substr(0, open));
    if (pidWords.size() != 1 || !parseNumber(pidWords[0], stat.pid) || stat.pid < 1) return std::nullopt;
    stat.comm = std::string(text.substr(open + 1, close - open - 1));
    auto rest = fields(text.substr(close + 1));
    if (rest.size() < 22) return std::nullopt;
    stat.state = rest[0].front();
    if (!parseNumber(rest[1], stat.ppid) || !parseNumber(rest[11], stat.utimeTicks) ||
        !parseNumber(rest[12], stat.stimeTicks) || !parseClamped(rest[13], stat.cutimeTicks) ||
        !parseClamped(rest[14], stat.cstimeTicks) || !parseNumber(rest[19], stat.startTicks))
        return std::nullopt;
    return stat;
}

std::optional<StatLine> readStat(std::int32_t pid, const std::string& procRoot) {
    if (pid < 1) return std::nullopt;
    std::string text;
    if (readFile(procRoot + "/" + std::to_string(pid) + "/stat", text) != FileRead::ok) return std::nullopt;
    auto stat = parseStat(text);
    if (!stat || stat->pid != pid) return std::nullopt;
    return stat;
}

ResourceSampler::Table table(const std::string& procRoot) {
    ResourceSampler::Table nodes;
    const auto boot = bootSeconds(procRoot);
    if (!boot) return nodes;
    DIR* directory = ::opendir(procRoot.c_str());
    if (!directory) return nodes;
    std::vector<std::int32_t> pids;
    while (const dirent* entry = ::readdir(directory)) {
        std::int32_t pid = 0;
        std::string_view name(entry->d_name);
        if (name.empty() || !parseNumber(name, pid) || pid <= 0) continue;
        pids.push_back(pid);
        if (pids.size() >= maxProcesses) break;
    }
    ::closedir(directory);
    const auto perSecond = ticksPerSecond();
    for (const auto pid : pids) {
        auto stat = readStat(pid, procRoot);
        if (!stat) continue;
        const std::uint64_t start =
            *boot * 1'000'000ULL + stat->startTicks / perSecond * 1'000'000ULL + stat->startTicks % perSecond * 1'000'000ULL / perSecond;
        nodes[pid] = ProcessNode{pid, stat->ppid, start, stat->state == 'Z'};
    }
    return nodes;
}

ProcessReading read(std::int32_t pid, const std::string& procRoot) {
    if (pid < 1) return ProcessReading::gone();
    const std::string base = procRoot + "/" + std::to_string(pid);
    std::string text;
    const auto statRead = readFile(base + "/stat", text);
    if (statRead == FileRead::denied) return ProcessReading::unreadable();
    if (statRead != FileRead::ok) return ProcessReading::gone();
    auto stat = parseStat(text);
    if (!stat || stat->pid != pid) return ProcessReading::gone();
    // Resident pages less those shared with files: the process's own memory,
    // so libraries mapped by every process of a tree are not counted again.
    const auto statmRead = readFile(base + "/statm", text);
    if (statmRead == FileRead::denied) return ProcessReading::unreadable();
    if (statmRead != FileRead::ok) return ProcessReading::gone();
    auto words = fields(text);
    std::uint64_t resident = 0, shared = 0;
    if (words.size() < 3 || !parseNumber(words[1], resident) || !parseNumber(words[2], shared))
        return ProcessReading::gone();
    static const std::uint64_t pageSize = [] {
        const long value = ::sysconf(_SC_PAGESIZE);
        return value > 0 ? static_cast<std::uint64_t>(value) : std::uint64_t{4096};
    }();
    const std::uint64_t memory = (resident > shared ? resident - shared : 0) * pageSize;
    return ProcessReading::usage(nanoseconds(stat->utimeTicks + stat->stimeTicks),
                                 nanoseconds(stat->cutimeTicks + stat->cstimeTicks), memory);
}

}  // namespace nuvik::host::ProcessUsage
