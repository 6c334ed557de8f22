#pragma once
// Holds the permission requests that agents' hooks post until a client answers
// them, a later hook event makes them obsolete, the hook goes away, the host
// shuts down, or the hold time runs out. The waiting hook gets the outcome.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "Agents/AgentKind.hpp"
#include "KeepAwake/DurationClock.hpp"
#include "Permissions/HeldPermission.hpp"
#include "Permissions/PermissionHook.hpp"
#include "Sources/SessionSource.hpp"
#include "nuvik/permission/PermissionRequest.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik::host {

namespace brokeroutcome {
// A client's answer, already the hook's reply body.
struct decided {
    std::string body;
    bool operator==(const decided&) const = default;
};
struct timedOut {
    bool operator==(const timedOut&) const = default;
};
struct cleared {
    bool operator==(const cleared&) const = default;
};
struct shutDown {
    bool operator==(const shutDown&) const = default;
};
struct cancelled {
    bool operator==(const cancelled&) const = default;
};
}  // namespace brokeroutcome

enum class BrokerError { unknownPermission };

class PermissionBroker : public std::enable_shared_from_this<PermissionBroker> {
public:
    using Duration = DurationClock::Duration;
    using OnChange = std::function<boost::asio::awaitable<void>()>;

    struct Outcome : std::variant<brokeroutcome::decided, brokeroutcome::timedOut, brokeroutcome::cleared,
                                  brokeroutcome::shutDown, brokeroutcome::cancelled> {
        using variant::variant;
        // The reply body of a decision; absent for the other outcomes.
        std::optional<std::string> responseBody() const;
    };

    // Why an answer was not taken; the request stays held in every case.
    using ResolveError = std::variant<BrokerError, WireError, HookAnswerError>;

    struct EvidencePage {
        std::string bytes;
        std::int64_t totalBytes = 0;
        bool operator==(const EvidencePage&) const = default;
    };

    static constexpr Duration defaultTimeout = std::chrono::seconds(120);
    static constexpr Duration minimumTimeout = std::chrono::seconds(5);
    static constexpr Duration maximumTimeout = std::chrono::seconds(540);
    static constexpr std::int64_t pageBytes = 32'768;
    static constexpr std::size_t maxZmxSessionCharacters = 256;

    // The time-out is clamped to 5...540 seconds.
    static std::shared_ptr<PermissionBroker> make(boost::asio::any_io_executor executor, Duration timeout,
                                                  std::shared_ptr<DurationClock> clock);
    PermissionBroker(boost::asio::any_io_executor executor, Duration timeout, std::shared_ptr<DurationClock> clock);
    virtual ~PermissionBroker() = default;

    Duration timeout() const { return timeout_; }

    // Told after every change of the held set, in a task of its own that the
    // broker never waits for; one call may stand for several changes.
    boost::asio::awaitable<void> setOnChange(OnChange onChange);
    // Every held request, oldest first.
    boost::asio::awaitable<std::vector<HeldPermission>> held();
    boost::asio::awaitable<bool> hasPendingRequests();
    boost::asio::awaitable<bool> owns(std::string permissionID);

    // Holds the hook's request until it ends and returns how it ended. Terminal
    // cancellation of the awaiting operation (the hook's connection went away)
    // ends the request as cancelled.
    boost::asio::awaitable<Outcome> hold(std::shared_ptr<const PermissionHook> hook,
                                         std::optional<std::string> zmxSession, Date now, AgentKind agent,
                                         std::optional<std::string> payload);
    // Answers a held request. Anything but a denial needs complete evidence or
    // the digest of the evidence the client read.
    boost::asio::awaitable<std::expected<void, ResolveError>> resolve(std::string permissionID,
                                                                      PermissionDecision decision,
                                                                      std::optional<std::string> reviewedDigest);
    // Up to 32 KiB of evidence from `offset`, and the evidence's length.
    boost::asio::awaitable<std::expected<EvidencePage, SourceError>> page(std::string permissionID,
                                                                         std::string digest, std::int64_t offset);
    // Ends the requests of this agent session that a hook event made obsolete.
    boost::asio::awaitable<void> clear(std::string claudeSessionID, HookClears scope, AgentKind agent);
    // Refuses new holds from now on and ends every held request, oldest first.
    virtual boost::asio::awaitable<void> shutdown();

private:
    struct Completion;
    struct TimeoutTask;
    struct Pending {
        std::optional<std::string> evidence;
        HeldPermission held;
        std::shared_ptr<const PermissionHook> hook;
        std::shared_ptr<Completion> completion;
        std::shared_ptr<TimeoutTask> timeoutTask;
    };

    template <class F> auto onStrand(F f);
    std::shared_ptr<TimeoutTask> startTimeout(const std::string& id);
    void finish(const std::string& id, Outcome outcome);
    void notify();

    boost::asio::any_io_executor executor_;
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    Duration timeout_;
    std::shared_ptr<DurationClock> clock_;
    std::map<std::string, Pending> pending_;
    std::vector<std::string> order_;
    bool isShutDown_ = false;
    OnChange onChange_;
};

}  // namespace nuvik::host
