#include "Platform/SecureFile.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "Platform/FileDescriptor.hpp"
#include "nuvik/coding/WireValues.hpp"

namespace nuvik::host::SecureFile {
namespace {

SecureFileError failure(std::string_view operation, std::string_view what, const std::filesystem::path& path,
                        int error) {
    return {fmt::format("{} {}: {}", what, path.string(), std::strerror(error)), std::string(operation), error};
}

std::filesystem::path folderOf(const std::filesystem::path& file) {
    auto parent = file.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

bool isFileName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// The folder that holds a file, opened without following a link at it.
std::expected<FileDescriptor, SecureFileError> openFolder(const std::filesystem::path& folder,
                                                          std::string_view operation) {
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        int error = errno;
        struct stat st{};
        // O_DIRECTORY answers a link with ENOTDIR; say what it really is.
        if (error == ENOTDIR && ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) error = ELOOP;
        return std::unexpected(failure(operation, "cannot open the folder", folder, error));
    }
    return dir;
}

}  // namespace

std::expected<void, SecureFileError> ensureDirectory(const std::filesystem::path& directory) {
    const auto normal = directory.empty() ? std::filesystem::path(".") : directory.lexically_normal();
    std::filesystem::path current;
    for (const auto& part : normal) {
        if (part.empty()) continue;
        current /= part;
        if (::mkdir(current.c_str(), 0700) == 0) continue;
        int error = errno;
        struct stat st{};
        if (error == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return std::unexpected(failure("mkdir", "cannot create the folder", current, error == EEXIST ? ENOTDIR : error));
    }

    // The folder that will hold private files: a real folder of this user
    // that nobody else can add to or rename within.
    auto dir = openFolder(normal, "mkdir");
    if (!dir) return std::unexpected(dir.error());
    struct stat st{};
    if (::fstat(dir->get(), &st) != 0) return std::unexpected(failure("mkdir", "cannot inspect the folder", normal, errno));
    if (st.st_uid != ::geteuid())
        return std::unexpected(failure("mkdir", "the folder belongs to another user:", normal, EPERM));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
        ::fchmod(dir->get(), st.st_mode & 07777 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH)) != 0)
        return std::unexpected(failure("mkdir", "cannot restrict the folder", normal, errno));
    return {};
}

std::expected<void, SecureFileError> write(std::string_view bytes, const std::filesystem::path& target) {
    const auto parent = folderOf(target);
    const std::string name = target.filename().string();
    if (!isFileName(name)) return std::unexpected(failure("create", "not a file path", target, EISDIR));
    if (auto made = ensureDirectory(parent); !made) return std::unexpected(made.error());
    auto dir = openFolder(parent, "create");
    if (!dir) return std::unexpected(dir.error());

    // A name of its own per write, so two writers never share (and truncate)
    // one temporary file; O_EXCL keeps a planted file or link out.
    std::string temporary;
    FileDescriptor file;
    for (int attempt = 0; attempt < 4 && !file.valid(); ++attempt) {
        temporary = fmt::format(".{}.{}.tmp", name, UUID::random().uuidString());
        file = FileDescriptor(
            ::openat(dir->get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid() && errno != EEXIST) break;
    }
    if (!file.valid()) return std::unexpected(failure("create", "cannot create", parent / temporary, errno));

    auto abandon = [&](std::string_view operation, std::string_view what, int error) {
        auto e = failure(operation, what, parent / temporary, error);
        file.close();
        ::unlinkat(dir->get(), temporary.c_str(), 0);
        return std::unexpected(std::move(e));
    };

    // The creation mode passed through the umask; the file is 0600 whatever it is.
    if (::fchmod(file.get(), 0600) != 0) return abandon("create", "cannot restrict", errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("create", "cannot write", errno);
        }
        written += static_cast<std::size_t>(n);
    }
    // On disk before the rename: otherwise a crash can leave an empty target.
    if (::fsync(file.get()) != 0) return abandon("fsync", "cannot sync", errno);
    if (!file.close()) return abandon("create", "cannot close", errno);
    if (::renameat(dir->get(), temporary.c_str(), dir->get(), name.c_str()) != 0) {
        const int error = errno;
        return abandon("rename", "cannot rename", error);
    }
    // The rename itself reaches the disk with the folder; the new contents
    // are in place already, so a failure here is not reported.
    (void)::fsync(dir->get());
    return {};
}

std::expected<void, SecureFileError> appendLine(std::string_view bytes, const std::filesystem::path& file, bool sync) {
    const auto parent = folderOf(file);
    const std::string name = file.filename().string();
    if (!isFileName(name)) return std::unexpected(failure("open", "not a file path", file, EISDIR));
    if (auto made = ensureDirectory(parent); !made) return std::unexpected(made.error());
    auto dir = openFolder(parent, "open");
    if (!dir) return std::unexpected(dir.error());

    // Non-blocking so that a FIFO planted at the path cannot hold the caller.
    FileDescriptor fd(::openat(dir->get(), name.c_str(),
                               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!fd.valid()) return std::unexpected(failure("open", "cannot open", file, errno));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(failure("open", "cannot inspect", file, errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(failure("open", "not a regular file", file, EINVAL));

    // One write, so concurrent appenders never interleave within a line.
    std::string line;
    line.reserve(bytes.size() + 1);
    line.append(bytes).push_back('\n');
    errno = 0;
    const ssize_t n = ::write(fd.get(), line.data(), line.size());
    if (n != static_cast<ssize_t>(line.size())) {
        const int error = n < 0 ? errno : (errno != 0 ? errno : EIO);
        return std::unexpected(failure("write", "cannot write", file, error));
    }
    if (sync && ::fsync(fd.get()) != 0) return std::unexpected(failure("fsync", "cannot sync", file, errno));
    if (!fd.close()) return std::unexpected(failure("write", "cannot close", file, errno));
    return {};
}

}  // namespace nuvik::host::SecureFile
