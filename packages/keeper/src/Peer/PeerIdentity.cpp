#include "Peer/PeerIdentity.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

namespace nuvik::peer {
namespace {

// Reads a whole /proc file (they report size 0, so read until EOF), capped.
std::optional<std::string> readProcFile(const std::string& path, std::size_t cap = 1 << 20) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > cap) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

template <typename T>
std::optional<T> parseNumber(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string procPath(pid_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

struct StatusFacts {
    std::array<uid_t, 4> uids{};
    pid_t tracer = -1;
};

std::optional<StatusFacts> readStatus(pid_t pid) {
    auto text = readProcFile(procPath(pid, "status"));
    if (!text) return std::nullopt;
    StatusFacts facts;
    bool haveUid = false, haveTracer = false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        std::vector<std::string_view> words;
        std::size_t i = 0;
        while (i < value.size()) {
            while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
            std::size_t j = i;
            while (j < value.size() && value[j] != ' ' && value[j] != '\t') ++j;
            if (j > i) words.push_back(value.substr(i, j - i));
            i = j;
        }
        if (key == "Uid") {
            if (words.size() != 4) return std::nullopt;
            for (std::size_t k = 0; k < 4; ++k) {
                auto uid = parseNumber<uid_t>(words[k]);
                if (!uid) return std::nullopt;
                facts.uids[k] = *uid;
            }
            haveUid = true;
        } else if (key == "TracerPid") {
            if (words.size() != 1) return std::nullopt;
            auto tracer = parseNumber<pid_t>(words[0]);
            if (!tracer) return std::nullopt;
            facts.tracer = *tracer;
            haveTracer = true;
        }
    }
    if (!haveUid || !haveTracer) return std::nullopt;
    return facts;
}

bool environmentInjectsLibraries(std::string_view environ) {
    static constexpr std::string_view refused[] = {"LD_PRELOAD=", "LD_LIBRARY_PATH=", "LD_AUDIT="};
    while (!environ.empty()) {
        auto end = environ.find('\0');
        std::string_view entry = environ.substr(0, end);
        for (auto prefix : refused)
            if (entry.starts_with(prefix)) return true;
        if (end == std::string_view::npos) break;
        environ.remove_prefix(end + 1);
    }
    return false;
}

bool onlyOwnerCanChange(const struct stat& st) {
    return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string_view message(PeerError error) {
    switch (error) {
        case PeerError::noCredentials: return "The connecting process could not be identified.";
        case PeerError::otherUser: return "The connecting process belongs to another user.";
        case PeerError::processGone: return "The connecting process ended while it was being checked.";
        case PeerError::traced: return "The connecting process is being traced by a debugger.";
        case PeerError::injectedLibraries: return "The connecting process was started with injected libraries.";
        case PeerError::deletedExecutable: return "The connecting process runs a program file that was replaced. Restart it.";
        case PeerError::wrongExecutable: return "The connecting process is not the expected program.";
        case PeerError::untrustedExecutable: return "The expected program file can be changed by other users. Check its installation.";
        case PeerError::unreadable: return "The connecting process's details could not be read.";
    }
    return "The connecting process could not be checked.";
}

std::optional<std::uint64_t> processStartTime(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    auto text = readProcFile(procPath(pid, "stat"), 64 * 1024);
    if (!text) return std::nullopt;
    // The command name in parentheses may itself hold ')' and blanks: fields
    // are counted from the last ')'; field 3 follows it.
    auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(*text).substr(close + 1);
    int field = 2;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && rest[i] == ' ') ++i;
        std::size_t j = i;
        while (j < rest.size() && rest[j] != ' ' && rest[j] != '\n') ++j;
        if (j == i) break;
        ++field;
        if (field == 22) return parseNumber<std::uint64_t>(rest.substr(i, j - i));
        i = j;
    }
    return std::nullopt;
}

std::expected<ProcessIdentity, PeerError> socketPeer(int socket) {
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred || cred.pid <= 0)
        return std::unexpected(PeerError::noCredentials);
    if (cred.uid != ::geteuid()) return std::unexpected(PeerError::otherUser);
    auto start = processStartTime(cred.pid);
    if (!start) return std::unexpected(PeerError::processGone);
    return ProcessIdentity{cred.pid, cred.uid, *start};
}

