// Saving an uploaded attachment into the session's git checkout: the request
// is checked, the checkout found with git, the destination folder re-opened
// and compared with what the client was shown, the new file created
// exclusively, and the content copied and hashed in one pass. A repeated
// save (same operation) answers its first result when the file it wrote is
// still there and unchanged.
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "Attachments/AttachmentService.hpp"
#include "Attachments/AttachmentStore.hpp"
#include "Attachments/FileSniffer.hpp"
#include "Attachments/RepositoryAttachmentFolder.hpp"
#include "Changes/ChangesPath.hpp"
#include "Changes/ChangesService.hpp"
#include "Changes/GitCommand.hpp"
#include "Platform/FileDescriptor.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

constexpr std::size_t blockBytes = 65'536;
constexpr std::int64_t maxCopyBytes = 20'971'520;
constexpr std::size_t sniffedBytes = 512;

WireError refusal(std::string message) { return WireError(WireErrorCode::refused, std::move(message)); }

WireError movedFolder() {
    return refusal("This session is in another folder now. Choose Save in the repository again.");
}
WireError unsafeName() { return refusal("Choose a file name inside the session's folder."); }
WireError notInRepository() { return refusal("The session's folder is not in a git repository."); }
WireError throughLink() {
    return refusal("The session's folder is reached through a symbolic link. Save it on the Mac instead.");
}
WireError homeRepository() {
    return refusal("The session's repository is your home folder. Save it on the Mac instead.");
}
WireError hiddenFolder() {
    return refusal("The session's folder is inside a hidden folder. Save it on the Mac instead.");
}
WireError uploadGone() { return refusal("That attachment is no longer on the Mac. Attach it again."); }
WireError uploadNotRegular() { return refusal("The uploaded attachment is no longer a regular file."); }
WireError nameTaken(std::string_view relativePath) {
    return refusal(fmt::format("{} already exists. Choose another name.", relativePath));
}
WireError notWritten() { return refusal("It could not be written."); }
WireError uploadChanged() { return refusal("The uploaded attachment has changed."); }
WireError changedSinceFirstSave() {
    return refusal("The attachment has changed since the first save. Choose a new name.");
}
WireError tooLarge() { return refusal("The attachment is too large."); }

SourceFailure platformFailure(std::string_view operation, int code) {
    return SourceError::commandFailed(fmt::format("attachments: {} failed: {}", operation, std::strerror(code)));
}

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

struct Contents {
    std::int64_t byteCount = 0;
    StoredFile::Digest digest{};
};

// Reads `source` from its current position to its end in blocks, writing
// each block to `destination` when one is given and hashing it.
SourceResult<Contents> contents(int source, std::optional<int> destination) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(platformFailure("SHA-256", ENOMEM));
    std::vector<std::uint8_t> block(blockBytes);
    Contents result;
    while (true) {
        const auto got = ::read(source, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(platformFailure("read", errno));
        if (got == 0) break;
        result.byteCount += got;
        if (result.byteCount > maxCopyBytes) return std::unexpected(tooLarge());
        if (destination) {
            std::size_t written = 0;
            while (written < static_cast<std::size_t>(got)) {
                const auto wrote = ::write(*destination, block.data() + written, static_cast<std::size_t>(got) - written);
                if (wrote < 0 && errno == EINTR) continue;
                if (wrote <= 0) return std::unexpected(platformFailure("write", wrote < 0 ? errno : EIO));
                written += static_cast<std::size_t>(wrote);
            }
        }
        EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(got));
    }
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), result.digest.data(), &length) != 1 || length != result.digest.size())
        return std::unexpected(platformFailure("SHA-256", EIO));
    return result;
}

