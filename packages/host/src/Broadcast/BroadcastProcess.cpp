#include "Broadcast/BroadcastProcess.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "Process/AgentProcessFinder.hpp"
#include "Process/KernelProcess.hpp"
#include "Process/ProcStat.hpp"

namespace nuvik::host {

namespace {

std::optional<std::string> executablePath(std::int32_t pid) {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error) return std::nullopt;
    std::string text = path.string();
    constexpr std::string_view deleted = " (deleted)";
    if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
    return text;
}

std::optional<std::vector<std::string>> arguments(std::int32_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    if (!file) return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\0', start);
        words.push_back(bytes.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return words;
}

bool ownedByUser(std::int32_t pid) {
    struct stat info {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0) return false;
    return info.st_uid == ::geteuid();
}

bool hasAny(const std::vector<std::string>& words, std::initializer_list<std::string_view> refused) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& word) {
        return std::find(refused.begin(), refused.end(), word) != refused.end();
    });
}

}  // namespace

std::optional<AgentKind> BroadcastProcess::interactiveAgent(const std::vector<std::string>& arguments,
                                                            const std::string& executablePath) {
    if (arguments.empty()) return std::nullopt;
    std::string commandLine = arguments[0];
    if (arguments.size() > 1) commandLine += " " + arguments[1];
    const auto kind = AgentProcessFinder::agent(commandLine);
    if (!kind) return std::nullopt;
    switch (*kind) {
    case AgentKind::claude:
        if (hasAny(arguments, {"-p", "--print"})) return std::nullopt;
        break;
    case AgentKind::codex:
        if (hasAny(arguments, {"app-server", "exec", "e", "mcp-server", "daemon"})) return std::nullopt;
        break;
    case AgentKind::opencode:
        break;
    case AgentKind::gemini:
        return std::nullopt;
    }
    const std::string name = std::filesystem::path(executablePath).filename().string();
    if (name != "node" && name != "bun" && AgentProcessFinder::agent(name) != kind) return std::nullopt;
    return kind;
}

std::optional<BroadcastProcess> BroadcastProcess::foreground(std::int32_t pid, std::int32_t terminalPID) {
    const auto image = executablePath(pid);
    if (!image || !ownedByUser(pid)) return std::nullopt;
    const auto stat = ProcStat::read(pid);
    if (!stat || stat->ttyNr == 0 || stat->state == 'T' || stat->state == 't' || stat->pgrp != stat->tpgid)
        return std::nullopt;
    const auto started = KernelProcess::facts(pid);
    if (!started) return std::nullopt;
    const auto terminal = ProcStat::read(terminalPID);
    if (!terminal || terminal->ttyNr != stat->ttyNr) return std::nullopt;
    const auto words = arguments(pid);
    if (!words) return std::nullopt;
    const auto kind = interactiveAgent(*words, *image);
    if (!kind) return std::nullopt;
    // Read again: a process that ended and whose id was reused meanwhile is not this one.
    const auto again = KernelProcess::facts(pid);
    if (!again || !(*again == *started)) return std::nullopt;
    return BroadcastProcess{pid,
                            *image,
                            terminalPID,
                            static_cast<std::uint32_t>(stat->ttyNr),
                            started->startSeconds,
                            started->startMicros,
                            *kind};
}

}  // namespace nuvik::host
