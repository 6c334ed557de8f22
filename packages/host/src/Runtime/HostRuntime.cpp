#include "Runtime/HostRuntime.hpp"

#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "Devices/DeviceStore.hpp"
#include "Permissions/PermissionBroker.hpp"
#include "Registry/SessionRegistry.hpp"
#include "Repos/RepoCatalogSource.hpp"
#include "Serve/OpenSockets.hpp"
#include "Serve/ServerListeners.hpp"
#include "Sources/SourceDetector.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

// Also finishes key deletions an interrupted revocation left; a devices file
// that cannot be locked or read stops the start.
asio::awaitable<void> recoverPreviewKeys(std::shared_ptr<DeviceStore> devices) {
    std::expected<void, DeviceStoreFailure> recovered;
    DeviceStore* store = devices.get();
    auto op = store->onQueue([store, &recovered] { recovered = store->recoverPreviewKeys(); });
    co_await std::move(op);
    if (!recovered) throw std::runtime_error(recovered.error().message);
}

}  // namespace

void PurgeTask::start(std::shared_ptr<AttachmentPurger> attachments, std::chrono::steady_clock::duration interval) {
    std::lock_guard lock(mutex_);
    if (task_ || !attachments) return;
    auto loop = std::make_shared<Loop>();
    loop->timer = std::make_shared<asio::steady_timer>(executor_);
    task_ = loop;
    asio::co_spawn(
        executor_,
        [loop, attachments, interval]() -> asio::awaitable<void> {
            while (!loop->cancelled.load()) {
                try {
                    co_await attachments->purge();
                } catch (...) {
                    // One failed purge does not end the hourly schedule.
                }
                if (loop->cancelled.load()) break;
                loop->timer->expires_after(interval);
                boost::system::error_code ec;
                co_await loop->timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
        },
        asio::detached);
}

void PurgeTask::cancel() {
    std::lock_guard lock(mutex_);
    if (!task_) return;
    task_->cancelled = true;
    asio::post(task_->timer->get_executor(), [timer = task_->timer] { timer->cancel(); });
    task_.reset();
}

bool PurgeTask::isRunning() const {
    std::lock_guard lock(mutex_);
    return task_ != nullptr;
}

std::expected<HostRuntime, SecureFileError> HostRuntime::make(HostConfig config, Services services,
                                                              asio::any_io_executor executor) {
    if (auto made = SecureFile::ensureDirectory(config.dataDirectory); !made) return std::unexpected(made.error());
    if (!config.pushEnabled) services.push.reset();
    if (!services.push || !services.limits) services.limitPush.reset();
    HostRuntime runtime;
    runtime.config = std::move(config);
    runtime.services = std::move(services);
    runtime.purgeTask = std::make_shared<PurgeTask>(executor);
    runtime.executor_ = std::move(executor);
    return runtime;
}

bool HostRuntime::isAddressInUse(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return e.code() == boost::system::errc::address_in_use;
    } catch (...) {
        return false;
    }
}

asio::awaitable<void> HostRuntime::run(ServerFront::OnRunning onRunning) {
    auto& s = services;
    if (sourceDetector) sourceDetector->start();
    if (s.devices) {
        auto op = recoverPreviewKeys(s.devices);
        co_await std::move(op);
    }
    if (s.registry && s.pullRequests) {
        auto op = s.registry->use(s.pullRequests);
        co_await std::move(op);
    }
    if (s.registry) {
        auto op = s.registry->start();
        co_await std::move(op);
    }
    if (s.keepAwake) {
        auto op = s.keepAwake->start(s.registry);
        co_await std::move(op);
    }
    if (s.hostStatus) {
        auto op = s.hostStatus->start();
        co_await std::move(op);
    }
    if (config.resolvesHostNameOnce) {
        // Never awaited: a slow resolver must not hold up the start.
        asio::co_spawn(
            executor_,
            [hostStatus = s.hostStatus, configured = config.hostName,
             directory = config.dataDirectory]() -> asio::awaitable<void> {
                auto name = HostNameMemory::resolveOnce(LocalHostNames::system(), directory);
                if (name && hostStatus) {
                    auto op = hostStatus->setHostName(*name, configured);
                    co_await std::move(op);
                }
            },
            asio::detached);
    }
    if (s.push) {
        auto op = s.push->start(s.registry);
        co_await std::move(op);
    }
    if (s.today) {
        auto op = s.today->start(s.registry);
        co_await std::move(op);
    }
    if (s.limits) {
        if (s.limitPush)
            s.limits->setOnReading([limitPush = s.limitPush]() -> asio::awaitable<void> { co_await limitPush->handleLatest(); });
        s.limits->setNeedsActivePolling([limitPush = s.limitPush]() -> asio::awaitable<bool> {
            co_return limitPush && limitPush->enabled();
        });
        auto op = s.limits->start();
        co_await std::move(op);
    }
    if (s.earnings) {
        auto op = s.earnings->start();
        co_await std::move(op);
    }
    if (s.repos) {
        auto op = s.repos->start();
        co_await std::move(op);
    }
    if (s.server)
        if (auto automations = s.server->automations()) {
            auto op = automations->start(s.registry);
            co_await std::move(op);
        }
    purgeTask->start(s.attachments, purgeInterval);

    if (!s.server) co_return;
    std::exception_ptr failure;
    try {
        auto op = s.server->serve(config.port, onRunning);
        co_await std::move(op);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (!(config.fallsBackToAnyPort && config.port != 0 && isAddressInUse(failure))) std::rethrow_exception(failure);
    auto retry = s.server->serve(0, onRunning);
    co_await std::move(retry);
}

namespace {

// Both stops begin here: no automation run starts and no keep-awake hold
// lasts once the host has decided to stop.
asio::awaitable<void> stopAutomationsAndKeepAwake(HostRuntime::Services& s) {
    if (s.server)
        if (auto automations = s.server->automations()) {
            auto op = automations->stop();
            co_await std::move(op);
        }
    if (s.keepAwake) {
        auto op = s.keepAwake->stop();
        co_await std::move(op);
    }
}

}  // namespace

asio::awaitable<void> HostRuntime::stop() {
    auto& s = services;
    if (sourceDetector) sourceDetector->stop();
    {
        auto op = stopAutomationsAndKeepAwake(s);
        co_await std::move(op);
    }
    if (s.server) s.server->listeners().stop();
    if (s.broker) {
        auto op = s.broker->shutdown();
        co_await std::move(op);
    }
    if (s.server) {
        auto op = s.server->sockets().closeAll(std::chrono::seconds(1));
        co_await std::move(op);
    }
}

asio::awaitable<void> HostRuntime::shutdown() {
    auto& s = services;
    if (sourceDetector) sourceDetector->stop();
    {
        auto op = stopAutomationsAndKeepAwake(s);
        co_await std::move(op);
    }
    purgeTask->cancel();
    if (s.push) {
        auto op = s.push->stop();
        co_await std::move(op);
    }
    if (s.today) {
        auto op = s.today->stop();
        co_await std::move(op);
    }
    if (s.limits) {
        auto op = s.limits->stop();
        co_await std::move(op);
    }
    if (s.repos) {
        auto op = s.repos->stop();
        co_await std::move(op);
    }
    if (s.earnings) {
        auto op = s.earnings->stop();
        co_await std::move(op);
    }
    if (s.hostStatus) {
        auto op = s.hostStatus->stop();
        co_await std::move(op);
    }
    if (s.broker) {
        auto op = s.broker->shutdown();
        co_await std::move(op);
    }
    if (s.registry) {
        auto op = s.registry->stop();
        co_await std::move(op);
    }
}

}  // namespace nuvik::host