std::expected<void, PeerError> checkTrustedFile(const std::filesystem::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !onlyOwnerCanChange(st))
        return std::unexpected(PeerError::untrustedExecutable);
    auto folder = file.parent_path();
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !onlyOwnerCanChange(st))
        return std::unexpected(PeerError::untrustedExecutable);
    return {};
}

std::expected<void, PeerError> verifyProcess(const ProcessIdentity& identity,
                                             const std::filesystem::path& expectedExecutable) {
    const pid_t pid = identity.pid;
    if (pid <= 0) return std::unexpected(PeerError::noCredentials);
    if (identity.uid != ::geteuid()) return std::unexpected(PeerError::otherUser);
    auto before = processStartTime(pid);
    if (!before || *before != identity.startTime) return std::unexpected(PeerError::processGone);

    auto status = readStatus(pid);
    if (!status) return std::unexpected(PeerError::unreadable);
    // Real and effective ids both: a set-user-id change of either is not ours.
    if (status->uids[0] != ::geteuid() || status->uids[1] != ::geteuid()) return std::unexpected(PeerError::otherUser);
    if (status->tracer != 0) return std::unexpected(PeerError::traced);

    char target[4096];
    ssize_t n = ::readlink(procPath(pid, "exe").c_str(), target, sizeof target - 1);
    if (n <= 0) return std::unexpected(PeerError::unreadable);
    std::string_view link(target, static_cast<std::size_t>(n));
    if (link.ends_with(" (deleted)")) return std::unexpected(PeerError::deletedExecutable);

    if (auto trusted = checkTrustedFile(expectedExecutable); !trusted) return trusted;
    struct stat running {}, expected {};
    if (::stat(procPath(pid, "exe").c_str(), &running) != 0) return std::unexpected(PeerError::unreadable);
    if (::stat(expectedExecutable.c_str(), &expected) != 0) return std::unexpected(PeerError::untrustedExecutable);
    if (running.st_dev != expected.st_dev || running.st_ino != expected.st_ino)
        return std::unexpected(PeerError::wrongExecutable);

    // An empty environment is what a process shows while it is in the middle
    // of an exec, before its new environment is in place: refused.
    auto environ = readProcFile(procPath(pid, "environ"), 4 << 20);
    if (!environ || environ->empty()) return std::unexpected(PeerError::unreadable);
    if (environmentInjectsLibraries(*environ)) return std::unexpected(PeerError::injectedLibraries);

    auto after = processStartTime(pid);
    if (!after || *after != identity.startTime) return std::unexpected(PeerError::processGone);
    return {};
}

std::expected<void, PeerError> verifySocketPeer(int socket, const std::filesystem::path& expectedExecutable) {
    auto identity = socketPeer(socket);
    if (!identity) return std::unexpected(identity.error());
    return verifyProcess(*identity, expectedExecutable);
}

std::optional<std::filesystem::path> ownExecutable() {
    char target[4096];
    ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
    if (n <= 0) return std::nullopt;
    std::string path(target, static_cast<std::size_t>(n));
    if (path.empty() || path[0] != '/' || path.ends_with(" (deleted)")) return std::nullopt;
    return std::filesystem::path(path);
}

std::optional<std::filesystem::path> siblingExecutable(std::string_view name) {
    auto own = ownExecutable();
    if (!own) return std::nullopt;
    return own->parent_path() / std::string(name);
}

std::array<std::uint8_t, 32> IdentityToken::digest() const {
    std::string text = bootId + '\n' + std::to_string(process.pid) + '\n' + std::to_string(process.startTime) + '\n' +
                       std::to_string(process.uid);
    std::array<std::uint8_t, 32> out{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), out.data(), &length, EVP_sha256(), nullptr);
    return out;
}

std::expected<IdentityToken, PeerError> identityToken(const ProcessIdentity& process) {
    auto boot = readProcFile("/proc/sys/kernel/random/boot_id", 256);
    if (!boot) return std::unexpected(PeerError::unreadable);
    while (!boot->empty() && (boot->back() == '\n' || boot->back() == ' ')) boot->pop_back();
    if (boot->empty()) return std::unexpected(PeerError::unreadable);
    auto start = processStartTime(process.pid);
    if (!start || *start != process.startTime) return std::unexpected(PeerError::processGone);
    return IdentityToken{*boot, process};
}

}  // namespace nuvik::peer
