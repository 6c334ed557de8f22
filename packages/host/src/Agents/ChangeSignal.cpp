#include "Agents/ChangeSignal.hpp"

namespace nuvik::host {

void ChangeStream::State::yield() {
    std::unique_lock lock(mutex);
    if (!waiter) {
        pending = true;
        return;
    }
    Waiter taken = std::move(waiter);
    waiter = nullptr;
    lock.unlock();
    taken(boost::system::error_code{});
}

void ChangeStream::State::cancelWait() {
    std::unique_lock lock(mutex);
    if (!waiter) return;
    Waiter taken = std::move(waiter);
    waiter = nullptr;
    lock.unlock();
    taken(boost::asio::error::operation_aborted);
}

bool ChangeStream::tryNext() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->pending, false);
}

ChangeStream ChangeSignal::stream() {
    auto state = std::make_shared<ChangeStream::State>();
    {
        std::lock_guard lock(mutex_);
        continuations_.push_back(state);
    }
    return ChangeStream(std::move(state));
}

void ChangeSignal::signal() {
    std::vector<std::shared_ptr<ChangeStream::State>> copy;
    {
        std::lock_guard lock(mutex_);
        copy = continuations_;
    }
    for (const auto& continuation : copy) continuation->yield();
}

std::size_t ChangeSignal::waitingConsumers() const {
    std::vector<std::shared_ptr<ChangeStream::State>> copy;
    {
        std::lock_guard lock(mutex_);
        copy = continuations_;
    }
    std::size_t waiting = 0;
    for (const auto& continuation : copy) {
        std::lock_guard lock(continuation->mutex);
        if (continuation->waiter) ++waiting;
    }
    return waiting;
}

}  // namespace nuvik::host
