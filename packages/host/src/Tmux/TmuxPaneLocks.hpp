#pragma once
// One writer per pane at a time: a paste and its Enter must not interleave
// with another write to the same pane, or two replies would be submitted as
// one. Waiters are resumed in arrival order on their own executors.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace nuvik::host {

class TmuxPaneLocks : public std::enable_shared_from_this<TmuxPaneLocks> {
public:
    // Releases the pane when destroyed.
    class Held {
    public:
        Held() = default;
        Held(Held&& other) noexcept;
        Held& operator=(Held&& other) noexcept;
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held();

    private:
        friend class TmuxPaneLocks;
        Held(std::shared_ptr<TmuxPaneLocks> locks, std::string key) : locks_(std::move(locks)), key_(std::move(key)) {}
        std::shared_ptr<TmuxPaneLocks> locks_;
        std::string key_;
    };

    boost::asio::awaitable<Held> acquire(std::string key);

private:
    struct Pane {
        bool held = false;
        std::deque<std::move_only_function<void()>> waiters;
    };
    void release(const std::string& key);

    std::mutex mutex_;
    std::map<std::string, Pane> panes_;
};

}  // namespace nuvik::host
