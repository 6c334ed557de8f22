#pragma once
// What the runtime uses of each service it composes. Each service guards its
// own state; these are the operations the start-up and the stops call.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "nuvik/repos/PullRequestBadge.hpp"

namespace nuvik::host {

class ServerListeners;
class OpenSockets;

// The session registry (Registry/SessionRegistry.hpp).
class SessionRegistry;
class PullRequestProvider {
public:
    virtual ~PullRequestProvider() = default;
    // Replaces the callback told after the provider's badges change; the
    // provider releases the previous one.
    virtual void setOnChange(std::function<boost::asio::awaitable<void>()> onChange) { (void)onChange; }
    // The badge of the pull request for the branch in that working folder, as
    // last looked up; never waits (the inbox rows are decorated on the
    // registry's strand). None: no pull request is known.
    virtual std::optional<PullRequestBadge> badge(const std::string& cwd, const std::optional<std::string>& branch) {
        (void)cwd;
        (void)branch;
        return std::nullopt;
    }
};

// The paired devices (Devices/DeviceStore.hpp); the runtime recovers their
// preview keys before anything is served.
class DeviceStore;

// The audit log of client writes (Audit/AuditLog.hpp); serve lets it settle
// before the process exits.
class AuditLog;

// Holds agents' permission requests (Permissions/PermissionBroker.hpp); its
// shutdown() answers every held request with the shut-down outcome, in order.
class PermissionBroker;

// A service that follows the registry once started.
class RegistryFollower {
public:
    virtual ~RegistryFollower() = default;
    virtual boost::asio::awaitable<void> start(std::shared_ptr<SessionRegistry> registry) = 0;
    virtual boost::asio::awaitable<void> stop() = 0;
};

// KeepAwakeController (KeepAwake/) is the one in serve; stop() is its shutdown.
using KeepAwakeService = RegistryFollower;
using PushNotifier = RegistryFollower;
using AutomationScheduler = RegistryFollower;  // stop() is its shutdown

// A poller with a start and a stop.
class Poller {
public:
    virtual ~Poller() = default;
    virtual boost::asio::awaitable<void> start() = 0;
    virtual boost::asio::awaitable<void> stop() = 0;
};

using EarningsSource = Poller;
// The repository catalog (Repos/RepoCatalogSource.hpp), a Poller.
class RepoCatalogSource;

// HostStatusSource (HostStatus/) is the one in serve.
class HostStatusPoller : public Poller {
public:
    virtual boost::asio::awaitable<void> setHostName(std::string name, std::string ifStill) = 0;
};

class UsageLimitsSource : public Poller {
public:
    // Called with nothing here: the reading travels through the notifier.
    virtual void setNeedsActivePolling(std::function<boost::asio::awaitable<bool>()> check) = 0;
    virtual void setOnReading(std::function<boost::asio::awaitable<void>()> action) = 0;
};

// The attachment store (Attachments/AttachmentStore.hpp) as the hourly purge sees it.
class AttachmentPurger {
public:
    virtual ~AttachmentPurger() = default;
    // Removes attachments older than the retention; the number removed.
    virtual boost::asio::awaitable<int> purge() = 0;
};

// The network front (Server/HostServer.hpp) as the runtime drives it.
class ServerFront {
public:
    using OnRunning = std::function<boost::asio::awaitable<void>(int port)>;
    virtual ~ServerFront() = default;
    // Binds on 127.0.0.1 (0: the system chooses), calls onRunning once
    // listening, returns when serving ends; throws when binding fails.
    virtual boost::asio::awaitable<void> serve(int port, OnRunning onRunning) = 0;
    virtual ServerListeners& listeners() = 0;
    virtual OpenSockets& sockets() = 0;
    virtual std::shared_ptr<AutomationScheduler> automations() = 0;
};

}  // namespace nuvik::host
