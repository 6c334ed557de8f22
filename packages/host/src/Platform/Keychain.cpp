#include "Platform/Keychain.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "Platform/FileDescriptor.hpp"
#include "Platform/SecureFile.hpp"

namespace nuvik::host {
namespace {

KeychainError failure(std::string_view what, const std::filesystem::path& path, int error) {
    return {fmt::format("keychain: {} {}: {}", what, path.string(), std::strerror(error))};
}

// Services and accounts name one folder or file each: no separators, and no
// leading dot, which is kept for the store's own temporary files.
bool isComponent(std::string_view name) {
    return !name.empty() && name.size() <= 255 && name.front() != '.' && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::expected<void, KeychainError> checkPrivate(int fd, const std::filesystem::path& path, bool folder) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::unexpected(failure("cannot inspect", path, errno));
    const bool rightKind = folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    if (!rightKind || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return std::unexpected(KeychainError{fmt::format("keychain: {} is not private to this user", path.string())});
    return {};
}

// A folder of the store, made with mode 0700 when `create` is set; an
// invalid descriptor when it is missing and may not be made.
std::expected<FileDescriptor, KeychainError> openFolder(int parent, const std::string& name,
                                                    const std::filesystem::path& shown, bool create) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        FileDescriptor fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.valid()) {
            if (auto ok = checkPrivate(fd.get(), shown, true); !ok) return std::unexpected(ok.error());
            return fd;
        }
        if (errno != ENOENT) return std::unexpected(failure("cannot open", shown, errno));
        if (!create) return FileDescriptor();
        if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(failure("cannot create", shown, errno));
    }
    return std::unexpected(failure("cannot open", shown, ENOENT));
}

std::string temporaryName(std::string_view account) {
    std::array<unsigned char, 8> random{};
    std::size_t filled = 0;
    while (filled < random.size()) {
        ssize_t n = ::getrandom(random.data() + filled, random.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;  // the name only has to be unlikely to exist; O_EXCL checks it
        }
        filled += static_cast<std::size_t>(n);
    }
    std::string name = fmt::format(".{}.", account);
    for (unsigned char b : random) name += fmt::format("{:02x}", b);
    return name + ".tmp";
}

}  // namespace

Keychain::Keychain(std::filesystem::path root, bool create) : root_(std::move(root)), create_(create) {}

std::filesystem::path Keychain::defaultRoot(const std::filesystem::path& dataDirectory) {
    return dataDirectory / "keychain";
}

namespace {

struct ServiceFolder {
    FileDescriptor fd;  // invalid: the folder does not exist (and was not to be made)
    std::filesystem::path path;
};

std::expected<ServiceFolder, KeychainError> openService(const std::filesystem::path& root, bool createRoot,
                                                        std::string_view service, bool make) {
    if (root.filename().empty() || !isComponent(root.filename().string()))
        return std::unexpected(KeychainError{"keychain: not a folder path: " + root.string()});
    if (!isComponent(service)) return std::unexpected(KeychainError{"keychain: invalid service name"});
    auto parent = root.parent_path();
    if (parent.empty()) parent = ".";
    if (make && createRoot) {
        if (auto made = SecureFile::ensureDirectory(parent); !made)
            return std::unexpected(KeychainError{"keychain: " + made.error().message});
    }
    FileDescriptor above(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!above.valid()) {
        if (errno == ENOENT && createRoot && !make) return ServiceFolder{FileDescriptor(), root / service};
        return std::unexpected(failure("cannot open", parent, errno));
    }
    auto rootFd = openFolder(above.get(), root.filename().string(), root, make && createRoot);
    if (!rootFd) return std::unexpected(rootFd.error());
    if (!rootFd->valid()) {
        // A store at a chosen place must be there; the default one is made on first use.
        if (!createRoot) return std::unexpected(failure("cannot open", root, ENOENT));
        return ServiceFolder{FileDescriptor(), root / service};
    }
    const auto path = root / service;
    auto serviceFd = openFolder(rootFd->get(), std::string(service), path, make);
    if (!serviceFd) return std::unexpected(serviceFd.error());
    return ServiceFolder{std::move(*serviceFd), path};
}

}  // namespace

std::expected<std::optional<std::string>, KeychainError> Keychain::read(std::string_view service,
                                                                       std::string_view account) const {
    if (!isComponent(account)) return std::unexpected(KeychainError{"keychain: invalid account name"});
    auto folder = openService(root_, create_, service, false);
    if (!folder) return std::unexpected(folder.error());
    if (!folder->fd.valid()) return std::optional<std::string>{};
    const auto path = folder->path / account;
    FileDescriptor item(::openat(folder->fd.get(), std::string(account).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!item.valid()) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return std::unexpected(failure("cannot open", path, errno));
    }
    if (auto ok = checkPrivate(item.get(), path, false); !ok) return std::unexpected(ok.error());
    std::string secret;
    std::array<char, 4096> buffer{};
    for (;;) {
        ssize_t n = ::read(item.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(failure("cannot read", path, errno));
        }
        if (n == 0) break;
        secret.append(buffer.data(), static_cast<std::size_t>(n));
        if (secret.size() > maxItemBytes) return std::unexpected(failure("cannot read", path, EFBIG));
    }
    return std::optional<std::string>(std::move(secret));
}

std::expected<Keychain::Insertion, KeychainError> Keychain::insertIfAbsent(std::string_view service,
                                                                           std::string_view account,
                                                                           std::string_view secret) const {
    if (!isComponent(account)) return std::unexpected(KeychainError{"keychain: invalid account name"});
    if (secret.size() > maxItemBytes) return std::unexpected(KeychainError{"keychain: the item is too large"});
    auto folder = openService(root_, create_, service, true);
    if (!folder) return std::unexpected(folder.error());
    const int dir = folder->fd.get();
    const std::string name(account);
    const std::string temporary = temporaryName(account);
    const auto shown = folder->path / temporary;

    FileDescriptor file(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return std::unexpected(failure("cannot create", shown, errno));
    auto abandon = [&](std::string_view what, const std::filesystem::path& path, int error) {
        auto e = failure(what, path, error);
        ::unlinkat(dir, temporary.c_str(), 0);
        return std::unexpected(std::move(e));
    };
    if (::fchmod(file.get(), 0600) != 0) return abandon("cannot restrict", shown, errno);
    std::size_t written = 0;
    while (written < secret.size()) {
        ssize_t n = ::write(file.get(), secret.data() + written, secret.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("cannot write", shown, errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(file.get()) != 0) return abandon("cannot sync", shown, errno);
    // A hard link never replaces an existing item, so the first secret stored wins.
    if (::linkat(dir, temporary.c_str(), dir, name.c_str(), 0) != 0) {
        if (errno == EEXIST) {
            ::unlinkat(dir, temporary.c_str(), 0);
            return Insertion::duplicate;
        }
        return abandon("cannot store", folder->path / name, errno);
    }
    ::unlinkat(dir, temporary.c_str(), 0);
    ::fsync(dir);
    return Insertion::added;
}

std::expected<void, KeychainError> Keychain::remove(std::string_view service, std::string_view account) const {
    if (!isComponent(account)) return std::unexpected(KeychainError{"keychain: invalid account name"});
    auto folder = openService(root_, create_, service, false);
    if (!folder) return std::unexpected(folder.error());
    if (!folder->fd.valid()) return {};
    if (::unlinkat(folder->fd.get(), std::string(account).c_str(), 0) != 0 && errno != ENOENT)
        return std::unexpected(failure("cannot delete", folder->path / account, errno));
    ::fsync(folder->fd.get());
    return {};
}

}  // namespace nuvik::host
