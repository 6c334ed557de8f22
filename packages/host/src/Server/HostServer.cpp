#include "Server/HostServer.hpp"

#include <array>
#include <atomic>
#include <exception>
#include <stdexcept>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "Hooks/HookSocket.hpp"
#include "Server/HttpListener.hpp"
#include "Sources/HostInfo.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

// Runs one listener; whichever ends first, for whatever reason, ends the other.
asio::awaitable<void> runBeside(std::shared_ptr<HttpListener> listener, std::shared_ptr<HttpListener> other) {
    std::exception_ptr failure;
    try {
        auto running = listener->run();
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    other->close();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

HostServer::HostServer(asio::any_io_executor executor, HostConfig config, std::shared_ptr<DeviceStore> devices)
    : executor_(executor), config_(std::move(config)), devices_(std::move(devices)), sockets_(executor),
      router_(std::make_shared<Router>()), hookRouter_(std::make_shared<Router>()) {
    router_->add("GET", "/v1/health", [](HttpRequest) -> asio::awaitable<HttpResponse> {
        co_return HttpResponse::json(healthBody());
    });
}

std::string HostServer::healthBody() {
    return fmt::format(R"({{"status":"ok","version":"{}","protocolVersion":{}}})", HostInfo::version,
                       HostInfo::protocolVersion);
}

std::optional<int> HostServer::boundPort() const {
    std::lock_guard lock(portMutex_);
    return boundPort_;
}

asio::awaitable<void> HostServer::serve(int port, OnRunning onRunning) {
    const auto socketPath = HookSocket::address(config_.dataDirectory);
    auto reservation = HookSocket::reserve(socketPath);
    if (!reservation)
        throw std::runtime_error(fmt::format(
            "cannot listen on the hook socket {}: its folder is not private or another host serves this data folder",
            socketPath.string()));

    // Only while this serving holds the reservation is the file ours to delete.
    auto ours = std::make_shared<std::atomic<bool>>(true);
    listeners_.addOnStop([socketPath, ours] {
        if (ours->load()) ::unlink(socketPath.c_str());
    });

    std::exception_ptr failure;
    std::shared_ptr<HttpListener> hook;
    std::shared_ptr<HttpListener> main;
    try {
        hook = HttpListener::unixSocket(executor_, socketPath, hookRouter_);
        listeners_.addClose([hook] { hook->close(); });
        main = HttpListener::loopback(executor_, port, router_);
        listeners_.addClose([main] { main->close(); });
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        const int bound = main->port();
        {
            std::lock_guard lock(portMutex_);
            boundPort_ = bound;
        }
        try {
            // A stop that came first leaves nothing to announce.
            if (onRunning && !listeners_.isStopped()) {
                auto announcing = onRunning(bound);
                co_await std::move(announcing);
            }
            auto hookRun = asio::co_spawn(executor_, runBeside(hook, main), asio::deferred);
            auto mainRun = asio::co_spawn(executor_, runBeside(main, hook), asio::deferred);
            auto group = asio::experimental::make_parallel_group(std::move(hookRun), std::move(mainRun));
            auto waiting = group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
            auto [order, hookFailure, mainFailure] = co_await std::move(waiting);
            // The first to end decides how serving ends.
            std::exception_ptr first = order[0] == 0 ? hookFailure : mainFailure;
            if (first) failure = first;
        } catch (...) {
            failure = std::current_exception();
        }
    }

    if (hook) hook->close();
    if (main) main->close();
    ours->store(false);
    ::unlink(socketPath.c_str());
    if (failure) std::rethrow_exception(failure);
}

}  // namespace nuvik::host
