#include "Handoff/HandoffGit.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Files/UserTemporaryFolder.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Process/CappedBuffer.hpp"
#include "nuvik/handoff/SessionHandoffSafety.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host::HandoffGit {
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t readChunkBytes = 16'384;
constexpr std::chrono::seconds lookupTimeout{15};
constexpr std::size_t lookupOutputBytes = 8'192;

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        parts.emplace_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

HandoffResult<FileDescriptor> openCanonicalDirectory(const std::string& path, std::string_view label) {
    auto resolved = realPath(path);
    if (!resolved) return std::unexpected(SessionHandoffError::refused("Could not resolve " + std::string(label) + "."));
    FileDescriptor fd(::open(resolved->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(SessionHandoffError::refused("Could not open " + std::string(label) + "."));
    return fd;
}

SessionHandoffError openFailure(std::string_view path, int code) {
    if (code == ELOOP) return SessionHandoffError::refused("Refused symlink in untracked file: " + quoted(path) + ".");
    return SessionHandoffError::refused("Could not safely read untracked file: " + quoted(path) + ".");
}

// Every component opened below the last without following a link: a link
// anywhere on the way gives ELOOP.
HandoffResult<FileDescriptor> openBelow(int rootFd, std::string_view relativePath) {
    const auto parts = components(relativePath);
    FileDescriptor current;
    int at = rootFd;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        FileDescriptor next(::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            int code = errno;
            // With O_DIRECTORY a linked folder reports ENOTDIR, not ELOOP.
            struct stat status {};
            if (code == ENOTDIR && ::fstatat(at, parts[i].c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(status.st_mode))
                code = ELOOP;
            return std::unexpected(openFailure(relativePath, code));
        }
        current = std::move(next);
        at = current.get();
    }
    FileDescriptor file(::openat(at, parts.back().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) return std::unexpected(openFailure(relativePath, errno));
    return file;
}

HandoffResult<struct stat> regularFileStat(int fd, std::string_view path, std::int64_t maxBytes) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return std::unexpected(SessionHandoffError::refused("Could not inspect untracked file metadata."));
    if (!S_ISREG(status.st_mode))
        return std::unexpected(SessionHandoffError::refused("Refused non-regular untracked entry: " + quoted(path) + "."));
    if (status.st_size > maxBytes)
        return std::unexpected(SessionHandoffError::from(
            SessionHandoffValidationError::untrackedFileTooLarge(std::string(path), status.st_size, maxBytes)));
    return status;
}

HandoffResult<std::vector<std::uint8_t>> readBoundedData(int fd, std::string_view path, std::int64_t hintSize,
                                                         std::int64_t maxBytes) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, std::min(hintSize, maxBytes))));
    std::array<std::uint8_t, readChunkBytes> chunk{};
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(SessionHandoffError::refused("Failed reading untracked file."));
        }
        if (n == 0) return bytes;
        const auto total = static_cast<std::int64_t>(bytes.size()) + n;
        if (total > maxBytes)
            return std::unexpected(SessionHandoffError::from(
                SessionHandoffValidationError::untrackedFileTooLarge(std::string(path), total, maxBytes)));
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    }
}

