#include "Rezoze/RezozeRecovery.hpp"

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Rezoze/RezozeLaunch.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

constexpr const char* recordName = "resume.v1";
constexpr const char* claimName = "resume.claim";
constexpr const char* failedName = "resume.failed";

bool exists(int folder, const char* name) {
    struct stat info {};
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool lockWithoutWaiting(int fd) {
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

RezozeRecovery::RezozeRecovery(RezozeDirectory directory, std::vector<RezozeResumeRule> rules,
                               std::shared_ptr<AuditLog> audit, RezozeResumeRules::Locate locate, bool refuseRoot)
    : directory_(std::move(directory)),
      rules_(std::move(rules)),
      audit_(std::move(audit)),
      locate_(std::move(locate)),
      refuseRoot_(refuseRoot) {}

WireError RezozeRecovery::stale() { return WireError(WireErrorCode::refused, "This saved resume is no longer available."); }

bool RezozeRecovery::isValidName(std::string_view name) {
    if (name.empty() || name.size() > 48) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (!alnum(name.front())) return false;
    return std::all_of(name.begin() + 1, name.end(), [&](char c) { return alnum(c) || c == '_' || c == '-'; });
}

std::vector<std::string> RezozeRecovery::names() const {
    auto root = directory_.openRoot();
    if (!root) return {};
    const int listing = ::dup(root->get());
    if (listing < 0) return {};
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return {};
    }
    std::vector<std::string> found;
    bool complete = false;
    for (int read = 0; read < RezozeDirectory::entryBudget; ++read) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            complete = errno == 0;
            break;
        }
        if (isValidName(entry->d_name)) found.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    // A listing cut short by the budget would offer an arbitrary part.
    if (!complete) return {};
    std::sort(found.begin(), found.end());
    return found;
}

std::optional<FileDescriptor> RezozeRecovery::locked(const std::string& name) const {
    if (!isValidName(name)) return std::nullopt;
    auto session = RezozeDirectory(directory_.path() + "/" + name).openRoot();
    if (!session || !lockWithoutWaiting(session->get())) return std::nullopt;
    return session;
}

std::optional<RezozeResumeRecord> RezozeRecovery::record(int session) const {
    FileDescriptor file(::openat(session, recordName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid() || (refuseRoot_ && ::geteuid() == 0)) return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 07777) != 0600 ||
        info.st_uid != ::geteuid() || info.st_size > static_cast<off_t>(RezozeResumeRecord::maxBytes))
        return std::nullopt;
    std::string bytes;
    char buffer[4096];
    while (bytes.size() <= RezozeResumeRecord::maxBytes) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    auto parsed = RezozeResumeRecord::parse(bytes);
    if (!parsed || !parsed->ownerIsGone()) return std::nullopt;
    // The session's home must be one of this keeper folder's own sessions.
    if (!RezozeDirectory(parsed->home).openRoot()) return std::nullopt;
    const auto slash = parsed->home.rfind('/');
    if (slash == std::string::npos || parsed->home.substr(0, slash) != directory_.path()) return std::nullopt;
    return parsed;
}

