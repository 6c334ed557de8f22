// Who may reach the client routes: the peer check (403) and the bearer-token
// check (401), on their own and as a route runs them over a real connection.
#include <filesystem>

#include <gtest/gtest.h>

#include "Devices/DeviceStore.hpp"
#include "Devices/DeviceTestSupport.hpp"
#include "Devices/MemoryPreviewKeys.hpp"
#include "Server/HttpTestClient.hpp"
#include "Server/ServingHost.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::TemporaryDirectory;

const std::string goodToken = "tHe-43-character-token-made-at-pairing_0001";

HttpRequest fromPeer(std::optional<std::string> address, testing::HeaderList headers = {}) {
    HttpRequest request;
    request.method = "GET";
    request.path = "/v1/device";
    request.peerAddress = std::move(address);
    for (auto& [name, value] : headers) request.headers[name] = value;
    return request;
}

TEST(ClientPeerCheck, AdmitsOnlyLoopbackPeersAndTheAllowedTailscaleLogins) {
    struct Case {
        std::string name;
        std::optional<std::string> peer;
        testing::HeaderList headers;
        std::vector<std::string> allowed;
        bool requireIdentity;
        bool admitted;
    };
    const std::string login = "tailscale-user-login";
    for (const auto& c : std::vector<Case>{
             {"IPv4 loopback", "127.0.0.1", {}, {}, false, true},
             {"IPv6 loopback", "::1", {}, {}, false, true},
             {"mapped loopback", "::ffff:127.0.0.1", {}, {}, false, true},
             {"no address (hook socket)", std::nullopt, {}, {}, false, false},
             {"other loopback address", "127.0.0.2", {}, {}, false, false},
             {"LAN address", "192.168.1.5", {}, {}, false, false},
             {"loopback spelled otherwise", "0:0:0:0:0:0:0:1", {}, {}, false, false},
             {"upper-case mapped form", "::FFFF:127.0.0.1", {}, {}, false, false},
             {"foreign peer with an allowed login", "10.0.0.7", {{login, "me@x.com"}}, {"me@x.com"}, false, false},
             {"identity required, none given", "127.0.0.1", {}, {}, true, false},
             {"identity required, any login allowed", "127.0.0.1", {{login, "anyone@x.com"}}, {}, true, true},
             {"login on the list", "127.0.0.1", {{login, "me@x.com"}}, {"you@x.com", "me@x.com"}, true, true},
             {"login not on the list", "127.0.0.1", {{login, "them@x.com"}}, {"me@x.com"}, false, false},
             {"login differing in case", "127.0.0.1", {{login, "Me@x.com"}}, {"me@x.com"}, false, false},
             {"login sent twice", "127.0.0.1", {{login, "me@x.com, me@x.com"}}, {"me@x.com"}, false, false},
             {"no login, list set, not required", "127.0.0.1", {}, {"me@x.com"}, false, true},
         }) {
        HostConfig config;
        config.allowedTailscaleLogins = c.allowed;
        config.requireTailscaleIdentity = c.requireIdentity;
        auto refusal = HostServer::checkClientPeer(fromPeer(c.peer, c.headers), config);
        EXPECT_EQ(!refusal, c.admitted) << c.name;
        if (refusal) {
            EXPECT_EQ(refusal->status, 403) << c.name;
            EXPECT_EQ(refusal->body, "Forbidden") << c.name;
        }
    }
}

struct PairedStore {
    TemporaryDirectory dir;
    fs::path data = fs::path(dir.path()) / "data";
    std::shared_ptr<DeviceStore> store =
        std::make_shared<DeviceStore>(data, std::nullopt, std::make_shared<testing::MemoryKeys>());
    testing::IoPool pool;

    explicit PairedStore(std::vector<std::string> tokens = {goodToken}) {
        DevicesFile file;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            DeviceRecord record;
            record.id = "dev-" + std::to_string(i + 1);
            record.name = "Phone " + std::to_string(i + 1);
            record.tokenSHA256 = DeviceStore::sha256(tokens[i]);
            record.pairedAt = *DateCoding::parse("2025-03-01T09:30:00Z");
            file.devices.push_back(record);
        }
        testing::putDevices(store->devicesPath(), file);
    }

    std::expected<DeviceRecord, HttpResponse> authenticate(std::optional<std::string> authorization) {
        HttpRequest request = fromPeer("127.0.0.1");
        if (authorization) request.headers["authorization"] = *authorization;
        return pool.run([&]() -> asio::awaitable<std::expected<DeviceRecord, HttpResponse>> {
            auto checking = HostServer::authenticateDevice(request, store);
            co_return co_await std::move(checking);
        });
    }
};

