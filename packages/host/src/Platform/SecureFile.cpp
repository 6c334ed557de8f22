#include "Platform/SecureFile.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "Platform/FileDescriptor.hpp"

namespace nuvik::host::SecureFile {
namespace {

SecureFileError failure(std::string_view what, const std::filesystem::path& path, int error) {
    return {fmt::format("{} {}: {}", what, path.string(), std::strerror(error))};
}

std::uint64_t randomToken() {
    static thread_local std::mt19937_64 generator{std::random_device{}() ^
                                                  (static_cast<std::uint64_t>(::getpid()) << 32)};
    return generator();
}

}  // namespace

std::expected<void, SecureFileError> write(std::string_view bytes, const std::filesystem::path& target) {
    auto parent = target.parent_path();
    if (parent.empty()) parent = ".";
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") return std::unexpected(SecureFileError{"not a file path: " + target.string()});
    FileDescriptor dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return std::unexpected(failure("cannot open the folder", parent, errno));

    // A name of its own per write, so two writers never share (and truncate)
    // one temporary file; O_EXCL keeps a planted file or link out.
    std::string temporary;
    FileDescriptor file(-1);
    for (int attempt = 0; attempt < 8 && file.get() < 0; ++attempt) {
        temporary = fmt::format(".{}.{:016x}.tmp", name, randomToken());
        file = FileDescriptor(::openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() < 0 && errno != EEXIST) break;
    }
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
