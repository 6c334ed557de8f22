#pragma once
// A paired client past its hello, for tests of what the host answers to
// frames: frames in, replies out, over the rig's in-memory socket.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Connection/ConnectionRig.hpp"

namespace nuvik::host::testing {

class HelloedClient {
public:
    HelloedClient(ConnectionRig& rig, const std::string& deviceId) : session_(rig.start(deviceId)) {
        session_.socket->clientSend(clientframe::hello{rig.hello(deviceId)});
        exchange(std::vector<ClientFrame>{});
    }
    ~HelloedClient() {
        session_.socket->clientClose();
        EXPECT_TRUE(session_.endsSoon()) << "the connection did not end";
    }
    HelloedClient(const HelloedClient&) = delete;
    HelloedClient& operator=(const HelloedClient&) = delete;

    // Sends the frames, then a ping; returns the replies that arrived before
    // its pong (the registry's sequenced frames and the subscriptions' stream
    // frames left out). The pump handles frames in order, so every reply to
    // them has been queued by then.
    std::vector<ServerFrame> exchange(const std::vector<ClientFrame>& frames) {
        for (const auto& frame : frames) session_.socket->clientSend(frame);
        const ServerFrame pong = serverframe::pong{++nonce_};
        session_.socket->clientSend(clientframe::ping{nonce_});
        std::vector<ServerFrame> all;
        EXPECT_TRUE(eventually([&] {
            all = session_.socket->frames();
            return std::find(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end(), pong) != all.end();
        })) << "no pong " << nonce_;
        auto end = std::find(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end(), pong);
        std::vector<ServerFrame> replies;
        for (auto frame = all.begin() + static_cast<std::ptrdiff_t>(seen_); frame != end; ++frame)
            if (!isSequenced(*frame) && !isStreamed(*frame)) replies.push_back(*frame);
        seen_ = static_cast<std::size_t>(end - all.begin()) + (end == all.end() ? 0 : 1);
        return replies;
    }
    std::vector<ServerFrame> exchange(const ClientFrame& frame) { return exchange(std::vector<ClientFrame>{frame}); }

    MemorySocket& socket() { return *session_.socket; }

    static bool isStreamed(const ServerFrame& frame) {
        const auto name = frame.caseName();
        return name == "screen" || name == "transcript" || name == "streamingText";
    }
    static bool isSequenced(const ServerFrame& frame) {
        const auto name = frame.caseName();
        return name == "snapshot" || name == "sessionUpdated" || name == "sessionRemoved";
    }

private:
    ClientSession session_;
    std::uint64_t nonce_ = 7'000'000;
    std::size_t seen_ = 0;
};

inline ServerFrame writeResult(std::string requestId, std::optional<WireError> error = std::nullopt) {
    return serverframe::writeResult{std::move(requestId), std::move(error)};
}
inline ServerFrame errorFrame(WireErrorCode code, std::string message) {
    return serverframe::error{WireError(code, std::move(message))};
}

}  // namespace nuvik::host::testing
