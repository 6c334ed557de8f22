#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Config/HostConfig.hpp"
#include "Devices/DeviceRoutes.hpp"
#include "Devices/DeviceStore.hpp"
#include "Devices/DeviceTestSupport.hpp"
#include "Devices/MemoryPreviewKeys.hpp"
#include "Server/HostServer.hpp"
#include "nuvik/pairing/Pairing.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MemoryKeys;
using testing::TemporaryDirectory;

// The routes with the server's own peer and bearer checks, over a real
// store in a temporary data directory.
struct RouteFixture {
    TemporaryDirectory dir;
    fs::path data = fs::path(dir.path()) / "data";
    testing::TestClock clock;
    std::shared_ptr<MemoryKeys> keys = std::make_shared<MemoryKeys>();
    std::shared_ptr<DeviceStore> store = std::make_shared<DeviceStore>(data, std::nullopt, keys, clock.function());
    HostConfig config;
    std::mutex nameMutex;
    std::string liveHostName = "Studio";
    testing::IoPool pool;

    DeviceRoutes::PeerCheck peerCheck() {
        return [config = config](const HttpRequest& request) { return HostServer::checkClientPeer(request, config); };
    }
    DeviceRoutes::DeviceCheck deviceCheck() {
        return [store = store](const HttpRequest& request) { return HostServer::authenticateDevice(request, store); };
    }
    DeviceRoutes::HostName hostName() {
        return [this] {
            std::lock_guard lock(nameMutex);
            return liveHostName;
        };
    }
    void setHostName(std::string name) {
        std::lock_guard lock(nameMutex);
        liveHostName = std::move(name);
    }

    HttpResponse pair(HttpRequest request) {
        return pool.run([this, request]() -> asio::awaitable<HttpResponse> {
            auto op = DeviceRoutes::pair(request, store, peerCheck(), hostName());
            co_return co_await std::move(op);
        });
    }
    HttpResponse device(HttpRequest request) {
        return pool.run([this, request]() -> asio::awaitable<HttpResponse> {
            auto op = DeviceRoutes::device(request, peerCheck(), deviceCheck());
            co_return co_await std::move(op);
        });
    }
    std::string newCode() {
        auto code = store->createPairingCode();
        EXPECT_TRUE(code);
        return code ? code->code : std::string();
    }
};

std::string pairBody(std::string_view code, std::string_view name) {
    return *WireCoding::wireEncoder().encode(PairRequest{std::string(code), std::string(name)});
}

HttpRequest pairRequest(std::string body, std::optional<std::string> peer = "127.0.0.1") {
    HttpRequest request;
    request.method = "POST";
    request.path = "/v1/pair";
    request.headers["content-type"] = "application/json";
    request.body = std::move(body);
    request.peerAddress = std::move(peer);
    return request;
}

HttpRequest deviceRequest(std::optional<std::string> token, std::string peer = "127.0.0.1") {
    HttpRequest request;
    request.method = "GET";
    request.path = "/v1/device";
    if (token) request.headers["authorization"] = "Bearer " + *token;
    request.peerAddress = std::move(peer);
    return request;
}

TEST(PairRoute, AnswersWithTheNewDeviceItsTokenAndTheLiveHostName) {
    RouteFixture f;
    const std::string code = f.newCode();
    f.setHostName("Ana's MacBook");  // changed in settings after the host started
    const HttpResponse reply = f.pair(pairRequest(pairBody(code, "  Ana's phone  ")));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.contentType, "application/json");

    // Compact, keys sorted.
    const std::string& body = reply.body;
    EXPECT_TRUE(body.starts_with("{\"deviceId\":\"dev-")) << body;
    const auto hostAt = body.find("\"hostName\":\"Ana's MacBook\"");
    const auto keyAt = body.find("\"pushKey\":{\"id\":");
    const auto tokenAt = body.find("\"token\":\"");
    ASSERT_NE(hostAt, std::string::npos) << body;
    ASSERT_NE(keyAt, std::string::npos) << body;
    ASSERT_NE(tokenAt, std::string::npos) << body;
    EXPECT_LT(hostAt, keyAt);
    EXPECT_LT(keyAt, tokenAt);
    EXPECT_EQ(body.find('\n'), std::string::npos);

    auto paired = WireCoding::decoder().decode<PairResponse>(body);
    ASSERT_TRUE(paired);
    EXPECT_EQ(paired->token.size(), 43u);
    ASSERT_TRUE(paired->pushKey);
    const auto keyBytes = paired->pushKey->keyData();
    ASSERT_TRUE(keyBytes);
    EXPECT_EQ(f.keys->items.at(paired->deviceId), DevicePreviewKeys::Bytes(keyBytes->begin(), keyBytes->end()));

    // The token from pairing is what the device route knows the device by.
    const HttpResponse known = f.device(deviceRequest(paired->token));
    ASSERT_EQ(known.status, 200) << known.body;
    EXPECT_EQ(known.contentType, "application/json");
    const auto json = nlohmann::json::parse(known.body);
    EXPECT_EQ(json, (nlohmann::json{{"deviceId", paired->deviceId}, {"name", "Ana's phone"}}));

    // A foreign peer is refused before its token is looked at.
    EXPECT_EQ(f.device(deviceRequest(paired->token, "192.168.1.5")).status, 403);
    EXPECT_EQ(f.device(deviceRequest(std::nullopt)).status, 401);
    EXPECT_EQ(f.device(deviceRequest(paired->token + "x")).status, 401);

    ASSERT_EQ(f.store->revoke(paired->deviceId), true);
    const HttpResponse revoked = f.device(deviceRequest(paired->token));
    EXPECT_EQ(revoked.status, 401);
    EXPECT_EQ(revoked.body, "Unauthorized");
}

