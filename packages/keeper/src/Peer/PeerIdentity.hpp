#pragma once
// Identity of the process at the other end of a local socket, proven from
// the kernel's own records: same effective user, the expected executable file,
// not traced, no injected libraries, and the pid pinned by its start time.
// Every check fails closed: anything unreadable counts as a refusal.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nuvik::peer {

enum class PeerError {
    noCredentials,      // the socket has no peer credentials
    otherUser,          // the peer runs as another user
    processGone,        // the process ended or its pid was reused during the check
    traced,             // a debugger or tracer is attached
    injectedLibraries,  // LD_PRELOAD, LD_LIBRARY_PATH or LD_AUDIT in its start environment
    deletedExecutable,  // its executable was replaced or removed after it started
    wrongExecutable,    // it runs another executable than the expected one
    untrustedExecutable,// the expected executable is not a file only its owner can change
    unreadable,         // its records in /proc cannot be read
};

std::string_view message(PeerError error);

// A process as the kernel knows it at one moment; the start time (clock ticks
// since boot) tells a process apart from a later one that reuses its pid.
struct ProcessIdentity {
    pid_t pid = 0;
    uid_t uid = 0;
    std::uint64_t startTime = 0;
    bool operator==(const ProcessIdentity&) const = default;
};

// Field 22 of /proc/<pid>/stat.
std::optional<std::uint64_t> processStartTime(pid_t pid);

// The peer of a connected Unix socket: its SO_PEERCRED pid must run as our
// effective user; its start time is read at once so later checks can pin it.
std::expected<ProcessIdentity, PeerError> socketPeer(int socket);

// Checks a process already pinned by socketPeer against an expected executable.
std::expected<void, PeerError> verifyProcess(const ProcessIdentity& identity,
                                             const std::filesystem::path& expectedExecutable);

// socketPeer followed by verifyProcess.
std::expected<void, PeerError> verifySocketPeer(int socket, const std::filesystem::path& expectedExecutable);

// A file whose contents only its owner (the user or root) can change: a regular
// file, not writable by group or others, in a folder that is likewise.
std::expected<void, PeerError> checkTrustedFile(const std::filesystem::path& file);

// This process's executable, resolved; empty when it cannot be read or was deleted.
std::optional<std::filesystem::path> ownExecutable();

// A file named `name` in the folder of this process's executable.
std::optional<std::filesystem::path> siblingExecutable(std::string_view name);

// (boot id, pid, start time, uid): names one process for the lifetime of the machine.
struct IdentityToken {
    std::string bootId;
    ProcessIdentity process;
    std::array<std::uint8_t, 32> digest() const;  // SHA-256 of the four fields
};
std::expected<IdentityToken, PeerError> identityToken(const ProcessIdentity& process);

}  // namespace nuvik::peer
