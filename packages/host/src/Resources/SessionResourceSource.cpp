#include "Resources/SessionResourceSource.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Resources/ListeningPortScanner.hpp"
#include "Resources/ProcessUsage.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

SessionResourceStream::SessionResourceStream(asio::any_io_executor executor) : wake_(std::move(executor), 1) {}

asio::awaitable<std::optional<SessionResources>> SessionResourceStream::next() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (pending_) {
                auto resources = std::move(*pending_);
                pending_.reset();
                co_return resources;
            }
            if (finished_) co_return std::nullopt;
        }
        auto waiting = wake_.async_receive(asio::use_awaitable);
        co_await std::move(waiting);
    }
}

void SessionResourceStream::yield(SessionResources resources) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        pending_ = std::move(resources);
    }
    wake_.try_send(boost::system::error_code{});
}

void SessionResourceStream::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    wake_.try_send(boost::system::error_code{});
}

SessionResourceSource::Kernel SessionResourceSource::Kernel::system() {
    return Kernel{[] { return ProcessUsage::table(); }, [](std::int32_t pid) { return ProcessUsage::read(pid); },
                  [](std::int32_t pid) { return ListeningPortScanner::listeningPorts(pid, true); }};
}

std::shared_ptr<SessionResourceSource> SessionResourceSource::make(asio::any_io_executor executor, Duration interval,
                                                                   Roots roots, std::shared_ptr<DurationClock> clock,
                                                                   Kernel kernel, Now now) {
    return std::make_shared<SessionResourceSource>(std::move(executor), interval, std::move(roots), std::move(clock),
                                                   std::move(kernel), std::move(now));
}

SessionResourceSource::SessionResourceSource(asio::any_io_executor executor, Duration interval, Roots roots,
                                             std::shared_ptr<DurationClock> clock, Kernel kernel, Now now)
    : strand_(asio::make_strand(std::move(executor))),
      interval_(interval),
      roots_(std::move(roots)),
      clock_(std::move(clock)),
      kernel_(std::move(kernel)),
      now_(now ? std::move(now)
               : Now([] { return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now()); })) {}

template <class T, class F> asio::awaitable<T> SessionResourceSource::onStrand(F body) {
    auto op = asio::co_spawn(strand_, [self = shared_from_this(), body = std::move(body)]() mutable { return body(); },
                             asio::use_awaitable);
    co_return co_await std::move(op);
}

asio::awaitable<SessionResourceSubscription> SessionResourceSource::subscribe() {
    auto op = onStrand<SessionResourceSubscription>([this]() -> asio::awaitable<SessionResourceSubscription> {
        SessionResourceSubscription subscription{UUID::random(), latest_,
                                                 std::make_shared<SessionResourceStream>(strand_)};
        subscribers_[subscription.id] = subscription.stream;
        if (!loop_) startLoop();
        co_return subscription;
    });
    co_return co_await std::move(op);
}

asio::awaitable<void> SessionResourceSource::unsubscribe(UUID id) {
    auto op = onStrand<void>([this, id]() -> asio::awaitable<void> {
        auto found = subscribers_.find(id);
        if (found != subscribers_.end()) {
            found->second->finish();
            subscribers_.erase(found);
        }
        if (subscribers_.empty()) stopLoop();
        co_return;
    });
    co_await std::move(op);
}

void SessionResourceSource::startLoop() {
    auto signal = std::make_shared<asio::cancellation_signal>();
    loop_ = signal;
    const auto generation = ++generation_;
    std::weak_ptr<SessionResourceSource> weak = weak_from_this();
    auto clock = clock_;
    auto interval = interval_;
    asio::co_spawn(
        strand_,
        // Holds its own signal: the slot must outlive the task.
        [weak, clock, interval, signal, generation]() -> asio::awaitable<void> {
            for (;;) {
                auto state = co_await asio::this_coro::cancellation_state;
                if (state.cancelled() != asio::cancellation_type::none) co_return;
                if (auto self = weak.lock()) {
                    auto sampling = self->sampleOnce(generation);
                    co_await std::move(sampling);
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
}

void SessionResourceSource::stopLoop() {
    if (loop_) {
        loop_->emit(asio::cancellation_type::all);
        loop_.reset();
    }
    // A sample of the stopped loop still waiting for its roots is dropped.
    ++generation_;
    sampler_ = ResourceSampler();
    latest_.reset();
}

asio::awaitable<void> SessionResourceSource::sampleOnce(std::optional<std::uint64_t> generation) {
    auto asking = roots_();
    auto roots = co_await std::move(asking);
    if (generation && (*generation != generation_ || !loop_)) co_return;

    // From here on nothing suspends, so two samples never interleave.
    if (roots.size() > maxSessions) {
        auto keep = roots.begin();
        std::advance(keep, maxSessions);
        roots.erase(keep, roots.end());
    }
    const Date date = now_();
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::microseconds>(date.time_since_epoch()).count();
    const std::uint64_t wall = sinceEpoch < 0 ? 0 : static_cast<std::uint64_t>(sinceEpoch) / 1'000'000 * 1'000'000;
    auto table = kernel_.table();
    const auto instant = clock_->now();
    auto clock = clock_;
    auto usage = sampler_.sample(
        table, roots, wall, instant, kernel_.read, kernel_.ports,
        std::chrono::duration_cast<ResourceSampler::Instant>(portScanBudget), [clock] { return clock->now(); });
    latest_ = SessionResources{date, std::move(usage)};
    for (auto& [id, stream] : subscribers_) stream->yield(*latest_);
}

bool SessionResourceSource::matchesPort(const std::optional<SessionResources>& resources, std::int64_t port,
                                        const std::optional<std::string>& sessionId) {
    if (!resources) return false;
    auto listens = [port](const SessionResourceUsage& usage) {
        if (!usage.listeningPorts) return false;
        for (const auto& listening : *usage.listeningPorts)
            if (listening.port == port) return true;
        return false;
    };
    if (sessionId) {
        auto found = resources->sessions.find(*sessionId);
        return found != resources->sessions.end() && listens(found->second);
    }
    for (const auto& [id, usage] : resources->sessions)
        if (listens(usage)) return true;
    return false;
}

asio::awaitable<bool> SessionResourceSource::isAdvertising(std::int64_t port, std::optional<std::string> sessionId) {
    auto op = onStrand<bool>([this, port, sessionId]() -> asio::awaitable<bool> {
        if (!subscribers_.empty() && matchesPort(latest_, port, sessionId)) co_return true;
        auto sampling = sampleOnce(std::nullopt);
        co_await std::move(sampling);
        const bool answer = matchesPort(latest_, port, sessionId);
        // A sample taken only for this test is not kept.
        if (subscribers_.empty()) {
            sampler_ = ResourceSampler();
            latest_.reset();
        }
        co_return answer;
    });
    co_return co_await std::move(op);
}

asio::awaitable<bool> SessionResourceSource::isSampling() {
    auto op = onStrand<bool>([this]() -> asio::awaitable<bool> { co_return loop_ != nullptr; });
    co_return co_await std::move(op);
}

asio::awaitable<std::optional<SessionResources>> SessionResourceSource::latest() {
    auto op = onStrand<std::optional<SessionResources>>(
        [this]() -> asio::awaitable<std::optional<SessionResources>> { co_return latest_; });
    co_return co_await std::move(op);
}

}  // namespace nuvik::host