TEST(DeviceBearerCheck, FindsTheDeviceOnlyForAWellFormedKnownToken) {
    PairedStore paired;
    struct Case {
        std::string name;
        std::optional<std::string> authorization;
        bool found;
    };
    for (const auto& c : std::vector<Case>{
             {"no header", std::nullopt, false},
             {"exact", "Bearer " + goodToken, true},
             {"two spaces and a trailing one", "Bearer  " + goodToken + " ", true},
             {"tabs around", "Bearer \t" + goodToken + "\t", true},
             {"Unicode spaces around", "Bearer \u00A0" + goodToken + "\u3000\u2009", true},
             {"lower-case scheme", "bearer " + goodToken, false},
             {"scheme alone", "Bearer", false},
             {"scheme and space only", "Bearer ", false},
             {"no space after the scheme", "Bearer" + goodToken, false},
             {"other scheme", "Basic " + goodToken, false},
             {"one character changed", "Bearer " + goodToken.substr(0, 42) + "2", false},
             {"line break kept", "Bearer " + goodToken + "\n", false},
             {"unknown token", "Bearer someone-else", false},
         }) {
        auto result = paired.authenticate(c.authorization);
        EXPECT_EQ(result.has_value(), c.found) << c.name;
        if (result) {
            EXPECT_EQ(result->id, "dev-1") << c.name;
            EXPECT_EQ(result->name, "Phone 1") << c.name;
        } else {
            EXPECT_EQ(result.error().status, 401) << c.name;
            EXPECT_EQ(result.error().body, "Unauthorized") << c.name;
        }
    }
}

TEST(DeviceBearerCheck, RefusesEveryoneWhenTheDevicesFileIsMissingOrBad) {
    PairedStore paired;
    ASSERT_TRUE(paired.authenticate("Bearer " + goodToken));
    testing::putText(paired.store->devicesPath(), "{\"devices\": [{\"id\": 1}]}");
    EXPECT_FALSE(paired.authenticate("Bearer " + goodToken));
    fs::remove(paired.store->devicesPath());
    EXPECT_FALSE(paired.authenticate("Bearer " + goodToken));
    // No store at all is a refusal too, never a pass.
    HttpRequest request = fromPeer("127.0.0.1", {{"authorization", "Bearer " + goodToken}});
    auto none = paired.pool.run([&]() -> asio::awaitable<std::expected<DeviceRecord, HttpResponse>> {
        auto checking = HostServer::authenticateDevice(request, nullptr);
        co_return co_await std::move(checking);
    });
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().status, 401);
}

// The route order: a foreign peer is refused before its token is looked at.
TEST(ClientChecksOnARoute, PeerBeforeTokenOverARealConnection) {
    PairedStore paired;
    testing::ServingHost host(
        [](HostServer& server) {
            server.router().add("GET", "/test/device", [&server](HttpRequest request) -> asio::awaitable<HttpResponse> {
                if (auto refusal = server.checkClientPeer(request)) co_return *refusal;
                auto checking = server.authenticateDevice(request);
                auto device = co_await std::move(checking);
                if (!device) co_return device.error();
                co_return HttpResponse::json("{\"id\":\"" + device->id + "\"}");
            });
        },
        [](HostConfig& config) { config.allowedTailscaleLogins = {"me@x.com"}; }, paired.store);
    struct Case {
        std::string name;
        testing::HeaderList headers;
        int status;
    };
    for (const auto& c : std::vector<Case>{
             {"good token", {{"Authorization", "Bearer " + goodToken}}, 200},
             {"good token, allowed login", {{"Authorization", "Bearer " + goodToken}, {"Tailscale-User-Login", "me@x.com"}}, 200},
             {"good token, foreign login", {{"Authorization", "Bearer " + goodToken}, {"Tailscale-User-Login", "eve@x.com"}}, 403},
             {"foreign login, no token", {{"Tailscale-User-Login", "eve@x.com"}}, 403},
             {"unknown token", {{"Authorization", "Bearer nope"}}, 401},
             {"no token", {}, 401},
         }) {
        auto reply = testing::exchange(testing::HttpTestConnection::loopback(host.port()),
                                       testing::httpRequest("GET", "/test/device", c.headers));
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, c.status) << c.name;
        EXPECT_EQ(reply->reason, reasonPhrase(c.status)) << c.name;
        if (c.status == 200) {
            EXPECT_EQ(reply->body, "{\"id\":\"dev-1\"}") << c.name;
        }
    }
}

}  // namespace
}  // namespace nuvik::host
