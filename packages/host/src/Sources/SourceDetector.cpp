#include "Sources/SourceDetector.hpp"

#include <algorithm>
#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Platform/BootClock.hpp"
#include "Sources/SessionSource.hpp"
#include "Sources/SourceRegistration.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

struct SourceDetector::Loop {
    std::atomic<bool> cancelled{false};
    std::shared_ptr<BootTimer> timer;
};

std::shared_ptr<SourceDetector> SourceDetector::make(asio::any_io_executor executor,
                                                     std::shared_ptr<SourceRegistry> registry,
                                                     std::vector<SourceProbe> probes, Duration interval, Log log) {
    return std::shared_ptr<SourceDetector>(
        new SourceDetector(std::move(executor), std::move(registry), std::move(probes), interval, std::move(log)));
}

SourceDetector::SourceDetector(asio::any_io_executor executor, std::shared_ptr<SourceRegistry> registry,
                               std::vector<SourceProbe> probes, Duration interval, Log log)
    : strand_(asio::make_strand(executor)),
      registry_(std::move(registry)),
      probes_(std::move(probes)),
      interval_(interval),
      log_(std::move(log)) {}

SourceDetector::~SourceDetector() {
    // The executor may be gone already, so the timer is left to run out;
    // the loop then finds the detector gone and ends.
    std::lock_guard lock(taskMutex_);
    if (task_) task_->cancelled = true;
}

asio::awaitable<std::vector<std::string>> SourceDetector::check() {
    auto self = shared_from_this();
    auto onStrand = asio::co_spawn(
        strand_, [self]() { return self->pass(); }, asio::use_awaitable);
    auto active = co_await std::move(onStrand);
    co_return active;
}

asio::awaitable<std::map<std::string, std::string>> SourceDetector::needingSetup() {
    auto self = shared_from_this();
    auto onStrand = asio::co_spawn(
        strand_, [self]() -> asio::awaitable<std::map<std::string, std::string>> { co_return self->setup_; },
        asio::use_awaitable);
    auto setup = co_await std::move(onStrand);
    co_return setup;
}

asio::awaitable<std::vector<std::string>> SourceDetector::pass() {
    std::vector<std::string> now;
    std::map<std::string, std::string> needs;
    std::vector<std::string> unserved;
    for (const SourceProbe& probe : probes_) {
        // Probes fold their own failures into their answer; an escaped
        // exception still only costs this probe its pass.
        SourceProbe::Status status = SourceProbe::Status::inactive();
        if (probe.check) {
            try {
                auto checking = probe.check();
                status = co_await std::move(checking);
            } catch (...) {
                status = SourceProbe::Status::inactive();
            }
        }
        const bool served = registry_ && probe.make;
        if (status.kind == SourceProbe::Status::Kind::active) {
            now.push_back(probe.id);
            if (contains(active_, probe.id)) continue;
            if (!served) {
                if (unserved_.insert(probe.id).second) unserved.push_back(probe.id);
                continue;
            }
            auto adding = registry_->add(probe.make());
            co_await std::move(adding);
            continue;
        }
        if (served && contains(active_, probe.id)) {
            auto removing = registry_->remove(probe.id);
            co_await std::move(removing);
        }
        if (status.kind == SourceProbe::Status::Kind::needsSetup) needs[probe.id] = status.message;
    }
    active_ = now;

    if (!logged_ || *logged_ != now) {
        logged_ = now;
        log_(now.empty() ? std::string("sources: none active") : fmt::format("sources: active {}", fmt::join(now, ", ")));
    }
    // Said once per integration, not on every return to active.
    for (const auto& id : unserved)
        log_(fmt::format("sources: {} is active, but this build does not serve its sessions yet", id));
    // std::map keeps the needs sorted by id.
    for (const auto& [id, text] : needs) {
        auto before = setup_.find(id);
        if (before == setup_.end() || before->second != text) log_(fmt::format("sources: {} found, {}", id, text));
    }
    setup_ = std::move(needs);
    co_return now;
}

void SourceDetector::start() {
    auto loop = std::make_shared<Loop>();
    loop->timer = std::make_shared<BootTimer>(strand_);
    {
        std::lock_guard lock(taskMutex_);
        if (task_) {
            task_->cancelled = true;
            asio::post(strand_, [timer = task_->timer] { timer->cancel(); });
        }
        task_ = loop;
    }
    asio::co_spawn(strand_, run(weak_from_this(), loop, interval_), asio::detached);
}

void SourceDetector::stop() {
    std::lock_guard lock(taskMutex_);
    if (!task_) return;
    task_->cancelled = true;
    asio::post(strand_, [timer = task_->timer] { timer->cancel(); });
    task_.reset();
}

bool SourceDetector::isRunning() const {
    std::lock_guard lock(taskMutex_);
    return task_ != nullptr;
}

asio::awaitable<void> SourceDetector::run(std::weak_ptr<SourceDetector> detector, std::shared_ptr<Loop> loop,
                                          Duration interval) {
    while (!loop->cancelled.load()) {
        {
            auto self = detector.lock();
            if (!self) co_return;  // the loop alone never keeps the detector
            auto checking = self->check();
            co_await std::move(checking);
        }
        if (loop->cancelled.load()) co_return;
        // Counted from the end of a pass, so passes never overlap.
        loop->timer->expires_after(interval);
        boost::system::error_code ignored;
        co_await loop->timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

namespace SourceRegistration {

asio::awaitable<std::shared_ptr<SourceDetector>> detector(HostConfig config, std::shared_ptr<SourceRegistry> registry,
                                                          asio::any_io_executor executor, SourceDetector::Log log,
                                                          std::shared_ptr<AuditLog> audit) {
    // One pair of adapters for every source the probes make, so their caches are shared.
    AgentAdapters adapters = agentAdapters(executor, homeDirectory(PlatformProcess::environment()),
                                           std::make_shared<ProcessCommandRunner>());
    auto made = SourceDetector::make(std::move(executor), std::move(registry), probes(config, std::move(adapters), std::move(audit)),
                                     std::chrono::seconds(15), std::move(log));
    auto first = made->check();
    co_await std::move(first);
    co_return made;
}

}  // namespace SourceRegistration
}  // namespace nuvik::host
