#pragma once
// The bounded stop of `serve` on SIGINT or SIGTERM: the first signal starts the
// stop and arms a deadline; exactly one of "stopped" (status 0) or "did not stop
// in time" (status 1) settles, logs and exits.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "Serve/Finishes.hpp"

namespace nuvik::host {

class ServeShutdown : public std::enable_shared_from_this<ServeShutdown> {
public:
    using Log = std::function<void(std::string_view)>;
    using Exit = std::function<void(int)>;
    using Settle = std::function<void()>;

    // `settleBudget` is the longest the settle action may take; the deadline is
    // armed that much before the bound so that the exit still comes within it.
    ServeShutdown(boost::asio::any_io_executor executor, std::chrono::milliseconds bound,
                  std::chrono::milliseconds settleBudget, Log log, Exit exit = processExit);

    // Traps each signal; returns the installed sources, in order.
    std::vector<std::shared_ptr<boost::asio::signal_set>> trap(const std::vector<int>& signals, Settle settle,
                                                               AsyncAction stop);
    // Starts the stop; later calls do nothing.
    void begin(std::string name, Settle settle, AsyncAction stop);
    bool isStopping() const;
    // Returns at once when no stop has begun; otherwise never (the exit ends the process).
    void awaitExitIfStopping() const;
    // Cancels the sources; the signals' default actions apply again.
    static void cancel(const std::vector<std::shared_ptr<boost::asio::signal_set>>& sources);

    // Flushes the standard streams and ends the process at once.
    static void processExit(int status);
    static std::string signalName(int signal);

private:
    void onSignal(std::shared_ptr<boost::asio::signal_set> source, Settle settle, AsyncAction stop);
    void finish(int status, const std::string& line, const Settle& settle);

    boost::asio::any_io_executor executor_;
    boost::asio::strand<boost::asio::any_io_executor> queue_;
    std::chrono::milliseconds bound_;
    std::chrono::milliseconds settleBudget_;
    Log log_;
    Exit exit_;
    std::atomic<bool> begun_{false};
    std::mutex exitedMutex_;
    bool exited_ = false;
    std::unique_ptr<boost::asio::steady_timer> deadline_;
};

}  // namespace nuvik::host
