#pragma once
// A serial executor with a thread of its own: the keeper source's actor.
#include <memory>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

namespace nuvik::host {

class RezozeQueue {
public:
    RezozeQueue();
    // Stops the queue; work still queued is dropped. Safe on the queue's own thread.
    ~RezozeQueue();
    RezozeQueue(const RezozeQueue&) = delete;
    RezozeQueue& operator=(const RezozeQueue&) = delete;

    boost::asio::any_io_executor executor() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace nuvik::host
