#pragma once
// Writing a whole buffer to a connected socket.
#include <cerrno>
#include <string_view>

#include <sys/socket.h>

namespace nuvik::host::SocketIO {

// Every byte, retrying after a signal; false on an error or a send of nothing.
// MSG_NOSIGNAL: a vanished peer is an error here, never a SIGPIPE.
inline bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace nuvik::host::SocketIO
