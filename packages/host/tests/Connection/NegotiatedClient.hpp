#pragma once
// A paired client past a hello the test writes itself (size control,
// resources), holding the connection so tests can read its epoch.
#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "Connection/ConnectionRig.hpp"
#include "Connection/HelloedClient.hpp"

namespace nuvik::host::testing {

class NegotiatedClient {
public:
    NegotiatedClient(ConnectionRig& rig, const Hello& hello)
        : socket_(std::make_shared<MemorySocket>(rig.pool.executor())),
          connection_(ClientConnection::make(rig.pool.executor(), rig.services(), hello.deviceId, Outbox::make({}))) {
        done_ = boost::asio::co_spawn(rig.pool.executor(), connection_->run(*socket_, *socket_), boost::asio::use_future);
        socket_->clientSend(clientframe::hello{hello});
        first_ = exchange(std::vector<ClientFrame>{});
    }
    ~NegotiatedClient() { close(); }
    NegotiatedClient(const NegotiatedClient&) = delete;
    NegotiatedClient& operator=(const NegotiatedClient&) = delete;

    // Ends the connection and waits until its run has returned.
    void close() {
        if (closed_) return;
        closed_ = true;
        socket_->clientClose();
        EXPECT_EQ(done_.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the connection did not end";
    }

    // The frames sent in reply to `frames`, as HelloedClient gives them.
    std::vector<ServerFrame> exchange(const std::vector<ClientFrame>& frames) {
        for (const auto& frame : frames) socket_->clientSend(frame);
        const ServerFrame pong = serverframe::pong{++nonce_};
        socket_->clientSend(clientframe::ping{nonce_});
        std::vector<ServerFrame> all;
        EXPECT_TRUE(eventually([&] {
            all = socket_->frames();
            return std::find(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end(), pong) != all.end();
        })) << "no pong " << nonce_;
        auto end = std::find(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end(), pong);
        std::vector<ServerFrame> replies;
        for (auto frame = all.begin() + static_cast<std::ptrdiff_t>(seen_); frame != end; ++frame)
            if (!HelloedClient::isSequenced(*frame) && !HelloedClient::isStreamed(*frame)) replies.push_back(*frame);
        seen_ = static_cast<std::size_t>(end - all.begin()) + (end == all.end() ? 0 : 1);
        return replies;
    }
    std::vector<ServerFrame> exchange(const ClientFrame& frame) { return exchange(std::vector<ClientFrame>{frame}); }

    const std::shared_ptr<ClientConnection>& connection() const { return connection_; }
    const UUID& epoch() const { return connection_->id(); }
    MemorySocket& socket() { return *socket_; }
    // What the host sent before the first pong: side streams and the like.
    const std::vector<ServerFrame>& first() const { return first_; }

private:
    std::shared_ptr<MemorySocket> socket_;
    std::shared_ptr<ClientConnection> connection_;
    std::future<void> done_;
    std::vector<ServerFrame> first_;
    std::uint64_t nonce_ = 9'000'000;
    std::size_t seen_ = 0;
    bool closed_ = false;
};

}  // namespace nuvik::host::testing
