#include "Git/GitHubLookups.hpp"

namespace nuvik::host {

bool GitHubLookups::isAllowed() const {
    std::lock_guard lock(mutex_);
    return allowed_;
}

void GitHubLookups::observe(Observer observer) {
    std::lock_guard lock(mutex_);
    observers_.push_back(std::move(observer));
}

boost::asio::awaitable<void> GitHubLookups::set(bool allowed) {
    std::vector<Observer> observers;
    {
        std::lock_guard lock(mutex_);
        if (allowed_ == allowed) co_return;
        allowed_ = allowed;
        observers = observers_;
    }
    for (auto& observer : observers) {
        auto telling = observer(allowed);
        co_await std::move(telling);
    }
}

}  // namespace nuvik::host