bool RezozeRecovery::canAutoResume(int session) const {
    struct stat info {};
    if (::fstatat(session, failedName, &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return false;
    if (::fstatat(session, "resume.automatic", &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (::fstatat(session, "resume.stable", &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISREG(info.st_mode) && (info.st_mode & 07777) == 0600 && info.st_uid == ::geteuid();
}

std::expected<void, WireError> RezozeRecovery::retireEndpoint(int session, const RezozeResumeRecord& record) const {
    struct stat info {};
    if (::fstatat(session, "rezoze.v1", &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(stale());
    }
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid() || info.st_dev != record.socketDevice ||
        info.st_ino != record.socketInode || ::unlinkat(session, "rezoze.v1", 0) != 0)
        return std::unexpected(stale());
    return {};
}

bool RezozeRecovery::ruleAllows(const RezozeResumeRecord& record) const {
    return std::any_of(rules_.begin(), rules_.end(),
                       [&](const RezozeResumeRule& rule) { return RezozeResumeRules::allows(rule, record, locate_); });
}

std::optional<RezozeRecovery::Offer> RezozeRecovery::offer(const std::string& name) const {
    auto session = locked(name);
    if (!session) return std::nullopt;
    auto saved = record(session->get());
    if (!saved) return std::nullopt;
    struct stat info {};
    const bool claimed = ::fstatat(session->get(), claimName, &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
    const bool resumable = !claimed && saved->pathsMatch();
    Offer made{SessionSummary::make(name, std::string(resumable ? resumableTitle : attentionTitle),
                                    lastComponent(saved->executable), std::nullopt, "rezoze", saved->cwd,
                                    SessionState::idle(), StatusSource::stateFile, saved->date, std::nullopt,
                                    std::nullopt,
                                    claimed ? std::optional<std::string>(std::string(claimedPreview)) : std::nullopt,
                                    SessionCapabilities{}, std::nullopt, std::nullopt),
               false};
    if (resumable) {
        made.row.rezozeResume = RezozeResumeOffer{saved->digest, saved->preview()};
        made.automatic = canAutoResume(session->get()) && ruleAllows(*saved);
    }
    return made;
}

asio::awaitable<std::expected<std::string, WireError>> RezozeRecovery::start(std::string name, std::string revision,
                                                                             std::optional<std::string> device,
                                                                             Authorized authorized,
                                                                             Launch launch) const {
    using Result = std::expected<std::string, WireError>;
    auto session = locked(name);
    if (!session) co_return Result(std::unexpected(stale()));
    auto saved = record(session->get());
    if (!saved || saved->digest != revision || !saved->pathsMatch() || exists(session->get(), claimName))
        co_return Result(std::unexpected(stale()));
    bool allowed = false;
    if (authorized) {
        auto checking = authorized(session->get(), *saved);
        allowed = co_await std::move(checking);
    }
    if (!allowed) co_return Result(std::unexpected(stale()));

    const bool automatic = !device.has_value();
    AuditEntry entry{Date(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now())),
                     std::string(ruleDevice), "rezoze:" + name, AuditKind::resumeSession, 0, "ok", "rule"};
    if (automatic) {
        if (!audit_) co_return Result(std::unexpected(AuditLog::unavailable()));
        auto intending = audit_->recordIntent(entry);
        auto intent = co_await std::move(intending);
        if (!intent) co_return Result(std::unexpected(intent.error()));
    }

    // From the claim on, a failure is recorded: the outcome tells what happened.
    bool launching = false;
    FileDescriptor claim;
    auto attempt = [&]() -> Result {
        if (!saved->pathsMatch()) return std::unexpected(stale());
        claim = FileDescriptor(
            ::openat(session->get(), claimName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!claim.valid() || ::fsync(claim.get()) != 0 || ::fsync(session->get()) != 0)
            return std::unexpected(stale());
        if (auto retired = retireEndpoint(session->get(), *saved); !retired) return std::unexpected(retired.error());
        launching = true;
        auto root = directory_.openRoot();
        if (!root || !lockWithoutWaiting(root->get()) || !RezozeLaunch::hasCapacity(directory_))
            return std::unexpected(RezozeLaunch::unavailable());
        auto started = launch(*saved);
        if (started) ::unlinkat(session->get(), recordName, 0);
        return started;
    };
    Result result = attempt();
    if (!result && launching &&
        (result.error() == RezozeLaunch::unavailable() || result.error() == RezozeLaunch::resumeExecFailed())) {
        // No more automatic resumes; users may still try.
        if (::renameat(session->get(), claimName, session->get(), failedName) == 0) ::fsync(session->get());
    }
    claim.close();
    if (automatic) {
        entry.result = result ? std::string("ok") : std::string(rawValue(result.error().code));
        auto outcome = audit_->recordOutcome(entry);
        co_await std::move(outcome);
    }
    co_return result;
}

}  // namespace nuvik::host
