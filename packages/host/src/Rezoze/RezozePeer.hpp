#pragma once
// What the kernel says about the keeper at the other end of a socket.
#include <array>
#include <cstdint>
#include <optional>

#include <sys/types.h>

namespace nuvik::host::RezozePeer {

using Token = std::array<std::uint8_t, 32>;

struct Credentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// SO_PEERCRED; none when it fails or the pid is not above 0.
std::optional<Credentials> credentials(int socket);
// SHA-256 of (boot id, pid, start time, uid) of the peer: equal for the same
// process, different after pid reuse. None when any fact is unreadable.
std::optional<Token> token(int socket);
// Device and inode of the peer's current directory.
std::optional<std::pair<std::uint64_t, std::uint64_t>> currentDirectory(int socket);

}  // namespace nuvik::host::RezozePeer
