#pragma once
// One subscriber's stream of session frames: unbounded, so the registry never
// waits for a slow reader; finishing it ends the reader's loop.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "KeepAwake/SessionFeed.hpp"

namespace nuvik::host {

class FrameQueue final : public SessionFrameStream {
public:
    // Dropped silently once finished.
    void push(ServerFrame frame);
    void finish();
    boost::asio::awaitable<std::optional<ServerFrame>> next() override;

private:
    // Completes the reader's wait on the reader's own executor.
    using Waiter = std::move_only_function<void(std::optional<ServerFrame>)>;
    void deliver(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::deque<ServerFrame> frames_;
    bool finished_ = false;
    std::optional<Waiter> waiter_;
};

}  // namespace nuvik::host