HandoffResult<FileDescriptor> openOrCreateParents(const std::vector<std::string>& names, const fs::path& root) {
    auto opened = openCanonicalDirectory(root.string(), "destination worktree");
    if (!opened) return std::unexpected(opened.error());
    FileDescriptor current = std::move(*opened);
    for (const auto& name : names) {
        if (::mkdirat(current.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
            return std::unexpected(
                SessionHandoffError::gitFailed("Could not create parent directory in destination worktree."));
        FileDescriptor next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            return std::unexpected(SessionHandoffError::refused(
                "Refused symlink or invalid parent directory in destination worktree."));
        current = std::move(next);
    }
    return current;
}

HandoffResult<void> writeAllBytes(const std::vector<std::uint8_t>& bytes, int fd) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(SessionHandoffError::gitFailed("Failed writing file in destination worktree."));
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

bool isExecutableFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

const std::vector<std::string>& safetyFlags() {
    static const std::vector<std::string> flags = {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",
                                                   "-c", "core.quotepath=false", "-c", "color.ui=false",
                                                   "-c", "protocol.file.allow=never"};
    return flags;
}

std::string defaultGitExecutable(const std::function<bool(const std::string&)>& isExecutable) {
    for (const char* candidate : {"/usr/bin/git", "/opt/homebrew/bin/git", "/usr/local/bin/git"})
        if (isExecutable ? isExecutable(candidate) : isExecutableFile(candidate)) return candidate;
    return "/usr/bin/git";
}

CommandRequest request(const std::string& git, const std::string& folder, std::vector<std::string> arguments,
                       std::chrono::seconds timeout, std::size_t maxOutputBytes, const Environment& environment,
                       std::optional<std::string> stdin_) {
    std::vector<std::string> argv = {"-C", folder};
    argv.insert(argv.end(), safetyFlags().begin(), safetyFlags().end());
    argv.insert(argv.end(), std::make_move_iterator(arguments.begin()), std::make_move_iterator(arguments.end()));
    return CommandRequest(git, std::move(argv), std::move(stdin_), timeout, maxOutputBytes, environment, false,
                          std::nullopt);
}

std::optional<std::string> realPath(const std::string& path) {
    if (path.empty()) return std::nullopt;
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

std::string quoted(std::string_view path) { return WireLimits::truncate(path, 80); }

HandoffResult<fs::path> makeTempDirectory(std::string_view prefix, std::optional<fs::path> base) {
    std::string id = UUID::random().uuidString();
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const fs::path folder = base.value_or(userTemporaryFolder()) / (std::string(prefix) + "-" + id);
    const auto failed = std::unexpected(SessionHandoffError::gitFailed("Could not create temporary handoff directory."));
    // A shared /tmp may hold anything under any name: only a folder made
    // here, by us, with no access for others, is used.
    if (::mkdir(folder.c_str(), 0700) != 0) return failed;
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & 077) != 0)
        return failed;
    return folder;
}

void removeTree(const fs::path& path) noexcept {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

asio::awaitable<std::optional<std::string>> worktreeRoot(std::string path, std::shared_ptr<CommandRunner> runner,
                                                         std::string git, Environment environment) {
    if (!SessionHandoffSafety::isSafeRepoPath(path)) co_return std::nullopt;
    auto resolved = realPath(path);
    if (!resolved) co_return std::nullopt;
    auto running = runner->run(request(git, *resolved,
                                       {"--no-optional-locks", "rev-parse", "--path-format=absolute", "--show-toplevel"},
                                       lookupTimeout, lookupOutputBytes, environment));
    auto outcome = co_await std::move(running);
    if (!outcome || outcome->status != 0) co_return std::nullopt;
    auto text = trimmed(lossyUTF8(outcome->stdout_));
    if (!text.starts_with('/') || text.find('\n') != std::string::npos) co_return std::nullopt;
    if (auto canonical = realPath(text)) co_return canonical;
    co_return text;
}

asio::awaitable<std::string> mainRepositoryRoot(std::string root, std::shared_ptr<CommandRunner> runner,
                                                std::string git, Environment environment) {
    auto running = runner->run(request(git, root,
                                       {"--no-optional-locks", "rev-parse", "--path-format=absolute", "--git-common-dir"},
                                       lookupTimeout, lookupOutputBytes, environment));
    auto outcome = co_await std::move(running);
    if (!outcome || outcome->status != 0) co_return root;
    const fs::path common(trimmed(lossyUTF8(outcome->stdout_)));
    if (common.filename() != ".git") co_return root;
    const auto holder = common.parent_path().string();
    if (auto canonical = realPath(holder)) co_return *canonical;
    co_return holder;
}

HandoffResult<HandoffUntrackedFile> readSafeUntrackedFile(std::string_view relativePath, const fs::path& root,
                                                          std::int64_t maxBytes) {
    auto rootFd = openCanonicalDirectory(root.string(), "source worktree root");
    if (!rootFd) return std::unexpected(rootFd.error());
    if (!SessionHandoffSafety::isSafeRelativePath(relativePath))
        return std::unexpected(
            SessionHandoffError::refused("Refused unsafe untracked path: " + quoted(relativePath) + "."));
    auto file = openBelow(rootFd->get(), relativePath);
    if (!file) return std::unexpected(file.error());
    auto status = regularFileStat(file->get(), relativePath, maxBytes);
    if (!status) return std::unexpected(status.error());
    auto bytes = readBoundedData(file->get(), relativePath, status->st_size, maxBytes);
    if (!bytes) return std::unexpected(bytes.error());
    HandoffUntrackedFile read{std::string(relativePath), Data(std::move(*bytes)), (status->st_mode & S_IXUSR) != 0};
    if (SessionHandoffSafety::looksBinary(read.content))
        return std::unexpected(SessionHandoffError::from(
            SessionHandoffValidationError::binaryContentNotSupported(std::string(relativePath))));
    return read;
}

HandoffResult<void> writeSafeNewFile(std::string_view relativePath, const Data& content, bool executable,
                                     const fs::path& root) {
    if (!SessionHandoffSafety::isSafeRelativePath(relativePath))
        return std::unexpected(SessionHandoffError::refused("Refused unsafe path: " + quoted(relativePath) + "."));
    auto parts = components(relativePath);
    const std::string name = parts.back();
    parts.pop_back();
    auto parent = openOrCreateParents(parts, root);
    if (!parent) return std::unexpected(parent.error());
    FileDescriptor file(::openat(parent->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 executable ? 0755 : 0644));
    if (!file.valid()) {
        if (errno == EEXIST)
            return std::unexpected(
                SessionHandoffError::conflict("Destination file already exists: " + quoted(relativePath) + "."));
        return std::unexpected(SessionHandoffError::refused("Could not create destination file safely."));
    }
    auto written = writeAllBytes(content.bytes, file.get());
    if (!written) return written;
    if (!file.close()) return std::unexpected(SessionHandoffError::gitFailed("Failed writing file in destination worktree."));
    return {};
}

}  // namespace nuvik::host::HandoffGit
