#pragma once
// The composition root of `serve`: owns every long-lived service, starts them
// in a fixed order, and stops them quickly (signals) or completely (restart).
#include <atomic>
#include <expected>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "Config/HostConfig.hpp"
#include "Platform/SecureFile.hpp"
#include "Runtime/Services.hpp"

namespace nuvik::host {

class SourceDetector;

class UsageLimitNotifier {
public:
    virtual ~UsageLimitNotifier() = default;
    virtual bool enabled() const = 0;
    // Sends the pushes that the source's newest reading calls for.
    virtual boost::asio::awaitable<void> handleLatest() = 0;
};

// The hourly purge of old attachments: one task per runtime.
class PurgeTask {
public:
    explicit PurgeTask(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
    // Starts the loop unless one is running.
    void start(std::shared_ptr<AttachmentPurger> attachments, std::chrono::steady_clock::duration interval);
    void cancel();
    bool isRunning() const;

private:
    struct Loop {
        std::atomic<bool> cancelled{false};
        std::shared_ptr<boost::asio::steady_timer> timer;
    };
    boost::asio::any_io_executor executor_;
    mutable std::mutex mutex_;
    std::shared_ptr<Loop> task_;
};

struct HostRuntime {
    // The services the serve command gathered; absent ones are not run.
    struct Services {
        std::shared_ptr<DeviceStore> devices;
        std::shared_ptr<AuditLog> audit;
        std::shared_ptr<PermissionBroker> broker;
        std::shared_ptr<SessionRegistry> registry;
        std::shared_ptr<ServerFront> server;
        std::shared_ptr<PushNotifier> push;
        std::shared_ptr<EarningsSource> earnings;
        std::shared_ptr<HostStatusPoller> hostStatus;
        std::shared_ptr<KeepAwakeService> keepAwake;
        std::shared_ptr<PullRequestProvider> pullRequests;
        // TodayTracker (Today/) is the one in serve.
        std::shared_ptr<RegistryFollower> today;
        std::shared_ptr<UsageLimitsSource> limits;
        std::shared_ptr<UsageLimitNotifier> limitPush;
        std::shared_ptr<RepoCatalogSource> repos;
        std::shared_ptr<AttachmentPurger> attachments;
    };

    HostConfig config;
    Services services;
    std::shared_ptr<PurgeTask> purgeTask;
    std::chrono::steady_clock::duration purgeInterval = std::chrono::hours(1);
    // Built and checked once before the run; its loop runs with the services.
    std::shared_ptr<SourceDetector> sourceDetector;

    // Creates the data directory and keeps the services; starts nothing. Push
    // needs push switched on; usage-limit pushes need push and usage limits.
    static std::expected<HostRuntime, SecureFileError> make(HostConfig config, Services services,
                                                            boost::asio::any_io_executor executor);

    // Starts the services in order and serves until the server ends; throws
    // the first error that ends the start or the serving.
    boost::asio::awaitable<void> run(ServerFront::OnRunning onRunning);
    // The quick stop of a signal: the process exits right after it.
    boost::asio::awaitable<void> stop();
    // The complete ordered shutdown of a restart.
    boost::asio::awaitable<void> shutdown();

    // Whether an error of serve() means the port was taken.
    static bool isAddressInUse(std::exception_ptr error);

private:
    boost::asio::any_io_executor executor_;
};

}  // namespace nuvik::host