TEST(PairRoute, RefusalsBeforeTheStoreNeitherUseTheCodeNorCountAsFailures) {
    RouteFixture f;
    const std::string code = f.newCode();
    const std::string good = pairBody(code, "Phone");
    struct Case {
        const char* name;
        HttpRequest request;
        int status;
    };
    auto withOrigin = [&](std::string origin) {
        auto r = pairRequest(good);
        r.headers["origin"] = std::move(origin);
        return r;
    };
    std::string oversized = good;
    oversized.insert(oversized.size() - 1, std::string(4097 - good.size(), ' '));
    ASSERT_EQ(oversized.size(), 4097u);
    const std::vector<Case> cases = {
        {"web page", withOrigin("https://evil.example"), 403},
        {"empty origin", withOrigin(""), 403},
        {"foreign peer", pairRequest(good, "192.168.1.5"), 403},
        {"other loopback", pairRequest(good, "127.0.0.2"), 403},
        {"no peer address", pairRequest(good, std::nullopt), 403},
        {"body over 4096 bytes", pairRequest(oversized), 413},
        {"not JSON", pairRequest("code=" + code), 400},
        {"empty body", pairRequest(""), 400},
        {"no device name", pairRequest("{\"code\":\"" + code + "\"}"), 400},
        {"code not text", pairRequest(R"({"code":12345678,"deviceName":"x"})"), 400},
        {"array", pairRequest("[\"" + code + "\",\"x\"]"), 400},
    };
    // Twice the failure limit: a refusal that counted would end in 429.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            const HttpResponse reply = f.pair(c.request);
            EXPECT_EQ(reply.status, c.status) << c.name;
            EXPECT_EQ(reply.body, reasonPhrase(c.status)) << c.name;
        }
    }
    EXPECT_TRUE(f.store->list().empty());

    // Exactly at the limit, with members the route does not know, it pairs.
    std::string atLimit = R"({"extra":[1,2],"code":")" + code + R"(","deviceName":"Phone"})";
    atLimit.insert(atLimit.size() - 1, std::string(4096 - atLimit.size(), ' '));
    ASSERT_EQ(atLimit.size(), 4096u);
    EXPECT_EQ(f.pair(pairRequest(atLimit)).status, 200);
    EXPECT_EQ(f.pair(pairRequest(good)).status, 401);  // used up
}

TEST(PairRoute, WrongCodesAnswer401AndThenTooManyAttempts) {
    RouteFixture f;
    const std::string code = f.newCode();
    for (int i = 0; i < 10; ++i) {
        const HttpResponse reply = f.pair(pairRequest(pairBody("WRONG" + std::to_string(i), "x")));
        EXPECT_EQ(reply.status, 401) << i;
        EXPECT_EQ(reply.body, "Unauthorized");
    }
    const HttpResponse limited = f.pair(pairRequest(pairBody(code, "Phone")));
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.body, "Too Many Requests");

    f.clock.advance(61s);
    EXPECT_EQ(f.pair(pairRequest(pairBody(code, "Phone"))).status, 200);
    EXPECT_EQ(f.pair(pairRequest(pairBody(code, "Phone"))).status, 401);
    EXPECT_EQ(f.store->list().size(), 1u);
}

TEST(PairRoute, AnswersWithoutPushKeyWhenNoneCouldBeMade) {
    RouteFixture f;
    f.keys->failInsert = true;
    const HttpResponse reply = f.pair(pairRequest(pairBody(f.newCode(), "Phone")));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto json = nlohmann::json::parse(reply.body);
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"deviceId", "hostName", "token"}));
    EXPECT_EQ(reply.body.find("null"), std::string::npos);
}

TEST(PairRoute, AStoreThatCannotPairAnswers500AndKeepsTheCode) {
    RouteFixture f;
    const std::string code = f.newCode();
    const fs::path devicesPath = f.data / "devices.json";
    testing::putText(devicesPath, "{broken");
    const HttpResponse reply = f.pair(pairRequest(pairBody(code, "Phone")));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(testing::fileText(devicesPath), "{broken");

    fs::remove(devicesPath);
    EXPECT_EQ(f.pair(pairRequest(pairBody(code, "Phone"))).status, 200);
}

TEST(PairRoute, ConcurrentRequestsWithOneCodePairOneDevice) {
    RouteFixture f;
    const std::string code = f.newCode();
    std::vector<std::future<HttpResponse>> replies;
    for (int i = 0; i < 6; ++i) {
        replies.push_back(asio::co_spawn(
            f.pool.executor(),
            [&f, code, i]() -> asio::awaitable<HttpResponse> {
                auto op = DeviceRoutes::pair(pairRequest(pairBody(code, "Phone " + std::to_string(i))), f.store,
                                             f.peerCheck(), f.hostName());
                co_return co_await std::move(op);
            },
            asio::use_future));
    }
    int ok = 0, refused = 0;
    for (auto& reply : replies) {
        const int status = reply.get().status;
        if (status == 200) ++ok;
        if (status == 401) ++refused;
    }
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(refused, 5);
    EXPECT_EQ(f.store->list().size(), 1u);
}

}  // namespace
}  // namespace nuvik::host
