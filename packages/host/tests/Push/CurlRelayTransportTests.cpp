#include "Push/CurlRelayTransport.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Push/LoopbackHTTPStub.hpp"
#include "Push/PushRelaySender.hpp"
#include "Push/RelayTestSupport.hpp"

namespace nuvik::host::Push {
namespace {

using testing::LoopbackHTTPStub;

CurlRelayTransport loopbackTransport(std::chrono::milliseconds dataTimeout = std::chrono::seconds(15)) {
    return CurlRelayTransport({.dataTimeout = dataTimeout, .allowPlainHTTP = true});
}

RelayRequest request(const LoopbackHTTPStub& stub, std::string method, std::string path,
                     std::optional<std::string> body = std::nullopt,
                     std::map<std::string, std::string> headers = {}) {
    return {stub.url(path), std::move(method), std::move(headers), std::move(body), std::chrono::seconds(10)};
}

TEST(CurlRelayTransport, SendsMethodPathHeadersAndBodyAndReturnsTheReply) {
    LoopbackHTTPStub stub({LoopbackHTTPStub::reply(201, R"({"ok":true})")});
    auto transport = loopbackTransport();
    const std::string body = R"({"kind":"done","v":1})";
    auto reply = transport.send(request(stub, "POST", "/v1/registrations/abc/push", body,
                                        {{"content-type", "application/json"}, {"nuvik-relay-key", "send"}}));

    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(*reply, (RelayReply{201, R"({"ok":true})"}));
    auto received = stub.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/v1/registrations/abc/push");
    EXPECT_EQ(received[0].body, body);
    EXPECT_EQ(received[0].headers["content-type"], "application/json");
    EXPECT_EQ(received[0].headers["nuvik-relay-key"], "send");
}

TEST(CurlRelayTransport, BodilessRequestsCarryNoBodyAndNoContentType) {
    for (const std::string method : {"DELETE", "POST"}) {
        LoopbackHTTPStub stub({LoopbackHTTPStub::reply(200, "")});
        auto transport = loopbackTransport();
        auto reply = transport.send(request(stub, method, "/v1/registrations/abc"));
        ASSERT_TRUE(reply) << method << ": " << reply.error().message;
        EXPECT_EQ(reply->status, 200);
        auto received = stub.received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].method, method);
        EXPECT_EQ(received[0].body, "");
        EXPECT_FALSE(received[0].headers.contains("content-type")) << method;
        EXPECT_FALSE(received[0].headers.contains("transfer-encoding")) << method;
    }
}

TEST(CurlRelayTransport, KeepsOnlyTheFirst4096BytesOfAReply) {
    std::string body;
    for (int i = 0; body.size() < 10'000; ++i) body += std::to_string(i % 10);
    LoopbackHTTPStub stub({LoopbackHTTPStub::reply(500, body)});
    auto transport = loopbackTransport();
    auto reply = transport.send(request(stub, "POST", "/x", "{}"));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(reply->body, body.substr(0, 4096));
}

TEST(CurlRelayTransport, FollowsNoRedirectAndKeepsNoCookies) {
    LoopbackHTTPStub stub({
        LoopbackHTTPStub::reply(302, "", {"Location: /elsewhere", "Set-Cookie: session=secret; Path=/"}),
        LoopbackHTTPStub::reply(200, ""),
    });
    auto transport = loopbackTransport();
    auto first = transport.send(request(stub, "DELETE", "/v1/registrations/abc"));
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->status, 302);
    ASSERT_EQ(stub.received().size(), 1u);

    auto second = transport.send(request(stub, "DELETE", "/v1/registrations/abc"));
    ASSERT_TRUE(second) << second.error().message;
    auto received = stub.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].target, "/v1/registrations/abc");
    EXPECT_FALSE(received[1].headers.contains("cookie"));
}

TEST(CurlRelayTransport, FailuresAreErrorsNotReplies) {
    // A port that was just free: nothing listens there.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    const int closedPort = ntohs(address.sin_port);
    ::close(probe);

    auto transport = loopbackTransport();
    RelayRequest refused{"http://127.0.0.1:" + std::to_string(closedPort) + "/x", "DELETE", {}, std::nullopt,
                         std::chrono::seconds(5)};
    EXPECT_FALSE(transport.send(refused));

    LoopbackHTTPStub garbage({"this is not HTTP\r\n\r\n"});
    EXPECT_FALSE(transport.send(request(garbage, "DELETE", "/x")));
}

TEST(CurlRelayTransport, GivesUpWhenTheReplyStalls) {
    LoopbackHTTPStub stub({LoopbackHTTPStub::stall});
    auto transport = loopbackTransport(std::chrono::seconds(1));
    auto reply = transport.send(request(stub, "DELETE", "/v1/registrations/abc"));
    EXPECT_FALSE(reply);
    EXPECT_EQ(stub.received().size(), 1u);
}

TEST(CurlRelayTransport, TheDefaultTransportRefusesPlainHTTP) {
    LoopbackHTTPStub stub({LoopbackHTTPStub::reply(200, "")});
    CurlRelayTransport transport;
    EXPECT_FALSE(transport.send(request(stub, "DELETE", "/v1/registrations/abc")));
    EXPECT_TRUE(stub.received().empty());
}

TEST(CurlRelayTransport, CarriesASenderRequestThatTheRelayCanVerify) {
    LoopbackHTTPStub stub({LoopbackHTTPStub::reply(200, "")});
    const std::string origin = stub.url("");
    auto registration = testing::relayRegistration(origin);
    const std::string hostID = "host-id_0123456789";
    PushRelaySender sender(origin, hostID, std::make_shared<CurlRelayTransport>(loopbackTransport()));

    EXPECT_TRUE(sender.unregister(registration));

    auto received = stub.received();
    ASSERT_EQ(received.size(), 1u);
    const auto& request = received[0];
    EXPECT_EQ(request.method, "DELETE");
    const std::string path = "/v1/registrations/" + registration.handle;
    EXPECT_EQ(request.target, path);
    EXPECT_EQ(request.headers.at("nuvik-relay-host"), hostID);
    EXPECT_EQ(request.headers.at("nuvik-relay-key"), "send");
    const auto time = std::stoll(request.headers.at("nuvik-relay-time"));
    const auto canonical = PushRelaySignature::canonical(request.method, request.target, time,
                                                         request.headers.at("nuvik-relay-host"), {});
    EXPECT_EQ(request.headers.at("nuvik-relay-signature"),
              PushRelaySignature::sign(canonical, testing::relayKeyBytes()));
}

}  // namespace
}  // namespace nuvik::host::Push