// With the earlier answer of the same save: that answer again when the file
// it wrote is still there with the same content as the upload; nothing when
// the file is gone (it is written again).
SourceResult<std::optional<StoredFile>> retry(const StoredFile& earlier, int source, int parent,
                                              const std::string& name) {
    if (!earlier.repositoryDigest) return std::unexpected(changedSinceFirstSave());
    FileDescriptor existing(::openat(parent, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!existing.valid()) {
        if (errno == ENOENT) return std::optional<StoredFile>();
        return std::unexpected(changedSinceFirstSave());
    }
    struct stat opened {};
    if (::fstat(existing.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size != earlier.byteCount)
        return std::unexpected(changedSinceFirstSave());
    auto upload = contents(source, std::nullopt);
    if (!upload) return std::unexpected(upload.error());
    if (upload->digest != *earlier.repositoryDigest) return std::unexpected(changedSinceFirstSave());
    auto saved = contents(existing.get(), std::nullopt);
    if (!saved) return std::unexpected(saved.error());
    if (saved->digest != *earlier.repositoryDigest) return std::unexpected(changedSinceFirstSave());
    // The name must still lead to the file just read, unchanged meanwhile.
    struct stat now {};
    struct stat named {};
    if (::fstat(existing.get(), &now) != 0 || ::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != now.st_dev || named.st_ino != now.st_ino || named.st_size != now.st_size ||
        named.st_ctim.tv_sec != now.st_ctim.tv_sec || named.st_ctim.tv_nsec != now.st_ctim.tv_nsec)
        return std::unexpected(changedSinceFirstSave());
    return std::optional<StoredFile>(earlier);
}

// The checkout's top folder for the session's folder, refused when saving
// there could land outside what the user means.
asio::awaitable<SourceResult<std::string>> repositoryRoot(std::string folder,
                                                          std::shared_ptr<const ChangesService> changes,
                                                          std::string home) {
    if (!changes) co_return std::unexpected(notInRepository());
    auto asking = GitCommand::worktreeRoot(folder, changes->runner(), changes->git(), changes->gitEnvironment());
    auto found = co_await std::move(asking);
    if (!found) co_return std::unexpected(notInRepository());
    const std::string root = *found;
    const std::string below = root.ends_with("/") ? root : root + "/";
    if (root != folder && !folder.starts_with(below)) co_return std::unexpected(throughLink());
    if (root == "/" || root == home || home.starts_with(below)) co_return std::unexpected(homeRepository());
    if (root != folder)
        for (const auto& piece : components(std::string_view(folder).substr(below.size())))
            if (piece.starts_with(".")) co_return std::unexpected(hiddenFolder());
    co_return root;
}

}  // namespace

asio::awaitable<SourceResult<StoredFile>> AttachmentService::copyIntoRepository(
    std::string storedName, std::string relativePath, RepositoryAttachmentTarget target, SessionSummary session,
    std::optional<StoredFile> earlier) const {
    if (session.source == "pi" || !session.cwd || !session.cwd->starts_with("/"))
        co_return std::unexpected(SourceError::notSupported());
    const std::string folder = *session.cwd;
    if (folder != target.folder) co_return std::unexpected(movedFolder());
    const auto pieces = components(relativePath);
    if (storedName.empty() || storedName.find('/') != std::string::npos || storedName.starts_with(".") ||
        !ChangesPath::isSafe(relativePath) || pieces.empty())
        co_return std::unexpected(unsafeName());
    for (const auto& piece : pieces)
        if (piece.starts_with(".")) co_return std::unexpected(unsafeName());
    if (!store_) co_return std::unexpected(uploadGone());

    auto finding = repositoryRoot(folder, changes_, policy_.home());
    auto root = co_await std::move(finding);
    if (!root) co_return std::unexpected(root.error());

    // From here on nothing suspends; every descriptor closes on the way out.
    FileDescriptor uploads(::open(store_->folder(session.id).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!uploads.valid()) co_return std::unexpected(uploadGone());
    FileDescriptor source(::openat(uploads.get(), storedName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!source.valid()) co_return std::unexpected(uploadGone());
    uploads.close();
    struct stat status {};
    if (::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode)) co_return std::unexpected(uploadNotRegular());

    const std::vector<std::string> folders(pieces.begin(), pieces.end() - 1);
    auto opening = RepositoryAttachmentFolder::openParent(folders, target, *root);
    if (!opening) co_return std::unexpected(opening.error());
    const FileDescriptor parent = std::move(*opening);
    const std::string name = pieces.back();

    if (earlier) {
        auto repeated = retry(*earlier, source.get(), parent.get(), name);
        if (!repeated) co_return std::unexpected(repeated.error());
        if (*repeated) co_return std::move(**repeated);
        if (::lseek(source.get(), 0, SEEK_SET) != 0) co_return std::unexpected(uploadNotRegular());
    }

    FileDescriptor created(
        ::openat(parent.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!created.valid()) co_return std::unexpected(errno == EEXIST ? nameTaken(relativePath) : notWritten());
    auto removeCreated = [&] {
        created.close();
        ::unlinkat(parent.get(), name.c_str(), 0);
    };
    // The mode asked for, whatever the process's umask took away.
    (void)::fchmod(created.get(), 0644);

    std::string head(sniffedBytes, '\0');
    const auto got = ::pread(source.get(), head.data(), head.size(), 0);
    head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);

    auto copied = contents(source.get(), created.get());
    if (!copied || !created.close()) {
        removeCreated();
        co_return std::unexpected(notWritten());
    }
    if (earlier && earlier->repositoryDigest && *earlier->repositoryDigest != copied->digest) {
        removeCreated();
        co_return std::unexpected(uploadChanged());
    }
    const auto type = FileSniffer::sniff(std::string_view(head), name);
    co_return StoredFile{name,          folder + "/" + relativePath, copied->byteCount, type.kind, type.contentType,
                         copied->digest};
}

}  // namespace nuvik::host
