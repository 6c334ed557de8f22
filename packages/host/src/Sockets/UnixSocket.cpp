#include "Sockets/UnixSocket.hpp"

#include <algorithm>
#include <cerrno>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Discovery/DiscoveryCoverage.hpp"
#include "Sockets/PlatformSocket.hpp"

namespace nuvik::host::UnixSocket {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t maximumNames = 256;

// A non-blocking connect: a listener with a full backlog answers EAGAIN at
// once instead of holding a detection pass for ever, and still counts.
bool accepts(const fs::path& path) {
    if (path.native().size() > PlatformSocket::maximumPathBytes) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    bool connected = PlatformSocket::connectUnix(fd, path) == 0 || errno == EAGAIN;
    ::close(fd);
    return connected;
}

}  // namespace

bool isSocketFile(const fs::path& path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

bool isListening(const fs::path& path) { return isSocketFile(path) && accepts(path); }

std::vector<fs::path> listening(const fs::path& directory, std::size_t limit, DiscoveryCoverage* coverage) {
    std::vector<std::string> names = DiscoveryCoverage::names(coverage, directory);
    std::sort(names.begin(), names.end());
    if (names.size() > maximumNames) {
        DiscoveryCoverage::incomplete(coverage);
        names.resize(maximumNames);
    }
    std::vector<fs::path> found;
    for (const auto& name : names) {
        fs::path path = directory / name;
        if (isListening(path)) found.push_back(std::move(path));
    }
    if (found.size() > limit) {
        DiscoveryCoverage::incomplete(coverage);
        found.resize(limit);
    }
    return found;
}

}  // namespace nuvik::host::UnixSocket
