#include "Sources/TerminalParsers.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Sockets/UnixSocket.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> variable(const Environment& environment, const char* name) {
    auto it = environment.find(name);
    if (it == environment.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

std::optional<std::string> absoluteVariable(const Environment& environment, const char* name) {
    auto value = variable(environment, name);
    if (!value || !value->starts_with('/')) return std::nullopt;
    return value;
}

bool pathExists(const fs::path& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

std::optional<fs::path> firstExisting(const std::vector<fs::path>& candidates) {
    for (const auto& candidate : candidates)
        if (pathExists(candidate)) return candidate;
    return std::nullopt;
}

// Names in `directory`, unsorted; nothing when it cannot be read.
std::vector<std::string> namesIn(const fs::path& directory) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

std::optional<long> decimal(std::string_view text) {
    long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string readSome(const fs::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(limit, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// The socket inode behind a descriptor link such as "socket:[12345]".
std::optional<unsigned long> socketInode(const fs::path& link) {
    char target[64];
    ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
    if (length <= 0) return std::nullopt;
    std::string_view text(target, static_cast<std::size_t>(length));
    if (!text.starts_with("socket:[") || !text.ends_with(']')) return std::nullopt;
    text = text.substr(8, text.size() - 9);
    unsigned long inode = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), inode);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return inode;
}

// Named (not abstract) Unix sockets by inode, from <procRoot>/net/unix.
std::map<unsigned long, std::string> namedUnixSockets(const fs::path& procRoot) {
    std::map<unsigned long, std::string> paths;
    std::ifstream in(procRoot / "net/unix");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        // Num RefCount Protocol Flags Type St Inode Path
        std::vector<std::string_view> fields;
        std::string_view rest = line;
        while (fields.size() < 7) {
            std::size_t start = rest.find_first_not_of(' ');
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            std::size_t end = rest.find(' ');
            fields.push_back(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        }
        if (fields.size() < 7) continue;
        std::size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) continue;
        std::string_view path = rest.substr(start);
        if (!path.starts_with('/')) continue;
        unsigned long inode = 0;
        auto [end, error] = std::from_chars(fields[6].data(), fields[6].data() + fields[6].size(), inode);
        if (error == std::errc() && end == fields[6].data() + fields[6].size()) paths.emplace(inode, std::string(path));
    }
    return paths;
}

}  // namespace

bool isExecutableFile(const fs::path& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

namespace ZellijParsers {

std::vector<fs::path> socketDirectories(const Environment& environment, uid_t uid) {
    if (auto own = variable(environment, "ZELLIJ_SOCKET_DIR")) return {fs::path(*own) / "contract_version_1"};
    std::vector<fs::path> directories;
    if (auto runtime = absoluteVariable(environment, "XDG_RUNTIME_DIR"))
        directories.push_back(fs::path(*runtime) / "zellij" / "contract_version_1");
    fs::path temporary = variable(environment, "TMPDIR").value_or("/tmp");
    directories.push_back(temporary / ("zellij-" + std::to_string(uid)) / "contract_version_1");
    return directories;
}

}  // namespace ZellijParsers

namespace WezTermParsers {

fs::path runtimeDirectory(const Environment& environment, const fs::path& home) {
    if (auto runtime = absoluteVariable(environment, "XDG_RUNTIME_DIR")) return fs::path(*runtime) / "wezterm";
    return home / ".local/share/wezterm";
}

std::vector<fs::path> listeningSockets(const Environment& environment, const fs::path& runtimeDirectory) {
    std::vector<fs::path> candidates;
    if (auto own = variable(environment, "WEZTERM_UNIX_SOCKET")) candidates.emplace_back(*own);
    std::vector<std::string> names = namesIn(runtimeDirectory);
    std::sort(names.begin(), names.end());
    if (names.size() > 256) names.resize(256);
    for (const auto& name : names)
        if (name == "sock" || name.starts_with("gui-sock-")) candidates.push_back(runtimeDirectory / name);
    std::vector<fs::path> accepted;
    std::set<fs::path> seen;
    for (const auto& candidate : candidates) {
        if (!seen.insert(candidate).second) continue;
        if (UnixSocket::isListening(candidate)) accepted.push_back(candidate);
        if (accepted.size() == 16) break;
    }
    return accepted;
}

}  // namespace WezTermParsers

namespace KittyProtocol {

Sockets sockets(const fs::path& procRoot) {
    constexpr std::size_t maximumProcesses = 32;
    constexpr std::size_t maximumSockets = 16;
    std::vector<long> pids;
    for (const auto& name : namesIn(procRoot))
        if (auto pid = decimal(name); pid && *pid > 0) pids.push_back(*pid);
    std::sort(pids.begin(), pids.end());

    std::vector<long> kitty;
    uid_t self = ::getuid();
    for (long pid : pids) {
        fs::path directory = procRoot / std::to_string(pid);
        struct stat info{};
        if (::stat(directory.c_str(), &info) != 0 || info.st_uid != self) continue;
        std::string commandLine = readSome(directory / "cmdline", 4096);
        std::string_view program(commandLine.c_str());  // argv[0]
        program = program.substr(0, program.find(' '));
        std::string_view last = program.substr(program.rfind('/') == std::string_view::npos ? 0 : program.rfind('/') + 1);
        if (last != "kitty") continue;
        kitty.push_back(pid);
        if (kitty.size() == maximumProcesses) break;
    }
    Sockets result;
    if (kitty.empty()) return result;
    result.kittyRunning = true;

    std::map<unsigned long, std::string> named = namedUnixSockets(procRoot);
    std::set<std::string> seen;
    for (long pid : kitty) {
        fs::path descriptors = procRoot / std::to_string(pid) / "fd";
        std::vector<std::pair<long, std::string>> fds;
        for (const auto& name : namesIn(descriptors))
            if (auto fd = decimal(name)) fds.emplace_back(*fd, name);
        std::sort(fds.begin(), fds.end());
        for (const auto& [fd, name] : fds) {
            auto inode = socketInode(descriptors / name);
            if (!inode) continue;
            auto it = named.find(*inode);
            if (it == named.end() || !seen.insert(it->second).second) continue;
            if (UnixSocket::isListening(it->second)) result.sockets.emplace_back(it->second);
            if (result.sockets.size() == maximumSockets) return result;
        }
    }
    return result;
}

}  // namespace KittyProtocol

namespace CmuxProtocol {

std::optional<CmuxSocketStatus> status(std::string_view json) {
    json = json.substr(0, 65'536);
    nlohmann::json reply = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) return std::nullopt;
    const char* modeKey = reply.contains("effective_mode") ? "effective_mode" : "configured_mode";
    auto mode = reply.find(modeKey);
    auto path = reply.find("socket_path");
    if (mode == reply.end() || !mode->is_string() || path == reply.end() || !path->is_string()) return std::nullopt;
    const auto& socketPath = path->get_ref<const std::string&>();
    if (!socketPath.starts_with('/')) return std::nullopt;
    return CmuxSocketStatus{text::prefixGraphemes(mode->get_ref<const std::string&>(), 32),
                            text::prefixGraphemes(socketPath, 1024)};
}

}  // namespace CmuxProtocol

namespace RexCLI {

std::optional<fs::path> findExecutable(const std::vector<fs::path>& directories) {
    std::vector<fs::path> folders = directories;
    folders.emplace_back("/Applications/Rex.app/Contents/Resources/bin");
    folders.emplace_back("/Applications/Rex.app/Contents/MacOS");
    for (const auto& folder : folders)
        if (isExecutableFile(folder / "rex")) return folder / "rex";
    return std::nullopt;
}

CommandRequest listRequest(const std::string& executable) {
    return CommandRequest(executable, {"ls", "--json"}, std::nullopt, commandTimeout, maxOutputBytes);
}

}  // namespace RexCLI

namespace ParadevParsers {

std::optional<fs::path> defaultHomeDirectory(const Environment& environment, const fs::path& home) {
    std::vector<fs::path> candidates;
    for (const char* name : {"PARADEV_HOME_DIR", "SUPERSET_HOME_DIR"})
        if (auto value = absoluteVariable(environment, name)) candidates.emplace_back(*value);
    candidates.push_back(home / ".paradev");
    candidates.push_back(home / ".superset");
    return firstExisting(candidates);
}

}  // namespace ParadevParsers

namespace T3CodeParsers {

std::optional<fs::path> defaultDataDirectory(const Environment& environment, const fs::path& home) {
    std::vector<fs::path> candidates;
    if (auto value = absoluteVariable(environment, "T3CODE_DATA_DIR")) candidates.emplace_back(*value);
    if (auto value = absoluteVariable(environment, "T3_HOME")) candidates.push_back(fs::path(*value) / "userdata");
    candidates.push_back(home / ".t3/userdata");
    candidates.push_back(home / ".t3code/userdata");
    return firstExisting(candidates);
}

}  // namespace T3CodeParsers

namespace ClaudeCode {

std::optional<fs::path> findClaude(const fs::path& home) {
    for (const fs::path& candidate : {home / ".local/bin/claude", fs::path("/opt/homebrew/bin/claude"),
                                      fs::path("/usr/local/bin/claude")})
        if (isExecutableFile(candidate)) return candidate;
    return std::nullopt;
}

}  // namespace ClaudeCode

}  // namespace nuvik::host
