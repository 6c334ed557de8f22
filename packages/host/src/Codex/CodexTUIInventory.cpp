#include "Codex/CodexTUIInventory.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/FileDescriptor.hpp"
#include "Process/ProcStat.hpp"
#include "nuvik/coding/WireValues.hpp"

namespace nuvik::host {

namespace {

constexpr std::string_view loopbackOrigin = "http://127.0.0.1:";
constexpr std::size_t maxDescriptors = 65'535;
// /proc/<pid>/net/tcp of a busy machine stays far below this.
constexpr std::size_t maxTableBytes = 16'777'216;

std::unexpected<CodexTUIFailure> unparsable() { return std::unexpected(CodexTUIFailure::cannotParseResponse); }

// "8080" but not "08080", "+1", "0" or "8080/".
std::optional<std::uint16_t> strictPort(std::string_view text) {
    if (text.empty() || text.front() == '0') return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65'535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool isNullMember(const JSONValue& object, std::string_view key) {
    const auto* member = object[key];
    return member && member->isNull();
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t limit) {
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (!file.valid()) return std::nullopt;
    std::string bytes;
    char buffer[65'536];
    for (;;) {
        const auto got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > limit) return std::nullopt;
    }
    return bytes;
}

// The inodes of the process's sockets; none when its descriptors cannot be listed.
std::optional<std::set<std::uint64_t>> socketInodes(const std::filesystem::path& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.c_str()), &::closedir);
    if (!directory) return std::nullopt;
    std::set<std::uint64_t> inodes;
    std::size_t count = 0;
    while (const auto* entry = ::readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (++count > maxDescriptors) return std::nullopt;
        char target[256];
        const auto length = ::readlink((folder / name).c_str(), target, sizeof target - 1);
        if (length < 0) {
            // Closed while the list was read.
            if (errno == ENOENT) continue;
            return std::nullopt;
        }
        const std::string_view link(target, static_cast<std::size_t>(length));
        constexpr std::string_view prefix = "socket:[";
        if (!link.starts_with(prefix) || !link.ends_with(']')) continue;
        const auto digits = link.substr(prefix.size(), link.size() - prefix.size() - 1);
        std::uint64_t inode = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), inode, 10);
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        inodes.insert(inode);
    }
    return inodes;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ') ++at;
        const auto start = at;
        while (at < line.size() && line[at] != ' ') ++at;
        if (at > start) out.push_back(line.substr(start, at - start));
    }
    return out;
}

