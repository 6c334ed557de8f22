#pragma once
// Keeps the machine from idle sleep while coding agents work: holds at most one
// power assertion, decided from the keep-awake mode and the live sessions.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>

#include "KeepAwake/DurationClock.hpp"
#include "KeepAwake/PowerAssertionBackend.hpp"
#include "Runtime/Services.hpp"
#include "nuvik/coding/WireValues.hpp"
#include "nuvik/session/SessionState.hpp"
#include "nuvik/settings/KeepAwakeMode.hpp"

namespace nuvik {
struct ServerFrame;
}

namespace nuvik::host {

class SessionFeed;
class SessionFrameStream;

// Owns the one assertion. Read outside the controller (isActive) and released
// when destroyed, hence its own lock; backend calls happen outside it.
class AssertionSlot {
public:
    explicit AssertionSlot(std::shared_ptr<PowerAssertionBackend> backend) : backend_(std::move(backend)) {}
    ~AssertionSlot();
    AssertionSlot(const AssertionSlot&) = delete;
    AssertionSlot& operator=(const AssertionSlot&) = delete;

    // Whether an assertion is held afterwards.
    bool acquire(std::string_view reason);
    void release();
    bool isHeld() const;

private:
    std::shared_ptr<PowerAssertionBackend> backend_;
    mutable std::mutex mutex_;
    std::optional<std::uint32_t> activeID_;
};

class KeepAwakeController final : public RegistryFollower, public std::enable_shared_from_this<KeepAwakeController> {
public:
    using Duration = DurationClock::Duration;
    using OnActiveChange = std::function<boost::asio::awaitable<void>(bool active)>;

    static constexpr std::string_view assertionReason = "Nuvik host keeping Mac awake while coding agents work";
    static constexpr Duration defaultReleaseDebounce = std::chrono::seconds(15);

    // Acquires nothing yet. Backend calls run on `blocking` when given (they can
    // wait on a child process briefly), else on the controller's own strand.
    static std::shared_ptr<KeepAwakeController> make(boost::asio::any_io_executor executor, KeepAwakeMode mode,
                                                     std::shared_ptr<PowerAssertionBackend> backend,
                                                     Duration releaseDebounce, std::shared_ptr<DurationClock> clock,
                                                     OnActiveChange onActiveChange,
                                                     boost::asio::any_io_executor blocking = {});

    // Subscribes to the sessions and keeps the assertion in step with them.
    // Without a feed it decides once on no sessions. Only the first call acts.
    boost::asio::awaitable<void> start(std::shared_ptr<SessionFeed> feed);
    // The runtime's start: follows the registry when it offers a session feed.
    boost::asio::awaitable<void> start(std::shared_ptr<SessionRegistry> registry) override;
    boost::asio::awaitable<void> setMode(KeepAwakeMode mode);
    // Negative counts become 0; the next session frame recounts.
    boost::asio::awaitable<void> setWorkingSessionCount(int count);
    // Terminal: stops following, releases the assertion and reports false.
    boost::asio::awaitable<void> shutdown();
    boost::asio::awaitable<void> stop() override { return shutdown(); }
    // One frame of the registry's stream; only the session-list frames count.
    boost::asio::awaitable<void> handle(ServerFrame frame);

    boost::asio::awaitable<KeepAwakeMode> mode();
    boost::asio::awaitable<int> workingSessionCount();
    bool isActive() const { return slot_->isHeld(); }

    KeepAwakeController(boost::asio::any_io_executor executor, KeepAwakeMode mode,
                        std::shared_ptr<PowerAssertionBackend> backend, Duration releaseDebounce,
                        std::shared_ptr<DurationClock> clock, OnActiveChange onActiveChange,
                        boost::asio::any_io_executor blocking);

private:
    struct PendingRelease {
        std::shared_ptr<boost::asio::cancellation_signal> signal;
        std::uint64_t generation = 0;
    };
    struct Subscription {
        std::shared_ptr<SessionFeed> feed;
        UUID id;
    };

    template <class F> auto onStrand(F f);
    boost::asio::awaitable<void> handleFrame(const ServerFrame& frame);
    boost::asio::awaitable<void> reconcile();
    boost::asio::awaitable<bool> decideOnce();
    boost::asio::awaitable<void> report();
    boost::asio::awaitable<void> acquireSlot();
    boost::asio::awaitable<void> releaseSlot();
    void cancelRelease();
    void startDelayedRelease();
    boost::asio::awaitable<void> finishDebouncedRelease(std::uint64_t generation);
    void startReading(std::shared_ptr<SessionFrameStream> stream);

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    boost::asio::any_io_executor blocking_;
    std::shared_ptr<AssertionSlot> slot_;
    std::shared_ptr<DurationClock> clock_;
    Duration releaseDebounce_;
    OnActiveChange onActiveChange_;
    KeepAwakeMode mode_;
    int workingSessionCount_ = 0;
    std::map<std::string, SessionState> states_;
    std::optional<PendingRelease> releaseTask_;
    std::uint64_t releaseGeneration_ = 0;
    std::shared_ptr<boost::asio::cancellation_signal> subscriptionTask_;
    std::optional<Subscription> subscription_;
    std::optional<bool> lastReportedActive_;
    bool isShutDown_ = false;
    bool started_ = false;
    std::uint64_t decisions_ = 0;
};

}  // namespace nuvik::host
