#pragma once
// A real HostServer serving on 127.0.0.1 (a port the system chooses) and on
// the hook socket of a temporary data folder, for the life of the value.
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "Hooks/HookSocket.hpp"
#include "Server/HostServer.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host::testing {

// A data folder whose hook socket lock file goes with it: the shared hook
// folder in /tmp would otherwise keep one per test run.
class HookDataFolder {
public:
    HookDataFolder() = default;
    ~HookDataFolder() {
        std::error_code ignored;
        std::filesystem::remove(HookSocket::address(folder_.path()).native() + ".lock", ignored);
    }
    HookDataFolder(const HookDataFolder&) = delete;
    HookDataFolder& operator=(const HookDataFolder&) = delete;
    const std::string& path() const { return folder_.path(); }

private:
    TemporaryDirectory folder_;
};

class ServingHost {
public:
    using Routes = std::function<void(HostServer&)>;

    explicit ServingHost(Routes routes = {}, std::function<void(HostConfig&)> configure = {},
                         std::shared_ptr<DeviceStore> devices = nullptr) {
        HostConfig config;
        config.dataDirectory = data_.path();
        config.port = 0;
        if (configure) configure(config);
        server_ = std::make_shared<HostServer>(pool_.executor(), config, std::move(devices));
        if (routes) routes(*server_);
        auto bound = std::make_shared<std::promise<int>>();
        auto running = bound->get_future();
        auto server = server_;
        served_ = boost::asio::co_spawn(
            pool_.executor(),
            [server, bound]() -> boost::asio::awaitable<void> {
                ServerFront::OnRunning onRunning = [bound](int port) -> boost::asio::awaitable<void> {
                    bound->set_value(port);
                    co_return;
                };
                auto serving = server->serve(0, onRunning);
                co_await std::move(serving);
            },
            boost::asio::use_future);
        if (running.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            throw std::runtime_error("the server did not come up");
        port_ = running.get();
    }
    ~ServingHost() {
        server_->listeners().stop();
        if (served_.valid()) served_.wait_for(std::chrono::seconds(5));
    }
    ServingHost(const ServingHost&) = delete;
    ServingHost& operator=(const ServingHost&) = delete;

    int port() const { return port_; }
    boost::asio::any_io_executor executor() { return pool_.executor(); }
    HostServer& server() { return *server_; }
    std::string hookSocket() const { return HookSocket::address(data_.path()).string(); }
    const std::string& dataDirectory() const { return data_.path(); }
    // Stops both listeners and waits for serving to end; true when it ended in time.
    bool stop() {
        server_->listeners().stop();
        if (served_.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
        served_.get();
        return true;
    }

private:
    HookDataFolder data_;
    IoPool pool_;
    std::shared_ptr<HostServer> server_;
    std::future<void> served_;
    int port_ = 0;
};

}  // namespace nuvik::host::testing
