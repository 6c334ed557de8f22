#include "Tmux/TmuxPaneLocks.hpp"

#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nuvik::host {
namespace asio = boost::asio;

TmuxPaneLocks::Held::Held(Held&& other) noexcept
    : locks_(std::exchange(other.locks_, nullptr)), key_(std::move(other.key_)) {}

TmuxPaneLocks::Held& TmuxPaneLocks::Held::operator=(Held&& other) noexcept {
    if (this != &other) {
        if (locks_) locks_->release(key_);
        locks_ = std::exchange(other.locks_, nullptr);
        key_ = std::move(other.key_);
    }
    return *this;
}

TmuxPaneLocks::Held::~Held() {
    if (locks_) locks_->release(key_);
}

asio::awaitable<TmuxPaneLocks::Held> TmuxPaneLocks::acquire(std::string key) {
    auto self = shared_from_this();
    auto waiting = asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [self, key](auto handler) {
            auto work = asio::make_work_guard(asio::get_associated_executor(handler));
            std::move_only_function<void()> resume = [handler = std::move(handler), work = std::move(work)]() mutable {
                auto target = work.get_executor();
                asio::post(target, std::move(handler));
            };
            std::unique_lock lock(self->mutex_);
            Pane& pane = self->panes_[key];
            if (!pane.held) {
                pane.held = true;
                lock.unlock();
                resume();
                return;
            }
            pane.waiters.push_back(std::move(resume));
        },
        asio::use_awaitable);
    co_await std::move(waiting);
    co_return Held(self, std::move(key));
}

void TmuxPaneLocks::release(const std::string& key) {
    std::move_only_function<void()> next;
    {
        std::lock_guard lock(mutex_);
        auto pane = panes_.find(key);
        if (pane == panes_.end()) return;
        if (pane->second.waiters.empty()) {
            panes_.erase(pane);
            return;
        }
        // The pane passes to the next waiter and stays held.
        next = std::move(pane->second.waiters.front());
        pane->second.waiters.pop_front();
    }
    next();
}

}  // namespace nuvik::host
