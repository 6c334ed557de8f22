#include "Serve/ServeShutdown.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <thread>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

namespace nuvik::host {
namespace asio = boost::asio;

ServeShutdown::ServeShutdown(asio::any_io_executor executor, std::chrono::milliseconds bound,
                             std::chrono::milliseconds settleBudget, Log log, Exit exit)
    : executor_(executor), queue_(asio::make_strand(executor)), bound_(bound), settleBudget_(settleBudget),
      log_(std::move(log)), exit_(std::move(exit)) {}

void ServeShutdown::processExit(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

std::string ServeShutdown::signalName(int signal) {
    if (signal == SIGTERM) return "SIGTERM";
    if (signal == SIGINT) return "SIGINT";
    return fmt::format("signal {}", signal);
}

std::vector<std::shared_ptr<asio::signal_set>> ServeShutdown::trap(const std::vector<int>& signals, Settle settle,
                                                                   AsyncAction stop) {
    std::vector<std::shared_ptr<asio::signal_set>> sources;
    for (int number : signals) {
        // Ignored first, so the default action (termination) cannot happen.
        ::signal(number, SIG_IGN);
        auto source = std::make_shared<asio::signal_set>(queue_);
        source->add(number);
        onSignal(source, settle, stop);
        sources.push_back(std::move(source));
    }
    return sources;
}

void ServeShutdown::onSignal(std::shared_ptr<asio::signal_set> source, Settle settle, AsyncAction stop) {
    std::weak_ptr<asio::signal_set> weakSource = source;
    source->async_wait([self = shared_from_this(), weakSource, settle, stop](boost::system::error_code ec, int number) {
        if (ec) return;  // cancelled
        self->begin(signalName(number), settle, stop);
        // Further signals stay trapped and change nothing.
        if (auto source = weakSource.lock()) self->onSignal(source, settle, stop);
    });
}

void ServeShutdown::begin(std::string name, Settle settle, AsyncAction stop) {
    asio::dispatch(queue_, [self = shared_from_this(), name = std::move(name), settle, stop]() {
        if (self->begun_.exchange(true)) return;
        const auto start = std::chrono::steady_clock::now();
        self->log_(fmt::format("nuvik-host: {} received; stopping", name));

        auto armed = std::max(self->bound_ - self->settleBudget_, std::chrono::milliseconds(0));
        self->deadline_ = std::make_unique<asio::steady_timer>(self->queue_, armed);
        self->deadline_->async_wait([self, settle](boost::system::error_code ec) {
            if (ec) return;
            self->finish(1, fmt::format("nuvik-host: did not stop within {} ms; exiting", self->bound_.count()),
                         settle);
        });

        asio::co_spawn(self->executor_, [stop]() -> asio::awaitable<void> {
            auto stopping = stop();
            co_await std::move(stopping);
        },
                       [self, settle, start](std::exception_ptr) {
                           asio::post(self->queue_, [self, settle, start] {
                               auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start);
                               self->finish(0, fmt::format("nuvik-host: stopped after {} ms", elapsed.count()),
                                            settle);
                           });
                       });
    });
}

void ServeShutdown::finish(int status, const std::string& line, const Settle& settle) {
    {
        std::lock_guard lock(exitedMutex_);
        if (exited_) return;
        exited_ = true;
    }
    if (settle) settle();
    log_(line);
    exit_(status);
}

bool ServeShutdown::isStopping() const { return begun_.load(); }

void ServeShutdown::awaitExitIfStopping() const {
    while (begun_.load()) std::this_thread::sleep_for(std::chrono::seconds(60));
}

void ServeShutdown::cancel(const std::vector<std::shared_ptr<asio::signal_set>>& sources) {
    for (const auto& source : sources) {
        boost::system::error_code ignored;
        source->cancel(ignored);
        source->clear(ignored);
    }
}

}  // namespace nuvik::host
