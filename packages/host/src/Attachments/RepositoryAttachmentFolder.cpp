#include "Attachments/RepositoryAttachmentFolder.hpp"

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {

namespace {

constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A ".git" file holds "gitdir: " and a path; anything longer is not one git wrote.
constexpr off_t maxMarkerBytes = 1033;

WireError refusal(std::string message) { return WireError(WireErrorCode::refused, std::move(message)); }

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

FileDescriptor openDirectory(int at, const char* name) { return FileDescriptor(::openat(at, name, directoryFlags)); }

// Opens `path` as a folder, relative to `base` unless it is absolute,
// refusing a link in any component.
FileDescriptor openWithoutLinks(int base, std::string_view path) {
    FileDescriptor current = path.starts_with("/") ? FileDescriptor(::open("/", directoryFlags)) : FileDescriptor(::dup(base));
    if (!current.valid()) return current;
    for (const auto& component : components(path)) {
        FileDescriptor next = openDirectory(current.get(), component.c_str());
        if (!next.valid()) return next;
        current = std::move(next);
    }
    return current;
}

}  // namespace

WireError RepositoryAttachmentFolder::gone() { return refusal("The session's folder is gone."); }
WireError RepositoryAttachmentFolder::notPlain() { return refusal("Choose a plain folder."); }
WireError RepositoryAttachmentFolder::linkedOrGone() {
    return refusal("The session's folder is gone or reached through a link.");
}
WireError RepositoryAttachmentFolder::badMarker() { return refusal("The repository marker is not a file or directory."); }
WireError RepositoryAttachmentFolder::notRepository() {
    return refusal("The session's folder is not in a git repository.");
}
WireError RepositoryAttachmentFolder::unverifiedLink() {
    return refusal("The linked checkout's Git directory could not be verified.");
}
WireError RepositoryAttachmentFolder::changed() {
    return refusal("The repository or session folder has changed. Choose the destination again.");
}
WireError RepositoryAttachmentFolder::attachmentsChanged() {
    return refusal("The attachments folder has changed. Choose the destination again.");
}
WireError RepositoryAttachmentFolder::cannotMake(std::string_view folder) {
    return refusal(fmt::format("The folder {} could not be made.", folder));
}
WireError RepositoryAttachmentFolder::notAFolder(std::string_view folder) {
    return refusal(fmt::format("{} is not a folder in the session's folder.", folder));
}

std::string RepositoryAttachmentFolder::identity(const struct stat& status) {
    // Linux device numbers are 64-bit: written unsigned; clients only compare them.
    return fmt::format("{}:{}", static_cast<unsigned long long>(status.st_dev),
                       static_cast<unsigned long long>(status.st_ino));
}

RepositoryAttachmentFolder::Result<std::string> RepositoryAttachmentFolder::identity(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::unexpected(gone());
    return identity(status);
}

RepositoryAttachmentFolder::Result<std::string> RepositoryAttachmentFolder::checkoutIdentity(int folder,
                                                                                              const struct stat& marker) {
    auto folderIdentity = identity(folder);
    if (!folderIdentity) return std::unexpected(folderIdentity.error());
    std::string result = *folderIdentity + "/" + identity(marker);
    if (S_ISDIR(marker.st_mode)) return result;

    // A linked worktree or submodule: ".git" names the git directory.
    FileDescriptor file(::openat(folder, ".git", O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!file.valid()) return std::unexpected(unverifiedLink());
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_dev != marker.st_dev ||
        status.st_ino != marker.st_ino || status.st_size > maxMarkerBytes)
        return std::unexpected(unverifiedLink());
    std::string text(static_cast<std::size_t>(maxMarkerBytes) + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const auto got = ::read(file.get(), text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(unverifiedLink());
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    file.close();
    if (static_cast<off_t>(filled) != status.st_size) return std::unexpected(unverifiedLink());
    constexpr std::string_view prefix = "gitdir: ";
    if (!text::isValidUTF8(text) || !text.starts_with(prefix)) return std::unexpected(unverifiedLink());
    std::string gitDirectory = text.substr(prefix.size());
    while (!gitDirectory.empty() && (gitDirectory.back() == '\n' || gitDirectory.back() == '\r')) gitDirectory.pop_back();
    if (gitDirectory.empty() || gitDirectory.find('\0') != std::string::npos) return std::unexpected(unverifiedLink());

    FileDescriptor target = openWithoutLinks(folder, gitDirectory);
    if (!target.valid()) return std::unexpected(unverifiedLink());
    auto targetIdentity = identity(target.get());
    if (!targetIdentity) return std::unexpected(targetIdentity.error());
    return result + "/" + *targetIdentity;
}

RepositoryAttachmentFolder::Result<RepositoryAttachmentFolder> RepositoryAttachmentFolder::open(std::string_view path) {
    FileDescriptor current(::open("/", directoryFlags));
    if (!current.valid()) return std::unexpected(gone());
    std::string walked;
    std::optional<std::string> root;
    std::string checkout;
    for (const auto& component : components(path)) {
        if (component == "." || component == "..") return std::unexpected(notPlain());
        FileDescriptor next = openDirectory(current.get(), component.c_str());
        if (!next.valid()) return std::unexpected(linkedOrGone());
        current = std::move(next);
        walked += "/" + component;

        struct stat marker {};
        if (::fstatat(current.get(), ".git", &marker, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(marker.st_mode) && !S_ISREG(marker.st_mode)) return std::unexpected(badMarker());
        auto found = checkoutIdentity(current.get(), marker);
        if (!found) return std::unexpected(found.error());
        root = walked;
        checkout = std::move(*found);
    }
    if (!root) return std::unexpected(notRepository());

    std::optional<std::string> attachments;
    struct stat entry {};
    if (::fstatat(current.get(), "attachments", &entry, AT_SYMLINK_NOFOLLOW) == 0) attachments = identity(entry);
    auto folderIdentity = identity(current.get());
    if (!folderIdentity) return std::unexpected(folderIdentity.error());

    RepositoryAttachmentFolder folder;
    folder.root = std::move(*root);
    folder.target = RepositoryAttachmentTarget{std::string(path), checkout + "/" + *folderIdentity, std::move(attachments)};
    folder.fd = std::move(current);
    return folder;
}

RepositoryAttachmentFolder::Result<FileDescriptor> RepositoryAttachmentFolder::openParent(
    const std::vector<std::string>& folders, const RepositoryAttachmentTarget& target, std::string_view root) {
    auto opened = open(target.folder);
    if (!opened) return std::unexpected(opened.error());
    if (opened->root != root || opened->target.identity != target.identity) return std::unexpected(changed());
    if (target.attachmentsDirectory && opened->target.attachmentsDirectory != target.attachmentsDirectory)
        return std::unexpected(attachmentsChanged());

    FileDescriptor current = std::move(opened->fd);
    bool first = true;
    for (const auto& component : folders) {
        // Callers check their paths; a component that could leave the folder is refused all the same.
        if (component.empty() || component == "." || component == ".." || component.find('/') != std::string::npos)
            return std::unexpected(notPlain());
        std::optional<std::string> expected;
        bool created = false;
        if (first && component == "attachments" && target.attachmentsDirectory) {
            expected = target.attachmentsDirectory;
        } else if (::mkdirat(current.get(), component.c_str(), 0755) == 0) {
            created = true;
        } else if (errno != EEXIST) {
            return std::unexpected(cannotMake(component));
        }
        first = false;
        FileDescriptor next = openDirectory(current.get(), component.c_str());
        if (!next.valid()) return std::unexpected(notAFolder(component));
        // The mode asked for, whatever the process's umask took away.
        if (created) (void)::fchmod(next.get(), 0755);
        current = std::move(next);
        if (expected) {
            auto found = identity(current.get());
            if (!found) return std::unexpected(found.error());
            if (*found != *expected) return std::unexpected(attachmentsChanged());
        }
    }
    return current;
}

}  // namespace nuvik::host
