#include "Rezoze/RezozePeer.hpp"

#include <string>

#include <sys/socket.h>
#include <sys/stat.h>

#include "Peer/PeerIdentity.hpp"

namespace nuvik::host::RezozePeer {

std::optional<Credentials> credentials(int socket) {
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred || cred.pid <= 0)
        return std::nullopt;
    return Credentials{cred.pid, cred.uid, cred.gid};
}

std::optional<Token> token(int socket) {
    auto peer = peer::socketPeer(socket);
    if (!peer) return std::nullopt;
    auto identity = peer::identityToken(*peer);
    if (!identity) return std::nullopt;
    return identity->digest();
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> currentDirectory(int socket) {
    auto peer = credentials(socket);
    if (!peer) return std::nullopt;
    auto before = peer::processStartTime(peer->pid);
    struct stat info {};
    const std::string path = "/proc/" + std::to_string(peer->pid) + "/cwd";
    if (!before || ::stat(path.c_str(), &info) != 0) return std::nullopt;
    // The pid must still name the process that holds the socket.
    auto after = peer::processStartTime(peer->pid);
    if (!after || *after != *before) return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>{info.st_dev, info.st_ino};
}

}  // namespace nuvik::host::RezozePeer
