#include "Platform/SecureFile.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace nuvik::host::SecureFile {
namespace {

SecureFileError failure(std::string_view what, const std::filesystem::path& path, int error) {
    return {fmt::format("{} {}: {}", what, path.string(), std::strerror(error))};
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace

std::expected<void, SecureFileError> write(std::string_view bytes, const std::filesystem::path& target) {
    auto parent = target.parent_path();
    if (parent.empty()) parent = ".";
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") return std::unexpected(SecureFileError{"not a file path: " + target.string()});
    const std::string temporary = name + ".tmp";

    Descriptor dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return std::unexpected(failure("cannot open the folder", parent, errno));

    // A stale temporary file from an interrupted write would make O_EXCL fail.
    if (::unlinkat(dir.get(), temporary.c_str(), 0) != 0 && errno != ENOENT)
        return std::unexpected(failure("cannot remove", parent / temporary, errno));

    Descriptor file(::openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return std::unexpected(failure("cannot create", parent / temporary, errno));

    auto abandon = [&](std::string_view what, int error) {
        auto e = failure(what, parent / temporary, error);
        ::unlinkat(dir.get(), temporary.c_str(), 0);
        return std::unexpected(std::move(e));
    };

    if (::fchmod(file.get(), 0600) != 0) return abandon("cannot restrict", errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("cannot write", errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(file.get()) != 0) return abandon("cannot sync", errno);
    if (::close(file.release()) != 0) return abandon("cannot close", errno);
    if (::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) != 0) return abandon("cannot rename", errno);
    return {};
}

std::expected<void, SecureFileError> ensureDirectory(const std::filesystem::path& directory) {
    std::filesystem::path current;
    for (const auto& part : directory.lexically_normal()) {
        if (part.empty()) continue;
        current /= part;
        if (::mkdir(current.c_str(), 0700) == 0) continue;
        int error = errno;
        struct stat st{};
        if (error == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return std::unexpected(failure("cannot create the folder", current, error == EEXIST ? ENOTDIR : error));
    }
    return {};
}

}  // namespace nuvik::host::SecureFile
