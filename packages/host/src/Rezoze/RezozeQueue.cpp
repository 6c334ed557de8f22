#include "Rezoze/RezozeQueue.hpp"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>

namespace nuvik::host {

struct RezozeQueue::State {
    boost::asio::io_context io{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
};

RezozeQueue::RezozeQueue() : state_(std::make_shared<State>()) {
    // The thread keeps the state alive: the queue may end on its own thread.
    thread_ = std::thread([state = state_] {
        ::pthread_setname_np(::pthread_self(), "nuvik.rezoze");
        state->io.run();
    });
}

RezozeQueue::~RezozeQueue() {
    state_->guard.reset();
    state_->io.stop();
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
}

boost::asio::any_io_executor RezozeQueue::executor() const { return state_->io.get_executor(); }

}  // namespace nuvik::host
