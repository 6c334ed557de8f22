#include "Rezoze/RezozeLaunch.hpp"
#include "Text/TextChecks.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "Peer/PeerIdentity.hpp"

namespace nuvik::host::RezozeLaunch {
namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool onlyOwnerCanChange(const struct stat& info) {
    return (info.st_uid == ::geteuid() || info.st_uid == 0) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Every folder on the way may be changed only by the user or root (root's
// sticky folders such as /tmp pass on the way, not as the last folder).
std::optional<FileDescriptor> openTrustedFolder(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.size() > RezozeDirectory::maxPathBytes) return std::nullopt;
    FileDescriptor current(::open("/", folderFlags));
    if (!current.valid()) return std::nullopt;
    struct stat info {};
    if (::fstat(current.get(), &info) != 0) return std::nullopt;
    std::size_t start = 1;
    while (start < path.size()) {
        const auto slash = path.find('/', start);
        const std::string piece = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
        FileDescriptor next(::openat(current.get(), piece.c_str(), folderFlags));
        if (!next.valid() || ::fstat(next.get(), &info) != 0) return std::nullopt;
        const bool stickyOfRoot = info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0;
        if (!onlyOwnerCanChange(info) && !stickyOfRoot) return std::nullopt;
        current = std::move(next);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (!onlyOwnerCanChange(info)) return std::nullopt;
    return current;
}

std::optional<CodeHash> digestOf(int fd) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) return std::nullopt;
    bool ok = EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
    std::vector<char> buffer(65'536);
    off_t offset = 0;
    while (ok) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(n)) == 1;
        offset += n;
    }
    CodeHash hash{};
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(context, hash.data(), &length) == 1 && length == hash.size();
    EVP_MD_CTX_free(context);
    if (!ok) return std::nullopt;
    return hash;
}

// The host's own process is what the keeper will trust: untraced, no
// injected libraries, its file changeable only by its owner.
bool hostIsIntact() {
    auto own = peer::ownExecutable();
    auto started = peer::processStartTime(::getpid());
    if (!own || !started) return false;
    return peer::verifyProcess({::getpid(), ::geteuid(), *started}, *own).has_value();
}


bool createMarker(int folder, const char* name) {
    const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    return ::close(fd) == 0;
}

// True when the one confirmation byte arrived in time; the byte in `byte`.
bool readConfirmation(int fd, char& byte) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(confirmationMilliseconds);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd wanted{fd, POLLIN, 0};
        const int ready = ::poll(&wanted, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        return n == 1;
    }
}

}  // namespace

WireError unavailable() { return WireError(WireErrorCode::notSupported, "Managed shell start is unavailable."); }
WireError resumeExecFailed() { return WireError(WireErrorCode::adapterFailed, "The saved program could not be started."); }
WireError unconfirmed() {
    return WireError(WireErrorCode::adapterFailed, "Shell creation was not confirmed. Check the session list.");
}
WireError unreserved() {
    return WireError(WireErrorCode::refused, "This start could not be reserved. Check the session list.");
}

