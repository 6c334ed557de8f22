#pragma once
// The one on/off switch of GitHub lookups, shared by whoever reads it and the
// settings that change it. Observers hear a change after the lock is let go.
#include <functional>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace nuvik::host {

class GitHubLookups {
public:
    using Observer = std::function<boost::asio::awaitable<void>(bool allowed)>;

    explicit GitHubLookups(bool allowed) : allowed_(allowed) {}

    bool isAllowed() const;
    // Told of every later change, after the observers registered before it.
    void observe(Observer observer);
    // Stores the value when it differs, then awaits each observer in turn.
    boost::asio::awaitable<void> set(bool allowed);

private:
    mutable std::mutex mutex_;
    bool allowed_;
    std::vector<Observer> observers_;
};

}  // namespace nuvik::host
