#include "Rezoze/RezozeReadiness.hpp"

#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fcntl.h>
#include <unistd.h>

namespace nuvik::host::RezozeReadiness {
namespace asio = boost::asio;
namespace {

using Strand = asio::strand<asio::any_io_executor>;

// Runs on its own strand, so the readiness handlers that cancel the timer
// never race the wait on it.
asio::awaitable<void> waitOnStrand(Strand strand, std::vector<int> descriptors, Clock::time_point deadline) {
    auto timer = std::make_shared<asio::steady_timer>(strand, deadline);
    std::vector<std::shared_ptr<asio::posix::stream_descriptor>> watched;
    for (int fd : descriptors) {
        // A duplicate, so closing the watcher never closes the caller's socket.
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) continue;
        auto descriptor = std::make_shared<asio::posix::stream_descriptor>(strand, copy);
        descriptor->async_wait(asio::posix::stream_descriptor::wait_read,
                               [timer](boost::system::error_code ec) {
                                   if (!ec) timer->cancel();
                               });
        watched.push_back(std::move(descriptor));
    }
    auto waiting = timer->async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(waiting);
    for (auto& descriptor : watched) {
        boost::system::error_code ignored;
        descriptor->cancel(ignored);
        descriptor->close(ignored);
    }
}

}  // namespace

asio::awaitable<void> waitReadable(std::vector<int> descriptors, Clock::time_point deadline) {
    if (Clock::now() >= deadline) co_return;
    auto executor = co_await asio::this_coro::executor;
    Strand strand = asio::make_strand(executor);
    auto waiting = asio::co_spawn(strand, waitOnStrand(strand, std::move(descriptors), deadline),
                                  asio::as_tuple(asio::use_awaitable));
    co_await std::move(waiting);
}

}  // namespace nuvik::host::RezozeReadiness
