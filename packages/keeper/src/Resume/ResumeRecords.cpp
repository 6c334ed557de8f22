#include "Resume/ResumeRecords.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Resume/ProcessRecord.hpp"
#include "Resume/ResumeReport.hpp"

namespace nuvik::keeper::resume {
namespace {

constexpr std::size_t kTokenBytes = 16;
constexpr std::size_t kMaxPaneBytes = 1024;
constexpr std::size_t kMaxCwdBytes = 1023;
constexpr std::size_t kMaxHeaderBytes = 255;
constexpr std::int64_t kReplayForgetSeconds = 60;

std::int64_t clockNow(clockid_t id, std::int64_t perSecond) {
    struct timespec ts {};
    if (::clock_gettime(id, &ts) != 0) return -1;
    return static_cast<std::int64_t>(ts.tv_sec) * perSecond + ts.tv_nsec / (1'000'000'000 / perSecond);
}

std::optional<std::string> resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return std::nullopt;
    return std::string(buffer);
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool randomBytes(unsigned char* out, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = ::getrandom(out + got, count - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

ResumeClock ResumeClock::system() {
    return {[] { return clockNow(CLOCK_REALTIME, 1'000'000); }, [] { return clockNow(CLOCK_MONOTONIC, 1000); }};
}

ResumeRecords::ResumeRecords(ResumeClock clock) : clock_(std::move(clock)) {}

ResumeRecords::~ResumeRecords() {
    if (inbox_ >= 0) ::close(inbox_);
    if (lease_ >= 0) ::close(lease_);
}

bool ResumeRecords::open() {
    // Root or a set-user-id keeper gets no token, so it can record nothing.
    if (::geteuid() == 0 || ::getuid() != ::geteuid()) return true;
    struct stat st {};
    if (::stat(".", &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700)
        return false;
    auto fail = [&] {
        if (inbox_ >= 0) ::close(inbox_);
        if (inboxBound_) ::unlinkat(lease_, kInboxFile, 0);
        if (lease_ >= 0) ::close(lease_);
        inbox_ = lease_ = -1;
        inboxBound_ = false;
        tokenEnv_.reset();
        paneEnv_.reset();
        token_.clear();
        return false;
    };
    lease_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lease_ < 0) return fail();
    int locked;
    do {
        locked = ::flock(lease_, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return fail();

    // A record left by an earlier session is the launcher's to deal with first.
    if (::fstatat(lease_, kRecordFile, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return fail();
    stabilityWanted_ = ::fstatat(lease_, kAutomaticFile, &st, AT_SYMLINK_NOFOLLOW) == 0;

    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd) || std::strlen(cwd) >= kMaxPaneBytes) return fail();
    unsigned char random[kTokenBytes];
    if (!randomBytes(random, sizeof random)) return fail();
    static constexpr char kDigits[] = "0123456789abcdef";
    token_.clear();
    for (unsigned char byte : random) {
        token_ += kDigits[byte >> 4];
        token_ += kDigits[byte & 15];
    }

    // The lease proves no other keeper serves this directory, so an inbox
    // left by a keeper that was killed can go.
    if (::fstatat(lease_, kInboxFile, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode))
        ::unlinkat(lease_, kInboxFile, 0);
    inbox_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (inbox_ < 0) return fail();
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, kInboxFile);
    if (::bind(inbox_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail();
    inboxBound_ = true;
    if (::fchmodat(lease_, kInboxFile, 0600, 0) != 0) return fail();

    tokenEnv_ = "OSC7577_TOKEN=" + token_;
    paneEnv_ = std::string("NUVIK_REZOZE_PANE=") + cwd;
    return true;
}

void ResumeRecords::receive(std::string_view report) {
    if (token_.empty()) return;
    auto parsed = parseReport(report, token_, clock_.epochMicros() / 1'000'000);
    if (!parsed) return;
    record(parsed->pid, parsed->time, parsed->command);
}

bool ResumeRecords::admitReplay(pid_t pid, std::uint64_t birth, std::int64_t time) {
    for (auto& entry : clocks_) {
        if (entry.used && entry.pid == pid && entry.birth == birth) {
            if (time < entry.time) return false;
            entry.time = time;
            return true;
        }
    }
    const std::int64_t now = clock_.epochMicros() / 1'000'000;
    for (auto& entry : clocks_) {
        if (!entry.used || now - entry.time > kReplayForgetSeconds) {
            entry = {true, pid, birth, time};
            return true;
        }
    }
    return false;
}

void ResumeRecords::record(pid_t pid, std::int64_t time, std::string_view command) {
    if (lease_ < 0 || child_ <= 0 || master_ < 0) return;
    // The reporter must be this session's foreground program, run by this user.
    auto process = readProcess(pid);
    if (!process || process->realUser != ::getuid() || process->effectiveUser != ::geteuid()) return;
    if (process->session != child_) return;
    const pid_t foreground = ::tcgetpgrp(master_);
    if (foreground <= 0 || process->processGroup != foreground) return;
    const std::uint64_t birth = process->birthMicros;
    if (!admitReplay(pid, birth, time)) return;

    const bool fromOwner = owner_ == pid && ownerBirth_ == birth;
    auto refuse = [&] {
        if (fromOwner) forgetOwner();
    };
    if (command.empty()) return refuse();
    auto parts = splitCommand(command);
    if (!parts) return refuse();

    auto exeLink = processLink(pid, "exe", PATH_MAX);
    auto executable = exeLink ? resolved(*exeLink) : std::nullopt;
    if (!executable) return refuse();
    std::string directory = parts->directory;
    if (directory.empty()) {
        auto cwd = processLink(pid, "cwd", kMaxCwdBytes);
        if (!cwd) return refuse();
        directory = *cwd;
    }
    const std::string& program = parts->arguments.front();
    if (program.starts_with('/')) {
        auto named = resolved(program);
        if (!named || *named != *executable) return refuse();
    } else if (program != lastComponent(*executable)) {
        return refuse();
    }
    auto directoryPath = resolved(directory);
    struct stat dirStat {}, exeStat {}, socketStat {};
    if (!directoryPath || ::stat(directoryPath->c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode)) return refuse();
    if (::stat(executable->c_str(), &exeStat) != 0 || !S_ISREG(exeStat.st_mode)) return refuse();
    if (::fstatat(lease_, "rezoze.v1", &socketStat, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(socketStat.st_mode))
        return refuse();

    char header[kMaxHeaderBytes + 2];
    const int length = std::snprintf(
        header, sizeof header, "1 %u %d %llu %lld %llu %llu %llu %llu %llu %llu", static_cast<unsigned>(::geteuid()),
        static_cast<int>(pid), static_cast<unsigned long long>(birth), static_cast<long long>(time),
        static_cast<unsigned long long>(dirStat.st_dev), static_cast<unsigned long long>(dirStat.st_ino),
        static_cast<unsigned long long>(exeStat.st_dev), static_cast<unsigned long long>(exeStat.st_ino),
        static_cast<unsigned long long>(socketStat.st_dev), static_cast<unsigned long long>(socketStat.st_ino));
    if (length < 1 || length > static_cast<int>(kMaxHeaderBytes)) return refuse();
    std::string contents(header, static_cast<std::size_t>(length));
    contents.push_back('\0');
    for (const std::string* text : {&*executable, &*directoryPath, &home_}) {
        contents += *text;
        contents.push_back('\0');
    }
    for (const auto& argument : parts->arguments) {
        contents += argument;
        contents.push_back('\0');
    }
    if (!writeRecord(contents)) {
        owner_ = 0;
        goneSince_.reset();
        return;
    }
    owner_ = pid;
    ownerBirth_ = birth;
    goneSince_.reset();
    nextInspection_ = clock_.monotonicMs() + kInspectEveryMs;
}

bool ResumeRecords::writeRecord(const std::string& contents) {
    static constexpr char kNameCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        unsigned char random[6];
        if (!randomBytes(random, sizeof random)) break;
        name = ".resume.";
        for (unsigned char byte : random) name += kNameCharacters[byte % (sizeof kNameCharacters - 1)];
        fd = ::openat(lease_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        removeRecord();
        return false;
    }
    bool ok = writeAll(fd, contents) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::renameat(lease_, name.c_str(), lease_, kRecordFile) == 0;
    ok = ok && ::fsync(lease_) == 0;
    if (!ok) {
        ::unlinkat(lease_, name.c_str(), 0);
        removeRecord();
    }
    return ok;
}

void ResumeRecords::removeRecord() {
    if (lease_ < 0) return;
    if (::unlinkat(lease_, kRecordFile, 0) == 0) ::fsync(lease_);
}

void ResumeRecords::forgetOwner() {
    removeRecord();
    owner_ = 0;
    ownerBirth_ = 0;
    goneSince_.reset();
}

int ResumeRecords::timeout(int timeoutMs) {
    if (owner_ == 0) return timeoutMs;
    const std::int64_t now = clock_.monotonicMs();
    if (now >= nextInspection_) {
        nextInspection_ = now + kInspectEveryMs;
        auto process = readProcess(owner_);
        if (process && process->birthMicros == ownerBirth_ && !process->zombie()) {
            goneSince_.reset();
            if (stabilityWanted_ && clock_.epochMicros() - static_cast<std::int64_t>(ownerBirth_) >= kStableAfterMicros) {
                int fd = ::openat(lease_, kStableFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (fd >= 0) ::close(fd);
                stabilityWanted_ = false;
            }
        } else if (!goneSince_) {
            goneSince_ = now;
        } else if (now - *goneSince_ > kGoneForMs) {
            forgetOwner();
        }
    }
    return timeoutMs < 0 || timeoutMs > static_cast<int>(kInspectEveryMs) ? static_cast<int>(kInspectEveryMs) : timeoutMs;
}

void ResumeRecords::close(bool removeRecordFile) {
    if (inbox_ >= 0) ::close(inbox_);
    inbox_ = -1;
    if (inboxBound_ && lease_ >= 0) ::unlinkat(lease_, kInboxFile, 0);
    inboxBound_ = false;
    if (removeRecordFile) removeRecord();
    if (lease_ >= 0) ::close(lease_);
    lease_ = -1;
    owner_ = 0;
}

bool ResumeRecords::enterDirectory(const std::string& directory, const std::string& executable, const char* identities) {
    if (!identities) return ::chdir(directory.c_str()) == 0;
    std::uint64_t numbers[4];
    std::string_view text(identities);
    for (int i = 0; i < 4; ++i) {
        const std::size_t blank = text.find(' ');
        if ((i < 3) != (blank != std::string_view::npos)) return false;
        auto value = decimal(text.substr(0, blank));
        if (!value) return false;
        numbers[i] = *value;
        if (i < 3) text.remove_prefix(blank + 1);
    }
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, directory.c_str(), &how, sizeof how));
    if (fd < 0) return false;
    struct stat dir {}, exe {};
    bool ok = ::fstat(fd, &dir) == 0 && dir.st_dev == numbers[0] && dir.st_ino == numbers[1];
    ok = ok && ::lstat(executable.c_str(), &exe) == 0 && S_ISREG(exe.st_mode) && exe.st_dev == numbers[2] &&
         exe.st_ino == numbers[3] && (exe.st_mode & (S_ISUID | S_ISGID | S_IWGRP | S_IWOTH)) == 0 &&
         (exe.st_uid == ::geteuid() || exe.st_uid == 0);
    ok = ok && ::fchdir(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace nuvik::keeper::resume
