#include "Process/TerminalRoots.hpp"

#include <algorithm>
#include <unordered_map>

#include "Discovery/DiscoveryCoverage.hpp"
#include "Process/CappedBuffer.hpp"
#include "Process/CommandRunner.hpp"

namespace nuvik::host::TerminalRoots {

namespace {

bool isAlphanumeric(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::string> ttyName(const std::optional<std::string_view>& raw) {
    if (!raw) return std::nullopt;
    std::string_view name = *raw;
    const std::size_t first = name.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
    if (name.starts_with("/dev/")) name.remove_prefix(5);
    // BSD-style names ("ttys003") and Linux pseudo-terminals as ps shows them ("pts/3").
    if (name.starts_with("tty")) {
        const std::string_view rest = name.substr(3);
        if (rest.size() >= 1 && rest.size() <= 16 && std::ranges::all_of(rest, isAlphanumeric))
            return std::string(name);
    } else if (name.starts_with("pts/")) {
        const std::string_view rest = name.substr(4);
        if (rest.size() >= 1 && rest.size() <= 6 && std::ranges::all_of(rest, isDigit)) return std::string(name);
    }
    return std::nullopt;
}

boost::asio::awaitable<ProcessList> processesWithStatus(CommandRunner& runner, DiscoveryCoverage* coverage) {
    CommandRequest request("/bin/ps", {"-axo", "pid=,ppid=,tty=,command="}, std::nullopt, std::chrono::seconds(5),
                           4'194'304, {}, true, std::nullopt);
    auto running = runner.run(std::move(request));
    const CommandOutcome outcome = co_await std::move(running);
    ProcessList list;
    if (!outcome) {
        DiscoveryCoverage::incomplete(coverage);
        co_return list;
    }
    list.isComplete = outcome->status == 0 && !outcome->truncated;
    if (!list.isComplete) DiscoveryCoverage::incomplete(coverage);
    list.processes = PlainTerminalParsers::processes(outcome->stdoutString(), 4'096);
    co_return list;
}

std::map<std::string, std::int32_t> byTTY(const std::vector<TerminalProcess>& processes) {
    std::unordered_map<std::int32_t, const std::optional<std::string>*> ttyOf;
    for (const auto& process : processes) ttyOf.emplace(process.pid, &process.tty);
    std::map<std::string, std::int32_t> roots;
    for (const auto& process : processes) {
        if (!process.tty) continue;
        const auto parent = ttyOf.find(process.ppid);
        const bool isRoot = parent == ttyOf.end() || !*parent->second || **parent->second != *process.tty;
        if (!isRoot) continue;
        const auto [slot, inserted] = roots.emplace(*process.tty, process.pid);
        if (!inserted && process.pid < slot->second) slot->second = process.pid;
    }
    return roots;
}

}  // namespace nuvik::host::TerminalRoots
