#include "Sockets/PlatformSocket.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>

namespace nuvik::host::PlatformSocket {
namespace {

// The address length covers the path and its zero byte only.
bool fill(const std::filesystem::path& path, sockaddr_un& address, socklen_t& length) {
    const std::string& text = path.native();
    static_assert(sizeof(sockaddr_un{}.sun_path) > maximumPathBytes);
    if (text.size() > maximumPathBytes || text.find('\0') != std::string::npos) return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
    return true;
}

}  // namespace

int connectUnix(int descriptor, const std::filesystem::path& path) {
    sockaddr_un address;
    socklen_t length = 0;
    if (!fill(path, address, length)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), length);
}

int bindUnix(int descriptor, const std::filesystem::path& path) {
    sockaddr_un address;
    socklen_t length = 0;
    if (!fill(path, address, length)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), length);
}

}  // namespace nuvik::host::PlatformSocket