std::optional<VerifiedKeeper> verifiedKeeper(const RezozeStart& start) {
    if (start.shell != "/bin/bash" && start.shell != "/bin/zsh") return std::nullopt;
    if (::access(start.shell.c_str(), X_OK) != 0) return std::nullopt;
    if (!start.executable.starts_with('/')) return std::nullopt;
    const auto slash = start.executable.rfind('/');
    const std::string leaf = start.executable.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") return std::nullopt;
    auto folder = openTrustedFolder(slash == 0 ? "/" : start.executable.substr(0, slash));
    if (!folder) return std::nullopt;
    FileDescriptor file(::openat(folder->get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (!onlyOwnerCanChange(info) || (info.st_mode & (S_ISUID | S_ISGID)) != 0) return std::nullopt;
    if (::faccessat(folder->get(), leaf.c_str(), X_OK, AT_SYMLINK_NOFOLLOW) != 0 &&
        ::faccessat(folder->get(), leaf.c_str(), X_OK, 0) != 0)
        return std::nullopt;
    if (!hostIsIntact()) return std::nullopt;
    auto hash = digestOf(file.get());
    if (!hash) return std::nullopt;
    return VerifiedKeeper{std::move(file), *hash};
}

std::optional<CodeHash> verifiedCodeHash(const RezozeStart& start) {
    auto keeper = verifiedKeeper(start);
    if (!keeper) return std::nullopt;
    return keeper->hash;
}

bool hasCapacity(const RezozeDirectory& directory) {
    if (directory.path().size() + sessionSocketSuffix > socketPathLimit) return false;
    auto listed = directory.scan(2, static_cast<std::size_t>(RezozeDirectory::entryBudget));
    if (!listed) return false;
    std::size_t live = 0;
    for (const auto& [name, endpoint] : *listed)
        if (!directory.refusesConnection(endpoint)) ++live;
    return live < maxSessions;
}

std::expected<std::string, WireError> reserve(const std::string& keeperDirectory, const std::string& device,
                                              const std::string& requestId) {
    std::string key = device;
    key.push_back('\0');
    key += requestId;
    const std::string digest = TextChecks::sha256Hex(key);
    const std::string name = "s-" + digest.substr(0, 24);
    auto root = RezozeDirectory(keeperDirectory).openRoot();
    if (!root) return std::unexpected(unavailable());
    if (::mkdirat(root->get(), ".starts", 0700) != 0 && errno != EEXIST) return std::unexpected(unavailable());
    auto starts = RezozeDirectory(keeperDirectory + "/.starts").openRoot();
    if (!starts) return std::unexpected(unavailable());
    const int fd = ::openat(starts->get(), digest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(unreserved());
    // Kept for ever: the request must stay spent after a restart too.
    ::fsync(fd);
    ::close(fd);
    ::fsync(starts->get());
    return name;
}

Environment rezozeEnvironment(const Environment& environment) {
    Environment kept;
    for (const auto& [name, value] : environment) {
        if (name == "NUVIK_REZOZE_HISTORY_ROOT" || name == "NUVIK_REZOZE_HISTORY_BYTES" || name == "LANG" ||
            name == "ZDOTDIR" || name.starts_with("LC_"))
            kept.emplace(name, value);
    }
    static const std::pair<std::string, std::string> allocatorSettings[] = {
        {"MallocMaxMagazines", "1"}, {"MallocSpaceEfficient", "1"}, {"LIBDISPATCH_CONTINUATION_ALLOCATOR", "0"}};
    for (const auto& [name, value] : allocatorSettings) kept.insert_or_assign(name, value);
    return kept;
}

std::expected<std::string, WireError> launch(const RezozeStart& start, const RezozeDirectory& directory,
                                             const std::string& cwd, const std::string& device,
                                             const std::string& requestId, const RezozeResumeRecord* resume,
                                             bool automatic, const Environment& hostEnvironment) {
    auto keeper = verifiedKeeper(start);
    if (!keeper) return std::unexpected(unavailable());
    auto reserved = reserve(directory.path(), device, requestId);
    if (!reserved) return std::unexpected(reserved.error());
    const std::string name = *reserved;

    auto root = directory.openRoot();
    if (!root || ::mkdirat(root->get(), name.c_str(), 0700) != 0) return std::unexpected(unavailable());
    FileDescriptor session(::openat(root->get(), name.c_str(), folderFlags));
    // The keeper runs only in a folder of exactly 0700, whatever the umask.
    if (!session.valid() || ::fchmod(session.get(), 0700) != 0) {
        ::unlinkat(root->get(), name.c_str(), AT_REMOVEDIR);
        return std::unexpected(unavailable());
    }

    std::vector<std::string> arguments = {start.executable, "--managed-shell", start.shell, cwd};
    Environment environment = rezozeEnvironment(hostEnvironment);
    if (resume) {
        if (!createMarker(session.get(), automatic ? "resume.automatic" : "resume.tap"))
            return std::unexpected(unavailable());
        environment["NUVIK_REZOZE_RESUME_HOME"] = resume->home;
        environment["NUVIK_REZOZE_RESUME_IDENTITIES"] =
            std::to_string(resume->folderDevice) + " " + std::to_string(resume->folderInode) + " " +
            std::to_string(resume->binaryDevice) + " " + std::to_string(resume->binaryInode);
        arguments = {start.executable, "--resume", cwd, resume->executable};
        for (const auto& argument : resume->argv) arguments.push_back(argument);
    }

    // Everything the child needs is ready before the fork: it only calls
    // what is safe between fork and exec.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries;
    for (const auto& [key, value] : environment) entries.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    FileDescriptor null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    int ends[2];
    const bool piped = ::pipe2(ends, O_CLOEXEC) == 0;
    auto removeEmpty = [&] { ::unlinkat(root->get(), name.c_str(), AT_REMOVEDIR); };
    if (!null.valid() || !piped) {
        removeEmpty();
        return std::unexpected(unavailable());
    }
    FileDescriptor readEnd(ends[0]), writeEnd(ends[1]);

    // Started through a short-lived middle process, so the keeper is not the
    // host's child and leaves no zombie behind when it ends.
    const pid_t middle = ::fork();
    if (middle == 0) {
        const pid_t keeperPid = ::fork();
        if (keeperPid != 0) ::_exit(keeperPid < 0 ? 1 : 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (::dup2(null.get(), 0) < 0 || ::dup2(writeEnd.get(), 1) < 0 || ::dup2(null.get(), 2) < 0) ::_exit(127);
        if (::fchdir(session.get()) != 0) ::_exit(127);
        ::syscall(SYS_execveat, keeper->file.get(), "", argv.data(), envp.data(), AT_EMPTY_PATH);
        ::_exit(127);
    }
    writeEnd.close();
    int status = 0;
    bool started = middle > 0;
    if (started) {
        pid_t waited;
        do {
            waited = ::waitpid(middle, &status, 0);
        } while (waited < 0 && errno == EINTR);
        started = waited == middle && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (!started) {
        removeEmpty();
        return std::unexpected(unavailable());
    }
    char byte = 0;
    const bool confirmed = readConfirmation(readEnd.get(), byte);
    if (confirmed && byte == '\x01') return name;
    if (resume && confirmed && byte == 'F') return std::unexpected(resumeExecFailed());
    // Only an empty folder goes: a keeper that did come up keeps its own.
    removeEmpty();
    return std::unexpected(unconfirmed());
}

}  // namespace nuvik::host::RezozeLaunch