template <class T> std::optional<T> hex(std::string_view text) {
    T value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::expected<std::vector<JSONValue>, CodexTUIFailure> CodexTUIInventory::completePage(const JSONValue& value,
                                                                                      std::size_t limit) {
    if (!value.isObject() || !isNullMember(value, "nextCursor")) return unparsable();
    const auto* data = value["data"];
    const auto* entries = data ? data->arrayValue() : nullptr;
    if (!entries || entries->size() > limit) return unparsable();
    return *entries;
}

std::expected<std::set<std::string>, CodexTUIFailure> CodexTUIInventory::threadIDs(const JSONValue& value) {
    auto entries = completePage(value, maxLoadedThreads);
    if (!entries) return std::unexpected(entries.error());
    std::set<std::string> ids;
    for (const auto& entry : *entries) {
        const auto text = entry.stringValue();
        if (!text) continue;
        const auto uuid = UUID::parse(*text);
        if (!uuid) continue;
        std::string canonical = uuid->uuidString();
        for (auto& c : canonical) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (canonical == *text) ids.insert(std::move(canonical));
    }
    // A non-string, a non-canonical id or a duplicate leaves the set short.
    if (ids.size() < entries->size()) return unparsable();
    return ids;
}

std::expected<void, CodexTUIFailure> CodexTUIInventory::record(const JSONValue& value, const std::string& thread) {
    auto entries = completePage(value, maxServerStatuses);
    if (!entries) return std::unexpected(entries.error());
    for (const auto& entry : *entries) {
        const auto* object = entry.objectValue();
        if (!object || object->empty()) return unparsable();
        const auto* name = entry["name"];
        if (!name || name->stringValue() != "codex_tui") return unparsable();
        const auto* originValue = entry["httpOrigin"];
        const auto origin = originValue ? originValue->stringValue() : std::nullopt;
        if (!origin || !origin->starts_with(loopbackOrigin)) return unparsable();
        const auto port = strictPort(std::string_view(*origin).substr(loopbackOrigin.size()));
        if (!port) return unparsable();

        const auto* status = entry["runtimeStatus"];
        const bool connected = status && status->stringValue() == "connected" && isNullMember(entry, "pluginId") &&
                               isNullMember(entry, "environmentId");
        if (connected && !ports.contains(*port)) {
            ports[*port] = Registration{Registration::connected{thread}};
        } else {
            ports[*port] = Registration{Registration::ambiguous{}};
        }
    }
    return {};
}

std::optional<CodexTUIBinding> CodexTUIInventory::binding(const std::set<std::uint16_t>& listeners) const {
    std::optional<std::uint16_t> only;
    for (const auto port : listeners) {
        if (!ports.contains(port)) continue;
        if (only) return std::nullopt;
        only = port;
    }
    if (!only) return std::nullopt;
    const auto* connected = std::get_if<Registration::connected>(&ports.at(*only).value);
    if (!connected) return std::nullopt;
    return CodexTUIBinding{connected->thread, *only};
}

std::set<std::uint16_t> CodexTUIInventory::listeners(std::int32_t pid, const std::filesystem::path& procRoot) {
    if (pid <= 0) return {};
    const auto folder = procRoot / std::to_string(pid);

    struct ::stat status {};
    if (::stat(folder.c_str(), &status) != 0 || status.st_uid != ::getuid()) return {};
    const auto statText = readSmallFile(folder / "stat", 4096);
    const auto stat = statText ? ProcStat::parse(*statText) : std::nullopt;
    if (!stat || stat->state == 'T' || stat->state == 't') return {};
    // In the foreground of a controlling terminal.
    if (stat->ttyNr == 0 || stat->tpgid <= 0 || stat->tpgid != stat->pgrp) return {};

    const auto inodes = socketInodes(folder / "fd");
    if (!inodes) return {};
    if (inodes->empty()) return {};
    // The process's own network namespace.
    const auto table = readSmallFile(folder / "net" / "tcp", maxTableBytes);
    if (!table) return {};

    // The kernel prints the address as the raw network-order word.
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    std::set<std::uint16_t> ports;
    std::string_view rest = *table;
    bool header = true;
    while (!rest.empty()) {
        const auto lineFeed = rest.find('\n');
        const auto line = rest.substr(0, lineFeed);
        rest.remove_prefix(lineFeed == std::string_view::npos ? rest.size() : lineFeed + 1);
        if (header) {
            header = false;
            continue;
        }
        const auto columns = fields(line);
        if (columns.size() < 10) return {};
        const auto local = columns[1];
        const auto colon = local.find(':');
        if (colon == std::string_view::npos) return {};
        const auto address = hex<std::uint32_t>(local.substr(0, colon));
        const auto port = hex<std::uint32_t>(local.substr(colon + 1));
        const auto state = hex<std::uint32_t>(columns[3]);
        std::uint64_t inode = 0;
        const auto inodeText = columns[9];
        const auto [end, error] = std::from_chars(inodeText.data(), inodeText.data() + inodeText.size(), inode, 10);
        if (!address || !port || !state || error != std::errc() || end != inodeText.data() + inodeText.size())
            return {};
        // 0x0A: listening.
        if (!inodes->contains(inode) || *state != 0x0A || *address != loopback) continue;
        if (*port == 0 || *port > 0xFFFF) continue;
        ports.insert(static_cast<std::uint16_t>(*port));
    }
    return ports;
}

}  // namespace nuvik::host
