#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Devices/DeviceStore.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

// One thread per store, made on first use: its blocking file, lock and key
// work never runs on the caller's io threads.
struct DeviceStore::Worker {
    asio::thread_pool pool{1};
};

DeviceStore::~DeviceStore() {
    if (worker_) worker_->pool.join();
}

asio::awaitable<void> DeviceStore::onQueue(std::function<void()> work) {
    asio::thread_pool* pool = nullptr;
    {
        std::lock_guard lock(workerMutex_);
        if (!worker_) worker_ = std::make_shared<Worker>();
        pool = &worker_->pool;
    }
    auto op = asio::co_spawn(
        pool->get_executor(),
        [work = std::move(work)]() -> asio::awaitable<void> {
            work();
            co_return;
        },
        asio::use_awaitable);
    co_await std::move(op);
}

}  // namespace nuvik::host
