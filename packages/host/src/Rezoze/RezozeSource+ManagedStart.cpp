#include "Rezoze/RezozeSource+Internal.hpp"

#include <cerrno>

#include <sys/file.h>

#include "Rezoze/RezozeLaunch.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {
template <class T> SourceResult<T> failure(WireError error) { return std::unexpected(SourceFailure(std::move(error))); }

bool lockWithoutWaiting(int fd) {
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}
}  // namespace

bool RezozeSource::hasLaunchCapacity() const { return RezozeLaunch::hasCapacity(directory_); }

asio::awaitable<std::optional<std::string>> RezozeSource::availableShell() {
    auto self = shared_from_this();
    auto op = onQueue<std::optional<std::string>>([self]() -> asio::awaitable<std::optional<std::string>> {
        if (!self->start_ || !self->hasLaunchCapacity() || !RezozeLaunch::verifiedCodeHash(*self->start_))
            co_return std::nullopt;
        co_return self->start_->shell;
    });
    auto shell = co_await std::move(op);
    co_return shell;
}

SourceResult<void> RezozeSource::observeOnQueue(const std::string& name) {
    // Blocks the queue on purpose: nothing else of this source runs until
    // the new shell is listed or the time is up.
    const auto deadline = Clock::now() + startObservation;
    do {
        auto rows = monitor_.pollSessions();
        for (const auto& row : rows)
            if (row.id == name) {
                sessions_ = std::move(rows);
                return {};
            }
    } while (Clock::now() < deadline);
    return failure<void>(
        WireError(WireErrorCode::adapterFailed, "The new shell could not be observed. Check the session list."));
}

asio::awaitable<SourceResult<std::string>> RezozeSource::startManagedShell(ManagedShellStart start) {
    auto self = shared_from_this();
    auto op = onQueue<SourceResult<std::string>>([self, start]() -> asio::awaitable<SourceResult<std::string>> {
        if (!self->start_ || start.shell != self->start_->shell) co_return failure<std::string>(RezozeLaunch::unavailable());
        // Held until the new row is seen: one start at a time, never queued.
        auto root = self->directory_.openRoot();
        if (!root || !lockWithoutWaiting(root->get()) || !self->hasLaunchCapacity())
            co_return failure<std::string>(RezozeLaunch::unavailable());
        auto launched = RezozeLaunch::launch(*self->start_, self->directory_, start.cwd, start.deviceId,
                                             start.requestId, nullptr, false, PlatformProcess::environment());
        if (!launched) co_return failure<std::string>(launched.error());
        auto observed = self->observeOnQueue(*launched);
        if (!observed) co_return std::unexpected(observed.error());
        co_return *launched;
    });
    auto result = co_await std::move(op);
    co_return result;
}

std::expected<std::string, WireError> RezozeSource::launchResume(const RezozeResumeRecord& record,
                                                                 const std::string& name, const std::string& device,
                                                                 const std::string& requestId, bool automatic) const {
    if (!start_) return std::unexpected(RezozeLaunch::unavailable());
    (void)name;
    return RezozeLaunch::launch(*start_, directory_, record.cwd, device, requestId, &record, automatic,
                                PlatformProcess::environment());
}

asio::awaitable<SourceResult<std::string>> RezozeSource::resumeSavedSession(ManagedShellResume resume) {
    auto self = shared_from_this();
    auto op = onQueue<SourceResult<std::string>>([self, resume]() -> asio::awaitable<SourceResult<std::string>> {
        if (!self->recovery_ || !self->start_ || !RezozeLaunch::verifiedCodeHash(*self->start_))
            co_return failure<std::string>(RezozeLaunch::unavailable());
        auto check = resume.authorized;
        RezozeRecovery::Authorized authorized = [check](int, const RezozeResumeRecord&) -> asio::awaitable<bool> {
            if (!check) co_return false;
            auto asking = check();
            const bool allowed = co_await std::move(asking);
            co_return allowed;
        };
        const std::string requestId = resume.session + ":" + resume.revision + ":" + resume.requestId;
        RezozeRecovery::Launch launch = [self, resume, requestId](const RezozeResumeRecord& record) {
            return self->launchResume(record, resume.session, resume.deviceId, requestId, false);
        };
        auto starting = self->recovery_->start(resume.session, resume.revision, resume.deviceId, authorized, launch);
        auto started = co_await std::move(starting);
        if (!started) co_return failure<std::string>(started.error());
        // The next cycle lists the new keeper and drops the old offer.
        self->nextRecoveryScan_ = Clock::now();
        co_return *started;
    });
    auto result = co_await std::move(op);
    co_return result;
}

}  // namespace nuvik::host
