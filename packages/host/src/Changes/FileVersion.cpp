#include "Changes/FileVersion.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "Changes/ChangesPath.hpp"

namespace nuvik::host::FileVersion {

namespace {

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::optional<std::string> stamp(std::string_view root, std::string_view path) {
    if (!ChangesPath::isSafe(path)) return std::nullopt;
    // Folders are opened one by one without following links, so a link
    // inside the worktree never lets a stamp describe a file outside it.
    Descriptor folder{::open(std::string(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0) return std::nullopt;
    std::string_view rest = path;
    for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
        const std::string name(rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
        Descriptor next{::openat(folder.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (next.fd < 0) {
            // Missing, a file, or a link: the path names nothing inside the worktree.
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return "absent";
            return std::nullopt;
        }
        std::swap(folder.fd, next.fd);
    }
    struct stat status {};
    if (::fstatat(folder.fd, std::string(rest).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "absent";
        return std::nullopt;
    }
    return fmt::format("{}-{}.{}-{}.{}-{}-{}", static_cast<long long>(status.st_size),
                       static_cast<long long>(status.st_mtim.tv_sec), static_cast<long long>(status.st_mtim.tv_nsec),
                       static_cast<long long>(status.st_ctim.tv_sec), static_cast<long long>(status.st_ctim.tv_nsec),
                       static_cast<unsigned long long>(status.st_ino), static_cast<unsigned>(status.st_mode & 0xFFFF));
}

}  // namespace nuvik::host::FileVersion
