#include "Resources/ListeningPortScanner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <set>

#include "Platform/FileDescriptor.hpp"
#include "Resources/ProcessUsage.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::ListeningPortScanner {

namespace {

constexpr std::size_t maxTableBytes = 2'097'152;

constexpr std::array<std::string_view, 15> ignoredNames{
    "agy",  "claude", "claude-code", "codex",  "gemini", "opencode", "nuvik-host",    "tevra",
    "zmx",  "tmux",   "revov",       "zellij", "rex",    "rex-server", "language_server"};

std::optional<std::string> readTable(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return std::nullopt;
    std::string text;
    char buffer[4096];
    while (text.size() < maxTableBytes) {
        const ssize_t got = ::read(fd.get(), buffer, std::min(sizeof buffer, maxTableBytes - text.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        const auto start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
        if (at > start) out.push_back(line.substr(start, at - start));
    }
    return out;
}

std::set<std::string> socketInodes(std::int32_t pid, const std::string& procRoot, std::size_t limit) {
    std::set<std::string> inodes;
    const std::string directory = procRoot + "/" + std::to_string(pid) + "/fd";
    DIR* listing = ::opendir(directory.c_str());
    if (!listing) return inodes;
    std::size_t examined = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (examined++ >= limit) break;
        char target[4096];
        const std::string link = directory + "/" + std::string(name);
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        const std::string_view text(target, static_cast<std::size_t>(length));
        constexpr std::string_view prefix = "socket:[";
        if (!text.starts_with(prefix) || !text.ends_with(']')) continue;
        const auto inode = text.substr(prefix.size(), text.size() - prefix.size() - 1);
        if (!inode.empty()) inodes.insert(std::string(inode));
    }
    ::closedir(listing);
    return inodes;
}

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    return out;
}

void appendPorts(const std::string& path, bool ipv6, std::int32_t pid, const std::optional<std::string>& name,
                 const std::set<std::string>& inodes, std::size_t portLimit, bool filter,
                 std::vector<ListeningPort>& into) {
    auto text = readTable(path);
    if (!text || !text::isValidUTF8(*text)) return;
    bool header = true;
    std::size_t at = 0;
    while (at < text->size()) {
        auto end = text->find('\n', at);
        if (end == std::string::npos) end = text->size();
        const std::string_view line(text->data() + at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        if (header) {
            header = false;
            continue;
        }
        if (into.size() >= portLimit) return;
        auto row = fields(line);
        if (row.size() < 10 || row[3] != "0A" || !inodes.contains(std::string(row[9]))) continue;
        const auto colon = row[1].find(':');
        if (colon == std::string_view::npos || row[1].find(':', colon + 1) != std::string_view::npos) continue;
        const auto address = row[1].substr(0, colon);
        const auto portText = row[1].substr(colon + 1);
        std::uint32_t port = 0;
        const auto [ptr, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port, 16);
        if (portText.empty() || ec != std::errc{} || ptr != portText.data() + portText.size()) continue;
        if (port < 1 || port > 65'535) continue;
        if (filter && port >= firstEphemeralPort) continue;
        auto host = listeningHost(upper(address), ipv6);
        if (!host) continue;
        auto sanitized = ListeningPort{static_cast<std::int64_t>(port), *host, name, pid}.sanitized();
        if (sanitized) into.push_back(std::move(*sanitized));
    }
}

}  // namespace

bool isIgnoredProcess(const std::optional<std::string>& name) {
    if (!name) return false;
    std::string trimmed = text::trimmedWhiteSpace(*name);
    if (trimmed.empty()) return false;
    if (auto slash = trimmed.rfind('/'); slash != std::string::npos) trimmed.erase(0, slash + 1);
    const std::string last = text::unicodeLowercased(trimmed);
    if (last.starts_with("language_server_")) return true;
    return std::find(ignoredNames.begin(), ignoredNames.end(), last) != ignoredNames.end();
}

std::optional<std::string> listeningHost(std::string_view hex, bool ipv6) {
    if (!ipv6) {
        if (hex == "00000000") return "0.0.0.0";
        if (hex == "0100007F") return "127.0.0.1";
        return std::nullopt;
    }
    if (hex == std::string(32, '0')) return "*";
    if (hex == "00000000000000000000000001000000") return "::1";
    if (hex == "0000000000000000FFFF00000100007F") return "127.0.0.1";
    return std::nullopt;
}

std::vector<ListeningPort> listeningPorts(std::int32_t pid, bool filterDevServers, const std::string& procRoot,
                                          std::size_t descriptorLimit, std::size_t portLimit) {
    std::vector<ListeningPort> ports;
    if (pid < 2) return ports;
    std::optional<std::string> name;
    if (auto stat = ProcessUsage::readStat(pid, procRoot); stat && text::isValidUTF8(stat->comm)) name = stat->comm;
    if (filterDevServers && isIgnoredProcess(name)) return ports;
    const auto inodes = socketInodes(pid, procRoot, descriptorLimit);
    if (inodes.empty()) return ports;
    appendPorts(procRoot + "/net/tcp", false, pid, name, inodes, portLimit, filterDevServers, ports);
    if (ports.size() < portLimit)
        appendPorts(procRoot + "/net/tcp6", true, pid, name, inodes, portLimit, filterDevServers, ports);
    return ports;
}

}  // namespace nuvik::host::ListeningPortScanner
