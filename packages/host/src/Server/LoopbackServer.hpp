#pragma once
// The host's loopback HTTP listener. It binds 127.0.0.1 only; until the routes
// exist it answers every request with 404.
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include "Runtime/Services.hpp"
#include "Serve/OpenSockets.hpp"
#include "Serve/ServerListeners.hpp"

namespace nuvik::host {

class LoopbackServer final : public HostServer, public std::enable_shared_from_this<LoopbackServer> {
public:
    explicit LoopbackServer(boost::asio::any_io_executor executor);

    boost::asio::awaitable<void> serve(int port, OnRunning onRunning) override;
    ServerListeners& listeners() override { return listeners_; }
    OpenSockets& sockets() override { return sockets_; }
    std::shared_ptr<AutomationScheduler> automations() override { return nullptr; }

private:
    boost::asio::any_io_executor executor_;
    ServerListeners listeners_;
    OpenSockets sockets_;
};

}  // namespace nuvik::host
