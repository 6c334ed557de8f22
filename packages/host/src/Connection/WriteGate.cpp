#include "Connection/WriteGate.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nuvik::host {
namespace asio = boost::asio;

std::shared_ptr<WriteGate> WriteGate::make(asio::any_io_executor executor, RateLimiter limiter,
                                           std::shared_ptr<DurationClock> clock) {
    return std::make_shared<WriteGate>(std::move(executor), std::move(limiter), std::move(clock));
}

WriteGate::WriteGate(asio::any_io_executor executor, RateLimiter limiter, std::shared_ptr<DurationClock> clock)
    : strand_(asio::make_strand(std::move(executor))), clock_(std::move(clock)), limiter_(std::move(limiter)) {}

std::string WriteGate::gateKey(const std::string& deviceId, const std::string& requestId) {
    std::string key = deviceId;
    key.push_back('\0');
    key += requestId;
    return key;
}

WireError WriteGate::unknownReceipt() { return WireError(WireErrorCode::adapterFailed, "Unknown, check the session"); }

asio::awaitable<WriteGate::Admission> WriteGate::admit(std::string deviceId, std::string requestId,
                                                      std::string sessionId) {
    auto self = shared_from_this();
    auto op = asio::co_spawn(
        strand_,
        [self, key = gateKey(deviceId, requestId), sessionId = std::move(sessionId)]() -> asio::awaitable<Admission> {
            if (auto found = self->results_.find(key); found != self->results_.end())
                co_return writeadmission::duplicate{found->second};
            if (auto running = self->inFlight_.find(key); running != self->inFlight_.end()) {
                // The strand is free while this repeat waits for record().
                auto waiting = asio::async_initiate<const asio::use_awaitable_t<>&, void(Admission)>(
                    [&running](auto handler) {
                        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
                        running->second.push_back([handler = std::move(handler),
                                                   work = std::move(work)](Admission admission) mutable {
                            auto target = work.get_executor();
                            asio::post(target, [handler = std::move(handler), admission]() mutable {
                                std::move(handler)(admission);
                            });
                        });
                    },
                    asio::use_awaitable);
                auto admission = co_await std::move(waiting);
                co_return admission;
            }
            if (!self->limiter_.allow(sessionId, self->clock_->now())) co_return writeadmission::rateLimited{};
            self->inFlight_.emplace(key, std::vector<Waiter>{});
            co_return writeadmission::proceed{};
        },
        asio::use_awaitable);
    auto admission = co_await std::move(op);
    co_return admission;
}

asio::awaitable<void> WriteGate::record(std::string deviceId, std::string requestId, std::optional<WireError> result) {
    auto self = shared_from_this();
    auto op = asio::co_spawn(
        strand_,
        [self, key = gateKey(deviceId, requestId), result = std::move(result)]() -> asio::awaitable<void> {
            std::vector<Waiter> waiters;
            if (auto running = self->inFlight_.find(key); running != self->inFlight_.end()) {
                waiters = std::move(running->second);
                self->inFlight_.erase(running);
            }
            for (auto& waiter : waiters) waiter(writeadmission::duplicate{result});
            auto [stored, isNew] = self->results_.insert_or_assign(key, result);
            if (isNew) self->order_.push_back(key);
            if (self->order_.size() > maxRemembered) {
                self->results_.erase(self->order_.front());
                self->order_.pop_front();
            }
            co_return;
        },
        asio::use_awaitable);
    co_await std::move(op);
}

asio::awaitable<std::optional<WireError>> WriteGate::receipt(std::string deviceId, std::string originalId) {
    auto self = shared_from_this();
    auto op = asio::co_spawn(
        strand_,
        [self, key = gateKey(deviceId, originalId)]() -> asio::awaitable<std::optional<WireError>> {
            if (auto found = self->results_.find(key); found != self->results_.end()) co_return found->second;
            co_return unknownReceipt();
        },
        asio::use_awaitable);
    auto result = co_await std::move(op);
    co_return result;
}

}  // namespace nuvik::host

namespace nuvik::host {

asio::awaitable<std::size_t> WriteGate::waitingRepeats() {
    auto self = shared_from_this();
    auto op = asio::co_spawn(
        strand_,
        [self]() -> asio::awaitable<std::size_t> {
            std::size_t count = 0;
            for (const auto& [key, waiters] : self->inFlight_) count += waiters.size();
            co_return count;
        },
        asio::use_awaitable);
    auto count = co_await std::move(op);
    co_return count;
}

}  // namespace nuvik::host
