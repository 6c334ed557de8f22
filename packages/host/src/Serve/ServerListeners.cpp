#include "Serve/ServerListeners.hpp"

namespace nuvik::host {

void ServerListeners::addClose(Action close) {
    {
        std::lock_guard lock(mutex_);
        if (!stopped_) {
            closes_.push_back(std::move(close));
            return;
        }
    }
    close();
}

void ServerListeners::addOnStop(Action cleanUp) {
    {
        std::lock_guard lock(mutex_);
        if (!stopped_) {
            onStop_.push_back(std::move(cleanUp));
            return;
        }
    }
    cleanUp();
}

void ServerListeners::stop() {
    std::vector<Action> closes, onStop;
    {
        std::lock_guard lock(mutex_);
        closes.swap(closes_);
        onStop.swap(onStop_);
        stopped_ = true;
    }
    for (auto& close : closes) close();
    for (auto& cleanUp : onStop) cleanUp();
}

bool ServerListeners::isStopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

}  // namespace nuvik::host
