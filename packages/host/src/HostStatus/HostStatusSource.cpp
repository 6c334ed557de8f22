#include "HostStatus/HostStatusSource.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "HostStatus/HostPowerReader.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

std::shared_ptr<HostStatusSource> HostStatusSource::make(asio::any_io_executor executor, std::string hostName,
                                                         Duration pollInterval, std::shared_ptr<DurationClock> clock,
                                                         PowerReader power, Now now) {
    return std::make_shared<HostStatusSource>(std::move(executor), std::move(hostName), pollInterval,
                                              std::move(clock), std::move(power), std::move(now));
}

HostStatusSource::HostStatusSource(asio::any_io_executor executor, std::string hostName, Duration pollInterval,
                                   std::shared_ptr<DurationClock> clock, PowerReader power, Now now)
    : strand_(asio::make_strand(executor)),
      hostName_(std::move(hostName)),
      readPower_(power ? std::move(power) : systemPower()),
      pollInterval_(pollInterval),
      clock_(std::move(clock)),
      now_(now ? std::move(now) : Now([] { return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now()); })) {
    latest_ = record(std::nullopt);
}

template <class F> auto HostStatusSource::onStrand(F f) {
    return asio::co_spawn(strand_, [self = shared_from_this(), f = std::move(f)]() mutable { return f(); },
                          asio::use_awaitable);
}

HostStatus HostStatusSource::record(std::optional<HostPower> power) const {
    return HostStatus::make(hostName_, std::move(power), now_(), keepAwakeActive_);
}

void HostStatusSource::publish() {
    for (auto& [id, stream] : subscribers_) stream->yield(latest_);
}

asio::awaitable<void> HostStatusSource::start() {
    auto op = onStrand([this]() -> asio::awaitable<void> {
        if (pollTask_) co_return;
        auto signal = std::make_shared<asio::cancellation_signal>();
        pollTask_ = signal;
        std::weak_ptr<HostStatusSource> weak = weak_from_this();
        auto clock = clock_;
        auto interval = pollInterval_;
        asio::co_spawn(
            strand_,
            // Holds its own signal: the slot must outlive the task.
            [weak, clock, interval, signal]() -> asio::awaitable<void> {
                for (;;) {
                    auto state = co_await asio::this_coro::cancellation_state;
                    if (state.cancelled() != asio::cancellation_type::none) co_return;
                    if (auto self = weak.lock()) {
                        auto reading = self->poll();
                        co_await std::move(reading);
                    } else {
                        co_return;
                    }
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

asio::awaitable<void> HostStatusSource::stop() {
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

asio::awaitable<void> HostStatusSource::poll() {
    // On the strand: the loop runs there, and the reader comes back to it.
    auto reading = readPower_();
    auto power = co_await std::move(reading);
    HostStatus next = record(std::move(power));
    const bool differs = next.hostName != latest_.hostName || next.power != latest_.power ||
                         next.keepAwakeActive != latest_.keepAwakeActive;
    latest_ = std::move(next);
    if (differs) publish();
}

asio::awaitable<HostStatusSubscription> HostStatusSource::subscribe() {
    auto op = onStrand([this]() -> asio::awaitable<HostStatusSubscription> {
        HostStatusSubscription subscription{UUID::random(), latest_, std::make_shared<HostStatusStream>(strand_)};
        subscribers_[subscription.id] = subscription.stream;
        co_return subscription;
    });
    co_return co_await std::move(op);
}

asio::awaitable<void> HostStatusSource::unsubscribe(UUID id) {
    auto op = onStrand([this, id]() -> asio::awaitable<void> {
        auto found = subscribers_.find(id);
        if (found == subscribers_.end()) co_return;
        found->second->finish();
        subscribers_.erase(found);
    });
    co_await std::move(op);
}

asio::awaitable<void> HostStatusSource::setHostName(std::string name) {
    auto op = onStrand([this, name = std::move(name)]() -> asio::awaitable<void> {
        if (name == hostName_) co_return;
        hostName_ = name;
        latest_ = record(latest_.power);
        publish();
    });
    co_await std::move(op);
}

asio::awaitable<void> HostStatusSource::setHostName(std::string name, std::string ifStill) {
    auto op = onStrand([this, name = std::move(name), ifStill = std::move(ifStill)]() -> asio::awaitable<void> {
        if (hostName_ != ifStill || name == hostName_) co_return;
        hostName_ = name;
        latest_ = record(latest_.power);
        publish();
    });
    co_await std::move(op);
}

asio::awaitable<void> HostStatusSource::setKeepAwakeActive(bool active) {
    auto op = onStrand([this, active]() -> asio::awaitable<void> {
        if (keepAwakeActive_ == active) co_return;
        keepAwakeActive_ = active;
        latest_ = record(latest_.power);
        publish();
    });
    co_await std::move(op);
}

asio::awaitable<HostStatus> HostStatusSource::latest() {
    auto op = onStrand([this]() -> asio::awaitable<HostStatus> { co_return latest_; });
    co_return co_await std::move(op);
}

HostStatusSource::PowerReader HostStatusSource::systemPower(asio::any_io_executor blocking) {
    return [blocking]() -> asio::awaitable<std::optional<HostPower>> {
        if (!blocking) co_return HostPowerReader::read();
        auto home = co_await asio::this_coro::executor;
        co_await asio::post(blocking, asio::use_awaitable);
        auto power = HostPowerReader::read();
        co_await asio::post(home, asio::use_awaitable);
        co_return power;
    };
}

}  // namespace nuvik::host
