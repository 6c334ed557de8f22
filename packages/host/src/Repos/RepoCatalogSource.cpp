#include "Repos/RepoCatalogSource.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Repos/RepoLogoFinder.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

RepoCatalogSource::RepoCatalogSource(asio::any_io_executor executor, Duration pollInterval, Read read,
                                     ReadLogo readLogo, Now now, std::shared_ptr<DurationClock> clock)
    : strand_(asio::make_strand(executor)),
      pollInterval_(pollInterval),
      read_(std::move(read)),
      readLogo_(readLogo ? std::move(readLogo)
                         : ReadLogo([](const std::string& root, const std::string& relative) {
                               return RepoLogoFinder::read(root, relative);
                           })),
      now_(now ? std::move(now) : Now([] {
          return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
      })),
      clock_(clock ? std::move(clock) : std::make_shared<ContinuousClock>()) {}

template <class F> auto RepoCatalogSource::onStrand(F f) {
    return asio::co_spawn(strand_, [self = shared_from_this(), f = std::move(f)]() mutable { return f(); },
                          asio::use_awaitable);
}

asio::awaitable<void> RepoCatalogSource::start() {
    auto op = onStrand([this]() -> asio::awaitable<void> {
        if (pollTask_) co_return;
        auto signal = std::make_shared<asio::cancellation_signal>();
        pollTask_ = signal;
        std::weak_ptr<RepoCatalogSource> weak = weak_from_this();
        auto clock = clock_;
        auto interval = pollInterval_;
        asio::co_spawn(
            strand_,
            // Holds its own signal: the slot must outlive the task.
            [weak, clock, interval, signal]() -> asio::awaitable<void> {
                for (;;) {
                    auto state = co_await asio::this_coro::cancellation_state;
                    if (state.cancelled() != asio::cancellation_type::none) co_return;
                    // A source that is gone has nothing left to poll.
                    auto self = weak.lock();
                    if (!self) co_return;
                    auto reading = self->poll();
                    self.reset();
                    co_await std::move(reading);
                    try {
                        auto sleeping = clock->sleepUntil(clock->now() + interval);
                        co_await std::move(sleeping);
                    } catch (...) {
                        co_return;
                    }
                }
            },
            asio::bind_cancellation_slot(signal->slot(), asio::detached));
    });
    co_await std::move(op);
}

asio::awaitable<void> RepoCatalogSource::stop() {
    auto op = onStrand([this]() -> asio::awaitable<void> {
        if (pollTask_) {
            pollTask_->emit(asio::cancellation_type::all);
            pollTask_.reset();
        }
        for (auto& [id, stream] : subscribers_) stream->finish();
        subscribers_.clear();
        co_return;
    });
    co_await std::move(op);
}

asio::awaitable<void> RepoCatalogSource::poll() {
    auto op = onStrand([this]() -> asio::awaitable<void> {
        auto reading = read_(now_());
        // Other operations of the source run while the read is suspended; the
        // comparison is against the latest of the moment it returns.
        RepoCatalogReading next = co_await std::move(reading);
        if (latest_ && latest_->catalog.repos == next.catalog.repos && latest_->logoPaths == next.logoPaths) co_return;
        latest_ = std::move(next);
        {
            std::lock_guard lock(snapshotMutex_);
            snapshot_ = latest_;
        }
        for (auto& [id, stream] : subscribers_) stream->yield(latest_->catalog);
    });
    co_await std::move(op);
}

asio::awaitable<RepoCatalogSubscription> RepoCatalogSource::subscribe() {
    auto op = onStrand([this]() -> asio::awaitable<RepoCatalogSubscription> {
        RepoCatalogSubscription subscription{UUID::random(), std::nullopt,
                                             std::make_shared<RepoCatalogStream>(strand_)};
        if (latest_) subscription.current = latest_->catalog;
        subscribers_[subscription.id] = subscription.stream;
        co_return subscription;
    });
    co_return co_await std::move(op);
}

asio::awaitable<void> RepoCatalogSource::unsubscribe(UUID id) {
    auto op = onStrand([this, id]() -> asio::awaitable<void> {
        auto found = subscribers_.find(id);
        if (found == subscribers_.end()) co_return;
        found->second->finish();
        subscribers_.erase(found);
    });
    co_await std::move(op);
}

asio::awaitable<std::size_t> RepoCatalogSource::subscriberCount() {
    auto op = onStrand([this]() -> asio::awaitable<std::size_t> { co_return subscribers_.size(); });
    co_return co_await std::move(op);
}

asio::awaitable<std::optional<RepoLogo>> RepoCatalogSource::logo(std::string repoId) {
    auto op = onStrand([this, repoId = std::move(repoId)]() -> asio::awaitable<std::optional<RepoLogo>> {
        if (!latest_) co_return std::nullopt;
        const RepoEntry* entry = nullptr;
        for (const auto& repo : latest_->catalog.repos) {
            if (repo.id == repoId) {
                entry = &repo;
                break;
            }
        }
        if (!entry || !entry->logo) co_return std::nullopt;
        auto path = latest_->logoPaths.find(repoId);
        if (path == latest_->logoPaths.end()) co_return std::nullopt;
        auto bytes = readLogo_(repoId, path->second);
        if (!bytes || bytes->size() > RepoLogoFinder::maxBytes) co_return std::nullopt;
        // A file replaced since the read is not served until the next poll records it.
        if (RepoLogoFinder::hash(*bytes) != entry->logo->hash) co_return std::nullopt;
        co_return RepoLogo{repoId, entry->logo->hash, entry->logo->contentType, Data(std::move(*bytes))};
    });
    co_return co_await std::move(op);
}

asio::awaitable<std::optional<RepoCatalogReading>> RepoCatalogSource::latest() {
    auto op = onStrand([this]() -> asio::awaitable<std::optional<RepoCatalogReading>> { co_return latest_; });
    co_return co_await std::move(op);
}

std::optional<RepoCatalogReading> RepoCatalogSource::latestSnapshot() const {
    std::lock_guard lock(snapshotMutex_);
    return snapshot_;
}

std::function<asio::awaitable<std::optional<RepoCatalog>>()> RepoCatalogSource::catalogReader() {
    std::weak_ptr<RepoCatalogSource> weak = weak_from_this();
    return [weak]() -> asio::awaitable<std::optional<RepoCatalog>> {
        auto self = weak.lock();
        if (!self) co_return std::nullopt;
        auto reading = self->latest();
        auto found = co_await std::move(reading);
        if (!found) co_return std::nullopt;
        co_return std::move(found->catalog);
    };
}

}  // namespace nuvik::host
