#include "Push/PushRelaySender.hpp"

#include <gtest/gtest.h>

#include "Push/RelayTestSupport.hpp"

namespace nuvik::host::Push {
namespace {

using testing::RecordingRelayTransport;
using testing::relayKeyBytes;
using testing::relayRegistration;

constexpr std::string_view origin = PushRelayOrigin::production;
const std::string hostID = "host-id_0123456789";

std::chrono::system_clock::time_point at(std::chrono::milliseconds sinceEpoch) {
    return std::chrono::system_clock::time_point(sinceEpoch);
}

PushRelaySender makeSender(std::shared_ptr<RelayTransport> transport, std::string senderOrigin = std::string(origin),
                           std::chrono::milliseconds time = std::chrono::milliseconds(1'700'000'000'999)) {
    return PushRelaySender(std::move(senderOrigin), hostID, std::move(transport), [time] { return at(time); });
}

std::string expectedSignature(std::string_view method, std::string_view path, std::int64_t time,
                              std::string_view body) {
    std::vector<std::uint8_t> bytes(body.begin(), body.end());
    return PushRelaySignature::sign(PushRelaySignature::canonical(method, path, time, hostID, bytes), relayKeyBytes());
}

TEST(PushRelaySender, PushSendsASignedPostWithTheJsonBody) {
    auto transport = std::make_shared<RecordingRelayTransport>();
    auto registration = relayRegistration();
    const std::string body = R"({"kind":"needs-you","v":1})";

    EXPECT_EQ(makeSender(transport).push(body, registration), APNsDelivery::delivered());

    auto requests = transport->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    const std::string path = "/v1/registrations/" + registration.handle + "/push";
    EXPECT_EQ(request.url, std::string(origin) + path);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(request.timeout, std::chrono::seconds(60));
    const std::map<std::string, std::string> headers{
        {"content-type", "application/json"},
        {"nuvik-relay-host", hostID},
        {"nuvik-relay-key", "send"},
        {"nuvik-relay-signature", expectedSignature("POST", path, 1'700'000'000, body)},
        {"nuvik-relay-time", "1700000000"},
    };
    EXPECT_EQ(request.headers, headers);
}

TEST(PushRelaySender, SignatureTimeIsWholeSecondsTruncatedTowardZero) {
    struct Case {
        std::chrono::milliseconds now;
        std::string header;
    };
    for (const auto& [now, header] : std::vector<Case>{{std::chrono::milliseconds(1'234'567'890'999), "1234567890"},
                                                       {std::chrono::milliseconds(5'000), "5"},
                                                       {std::chrono::milliseconds(-1'500), "-1"}}) {
        auto transport = std::make_shared<RecordingRelayTransport>();
        auto registration = relayRegistration();
        makeSender(transport, std::string(origin), now).push("{}", registration);
        ASSERT_EQ(transport->requests().size(), 1u);
        auto headers = transport->requests()[0].headers;
        EXPECT_EQ(headers["nuvik-relay-time"], header) << now.count();
        const std::string path = "/v1/registrations/" + registration.handle + "/push";
        EXPECT_EQ(headers["nuvik-relay-signature"], expectedSignature("POST", path, std::stoll(header), "{}"));
    }
}

TEST(PushRelaySender, EmptyBodiesTravelWithoutBodyOrContentType) {
    auto registration = relayRegistration();
    {
        auto transport = std::make_shared<RecordingRelayTransport>();
        makeSender(transport).push("", registration);
        ASSERT_EQ(transport->requests().size(), 1u);
        EXPECT_EQ(transport->requests()[0].body, std::nullopt);
        EXPECT_FALSE(transport->requests()[0].headers.contains("content-type"));
    }
    {
        auto transport = std::make_shared<RecordingRelayTransport>();
        EXPECT_TRUE(makeSender(transport).unregister(registration));
        auto requests = transport->requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& request = requests[0];
        const std::string path = "/v1/registrations/" + registration.handle;
        EXPECT_EQ(request.method, "DELETE");
        EXPECT_EQ(request.url, std::string(origin) + path);
        EXPECT_EQ(request.body, std::nullopt);
        EXPECT_FALSE(request.headers.contains("content-type"));
        EXPECT_EQ(request.headers.at("nuvik-relay-signature"), expectedSignature("DELETE", path, 1'700'000'000, ""));
        EXPECT_EQ(request.headers.at("nuvik-relay-host"), hostID);
    }
}

TEST(PushRelaySender, RequestsThatCannotBeSignedOrAddressedAreNeverSent) {
    struct Case {
        std::string name;
        std::string senderOrigin;
        PushRelayRegistration registration;
        APNsDelivery pushed;
    };
    auto shortKey = relayRegistration();
    shortKey.sendKey.pop_back();
    auto notBase64 = relayRegistration();
    notBase64.sendKey[0] = '+';
    auto otherCase = relayRegistration("https://Relay.nuvik.app");
    auto slashHandle = relayRegistration();
    slashHandle.handle = "../../v1/admin";
    auto queryHandle = relayRegistration();
    queryHandle.handle = "abc?x=1";
    auto emptyHandle = relayRegistration();
    emptyHandle.handle.clear();
    const std::string badOrigin = "https://bad host";
    const std::vector<Case> cases{
        {"short key", std::string(origin), shortKey, APNsDelivery::failed()},
        {"key not base64url", std::string(origin), notBase64, APNsDelivery::failed()},
        {"other relay by letter case", std::string(origin), otherCase, APNsDelivery::failed(std::nullopt, "other-relay")},
        {"other relay", std::string(origin), relayRegistration(std::string(PushRelayOrigin::preview)),
         APNsDelivery::failed(std::nullopt, "other-relay")},
        {"origin not a URL", badOrigin, relayRegistration(badOrigin), APNsDelivery::failed()},
        {"handle with a path", std::string(origin), slashHandle, APNsDelivery::failed()},
        {"handle with a query", std::string(origin), queryHandle, APNsDelivery::failed()},
        {"empty handle", std::string(origin), emptyHandle, APNsDelivery::failed()},
    };
    for (const auto& c : cases) {
        auto transport = std::make_shared<RecordingRelayTransport>();
        auto sender = makeSender(transport, c.senderOrigin);
        EXPECT_EQ(sender.push("{}", c.registration), c.pushed) << c.name;
        EXPECT_FALSE(sender.unregister(c.registration)) << c.name;
        EXPECT_TRUE(transport->requests().empty()) << c.name;
    }
}

TEST(PushRelaySender, PushMapsRelayRepliesToDeliveries) {
    struct Case {
        int status;
        std::string body;
        APNsDelivery expected;
    };
    const std::string longCode(41, 'a');
    const std::string padded = R"({"error":"rate-limited","pad":")" + std::string(1024, 'x') + "\"}";
    const std::vector<Case> cases{
        {200, "", APNsDelivery::delivered()},
        {401, R"({"error":"unauthorized"})", APNsDelivery::tokenRejected(401)},
        {401, R"({"error":"bad-signature"})", APNsDelivery::failed(401, "bad-signature")},
        {401, "", APNsDelivery::failed(401)},
        {404, "", APNsDelivery::tokenRejected(404)},
        {410, R"({"error":"gone"})", APNsDelivery::tokenRejected(410)},
        {429, R"({"error":"rate-limited"})", APNsDelivery::failed(429, "rate-limited")},
        {500, R"({"error":"Upper"})", APNsDelivery::failed(500)},
        {500, R"({"error":"code1"})", APNsDelivery::failed(500)},
        {500, R"({"error":")" + longCode + "\"}", APNsDelivery::failed(500)},
        {500, padded, APNsDelivery::failed(500)},
        {500, "not json", APNsDelivery::failed(500)},
        {201, "", APNsDelivery::failed(201)},
        {204, "", APNsDelivery::failed(204)},
    };
    for (const auto& c : cases) {
        auto transport = std::make_shared<RecordingRelayTransport>(RelayReply{c.status, c.body});
        EXPECT_EQ(makeSender(transport).push("{}", relayRegistration()), c.expected) << c.status << " " << c.body;
    }
    auto broken = std::make_shared<RecordingRelayTransport>(std::unexpected(RelayTransportError{"timed out"}));
    EXPECT_EQ(makeSender(broken).push("{}", relayRegistration()), APNsDelivery::failed());
}

TEST(PushRelaySender, UnregisterConfirmsOnlyOn200) {
    struct Case {
        std::expected<RelayReply, RelayTransportError> reply;
        bool confirmed;
    };
    const std::vector<Case> cases{
        {RelayReply{200, ""}, true},
        {RelayReply{204, ""}, false},
        {RelayReply{404, ""}, false},
        {RelayReply{401, R"({"error":"unauthorized"})"}, false},
        {std::unexpected(RelayTransportError{"refused"}), false},
    };
    for (const auto& c : cases) {
        auto transport = std::make_shared<RecordingRelayTransport>(c.reply);
        EXPECT_EQ(makeSender(transport).unregister(relayRegistration()), c.confirmed)
            << (c.reply ? c.reply->status : -1);
        EXPECT_EQ(transport->requests().size(), 1u);
    }
}

TEST(APNsDelivery, SummaryTexts) {
    const std::vector<std::pair<APNsDelivery, std::string>> cases{
        {APNsDelivery::delivered(), "200"},
        {APNsDelivery::tokenRejected(410), "410 (token dropped)"},
        {APNsDelivery::failed(), "no response"},
        {APNsDelivery::failed(std::nullopt, "other-relay"), "no response other-relay"},
        {APNsDelivery::failed(500), "500"},
        {APNsDelivery::failed(403, "ExpiredProviderToken"), "403 ExpiredProviderToken"},
        {APNsDelivery::noCredentials(), "skipped (no APNs key for this environment)"},
    };
    for (const auto& [delivery, text] : cases) EXPECT_EQ(delivery.summary(), text);
}

}  // namespace
}  // namespace nuvik::host::Push
