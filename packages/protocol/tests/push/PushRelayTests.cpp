#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "PushTestSupport.hpp"
#include "nuvik/push/PushRelay.hpp"

namespace nuvik::test {
namespace {

namespace Sig = PushRelaySignature;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// HMAC-SHA256 through EVP_MAC, apart from the library's path.
std::string evpHmacHex(const std::vector<std::uint8_t>& key, std::string_view message) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
    EVP_MAC_init(ctx, key.data(), key.size(), params);
    EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    unsigned char out[32];
    size_t length = 0;
    EVP_MAC_final(ctx, out, &length, sizeof out);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return hexOf(out, length);
}

std::string hexOfBase64URL(std::string_view text) {
    auto decoded = Sig::base64URLDecoded(text);
    return decoded ? hexOf(decoded->data(), decoded->size()) : "";
}

const std::string sendKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";  // bytes 0..31
const std::string handle = "AAECAwQFBgcICQoLDA0ODw";                       // bytes 0..15

TEST(PushRelayOrigin, NormalForm) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    } cases[] = {
        {"HTTPS://Relay.Example.COM/", "https://relay.example.com"},
        {" \thttps://relay.example.com\t ", "https://relay.example.com"},
        {"https://relay.example.com:443", "https://relay.example.com:443"},
        {"https://relay.example.com:08443/", "https://relay.example.com:8443"},
        {"https://relay.example.com/v1", std::nullopt},
        {"https://relay.example.com?x=1", std::nullopt},
        {"https://relay.example.com#f", std::nullopt},
        {"https://user@relay.example.com", std::nullopt},
        {"https://user:pw@relay.example.com", std::nullopt},
        {"http://relay.example.com", std::nullopt},
        {"https://", std::nullopt},
        {"relay.example.com", std::nullopt},
        {"\nhttps://relay.example.com", std::nullopt},
        {"https://relay.example.com:x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(PushRelayOrigin::normalized(c.text), c.expected) << c.text;
    EXPECT_EQ(PushRelayOrigin::normalized("https://" + std::string(193, 'a')), std::nullopt) << "over 200 bytes";
    for (auto origin : PushRelayOrigin::known) {
        EXPECT_EQ(PushRelayOrigin::normalized(origin), std::string(origin));
        EXPECT_TRUE(PushRelayOrigin::isKnown(origin));
    }
    EXPECT_FALSE(PushRelayOrigin::isKnown("https://relay.example.com"));
}

TEST(PushRoute, WireForms) {
    EXPECT_EQ(wire(PushRoute::direct()), R"({"mode":"direct","registered":false})");
    PushRoute relay{PushRoute::Mode::relay, std::string(PushRelayOrigin::production), true};
    auto text = wire(relay);
    EXPECT_EQ(text, R"({"mode":"relay","registered":true,"relay":"https://relay.nuvik.app"})");
    EXPECT_EQ(read<PushRoute>(text), relay);
    EXPECT_EQ(read<PushRoute>(R"({"mode":"direct","relay":null,"registered":false})"), PushRoute::direct());
    EXPECT_FALSE(read<PushRoute>(R"({"mode":"apns","registered":false})"));
    EXPECT_FALSE(read<PushRoute>(R"({"mode":"direct"})"));
}

TEST(PushRelayRegistration, ValidityCodingAndDescription) {
    PushRelayRegistration good{std::string(PushRelayOrigin::production), handle, sendKey, PushEnvironment::sandbox};
    EXPECT_TRUE(good.isValid());
    auto text = wire(good);
    EXPECT_EQ(text, R"({"environment":"sandbox","handle":")" + handle + R"(","relay":"https://relay.nuvik.app","sendKey":")" +
                        sendKey + R"("})");
    EXPECT_EQ(read<PushRelayRegistration>(text), good);
    EXPECT_FALSE(read<PushRelayRegistration>(R"({"environment":"staging","handle":"h","relay":"r","sendKey":"k"})"));
    EXPECT_FALSE(read<PushRelayRegistration>(R"({"environment":"sandbox","handle":"h","relay":"r"})"));

    auto with = [&](auto change) {
        auto r = good;
        change(r);
        return r.isValid();
    };
    EXPECT_FALSE(with([](auto& r) { r.relay += "/"; }));
    EXPECT_FALSE(with([](auto& r) { r.relay = "HTTPS://relay.nuvik.app"; }));
    EXPECT_FALSE(with([](auto& r) { r.relay = "https://relay.example.com"; })) << "not a known relay";
    EXPECT_FALSE(with([](auto& r) { r.handle = "AAECAwQFBgcICQoLDA0O+w"; }));
    EXPECT_FALSE(with([](auto& r) { r.handle = "AAECAwQFBgcICQoLDA0O=="; }));
    EXPECT_FALSE(with([](auto& r) { r.sendKey += "A"; }));

    EXPECT_EQ(good.description(), "PushRelayRegistration(relay: https://relay.nuvik.app, handle: " + handle +
                                      ", environment: sandbox)");
    EXPECT_EQ(::testing::PrintToString(good).find(sendKey), std::string::npos);
}

TEST(PushRelaySignature, Base64URL) {
    EXPECT_EQ(Sig::base64URL(bytes("\xfb\xff\xfe")), "-__-");
    EXPECT_EQ(Sig::base64URL(bytes("ab")), "YWI");
    EXPECT_EQ(Sig::base64URLDecoded(""), std::vector<std::uint8_t>{});
    EXPECT_EQ(Sig::base64URLDecoded("YWI"), bytes("ab"));
    EXPECT_EQ(Sig::base64URLDecoded("-__-"), bytes("\xfb\xff\xfe"));
    EXPECT_EQ(Sig::base64URLDecoded("YWJjZA")->size(), 4u);
    for (const char* bad : {"YWJjZ", "YWI=", "YW I", "YW+I", "YW/I", "Y"}) EXPECT_FALSE(Sig::base64URLDecoded(bad)) << bad;

    EXPECT_TRUE(Sig::keyData(sendKey));
    EXPECT_FALSE(Sig::keyData(sendKey.substr(1)));
    EXPECT_TRUE(Sig::isHandle(handle));
    EXPECT_FALSE(Sig::isHandle(handle.substr(1)));
    auto id = Sig::newHostID();
    EXPECT_EQ(id.size(), 22u);
    EXPECT_TRUE(Sig::isHostID(id));
    EXPECT_NE(id, Sig::newHostID());
    EXPECT_TRUE(Sig::isHostID(std::string(64, '_')));
    EXPECT_FALSE(Sig::isHostID(std::string(65, 'a')));
    EXPECT_FALSE(Sig::isHostID(std::string(15, 'a')));
    EXPECT_FALSE(Sig::isHostID("abcdefgh ijklmnop"));
}

TEST(PushRelaySignature, CanonicalTextAndKnownAnswers) {
    // RFC 4231, test case 2.
    EXPECT_EQ(hexOfBase64URL(Sig::sign("what do ya want for nothing?", bytes("Jefe"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(Sig::sign("what do ya want for nothing?", bytes("Jefe")), "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM");

    Sig::Request push{"post", "/v1/registrations/" + handle + "/push", bytes(R"({"v":1})"), "host-id-0123456789", 1'765'000'000};
    std::string expected = "nuvik-relay-v1\nPOST\n/v1/registrations/" + handle + "/push\n1765000000\nhost-id-0123456789\n" +
                           sha256Hex(R"({"v":1})");
    EXPECT_EQ(push.canonical(), expected);
    EXPECT_EQ(Sig::canonical("delete", "/v1/registrations/x", -5, "", {}),
              "nuvik-relay-v1\nDELETE\n/v1/registrations/x\n-5\n\n"
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    auto headers = Sig::headers(push, sendKey, Sig::Scope::send);
    ASSERT_TRUE(headers);
    auto key = Sig::base64URLDecoded(sendKey).value();
    EXPECT_EQ(*headers, (std::map<std::string, std::string>{
                            {"nuvik-relay-host", "host-id-0123456789"},
                            {"nuvik-relay-key", "send"},
                            {"nuvik-relay-signature", Sig::sign(expected, key)},
                            {"nuvik-relay-time", "1765000000"},
                        }));
    EXPECT_EQ(hexOfBase64URL(headers->at("nuvik-relay-signature")), evpHmacHex(key, expected));

    auto anonymous = push;
    anonymous.host.clear();
    auto ownerHeaders = Sig::headers(anonymous, sendKey, Sig::Scope::owner);
    ASSERT_TRUE(ownerHeaders);
    EXPECT_EQ(ownerHeaders->size(), 3u);
    EXPECT_EQ(ownerHeaders->at("nuvik-relay-key"), "owner");
    EXPECT_EQ(ownerHeaders->count("nuvik-relay-host"), 0u);

    auto changed = push;
    changed.body.back() = '!';
    EXPECT_NE(Sig::headers(changed, sendKey, Sig::Scope::send)->at("nuvik-relay-signature"),
              headers->at("nuvik-relay-signature"));
    EXPECT_EQ(Sig::headers(push, sendKey, Sig::Scope::send), headers);

    std::string slashKey = sendKey;
    slashKey[5] = '/';
    EXPECT_FALSE(Sig::headers(push, slashKey, Sig::Scope::send));
    EXPECT_FALSE(Sig::headers(push, sendKey + "A", Sig::Scope::send));
}

TEST(PushRelayError, CodeTable) {
    struct Case {
        std::string body;
        std::optional<std::string> code;
    } cases[] = {
        {R"({"error":"unauthorized"})", "unauthorized"},
        {R"({"error":"rate-limited","detail":1})", "rate-limited"},
        {R"({"error":""})", std::nullopt},
        {R"({"error":"Unauthorized"})", std::nullopt},
        {R"({"error":"code2"})", std::nullopt},
        {R"({"error":"bad_key"})", std::nullopt},
        {R"({"error":404})", std::nullopt},
        {R"([{"error":"x"}])", std::nullopt},
        {"not json", std::nullopt},
        {R"({"error":")" + std::string(41, 'a') + R"("})", std::nullopt},
        {R"({"error":")" + std::string(40, 'a') + R"("})", std::string(40, 'a')},
        {R"({"error":"gone",          )" + std::string(1000, ' ') + "}", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(PushRelayError::code(c.body), c.code) << c.body.substr(0, 40);
}

}  // namespace
}  // namespace nuvik::test
