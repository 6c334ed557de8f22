#include <gtest/gtest.h>

#include <memory>

#include <openssl/evp.h>

#include "../../src/push/Crypto.hpp"
#include "PushTestSupport.hpp"
#include "nuvik/push/PushPreview.hpp"
#include "nuvik/push/PushReference.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::test {
namespace {

std::vector<std::uint8_t> fromHex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

std::vector<std::uint8_t> counting(std::size_t n, std::uint8_t start = 0) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(start + i);
    return out;
}

// The library's id rule, written again from the format: SHA-256 of the
// 26-byte label and the key, first 16 hexadecimal digits.
std::string expectedId(const std::vector<std::uint8_t>& key) {
    std::string input = "nuvik-push-preview-key-id/";
    input.append(key.begin(), key.end());
    return sha256Hex(input).substr(0, 16);
}

// ChaCha20-Poly1305 through the EVP interface, written apart from the library.
std::optional<std::string> evpOpen(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& box,
                                   std::string_view aad) {
    if (box.size() < 28) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr);
    EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), box.data());
    int n = 0;
    EVP_DecryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()), aad.size());
    std::string out(box.size() - 28, '\0');
    EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n, box.data() + 12, box.size() - 28);
    std::vector<std::uint8_t> tag(box.end() - 16, box.end());
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag.data());
    unsigned char rest[16];
    if (EVP_DecryptFinal_ex(ctx.get(), rest, &n) != 1) return std::nullopt;
    return out;
}

std::vector<std::uint8_t> evpSeal(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& nonce,
                                  std::string_view plaintext, std::string_view aad) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data());
    int n = 0;
    EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()), aad.size());
    std::vector<std::uint8_t> out(nonce);
    out.resize(12 + plaintext.size() + 16);
    EVP_EncryptUpdate(ctx.get(), out.data() + 12, &n, reinterpret_cast<const unsigned char*>(plaintext.data()),
                      plaintext.size());
    EVP_EncryptFinal_ex(ctx.get(), out.data() + 12 + plaintext.size(), &n);
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, out.data() + 12 + plaintext.size());
    return out;
}

TEST(PushPreviewCrypto, PrimitiveMatchesRFC8439AEADVector) {
    // RFC 8439, section 2.8.2.
    auto key = counting(32, 0x80);
    auto nonce = fromHex("070000004041424344454647");
    auto aad = fromHex("50515253c0c1c2c3c4c5c6c7");
    std::string plaintext =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
    auto sealed = crypto::chachaSeal(key, nonce, crypto::bytesOf(plaintext), aad);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(hexOf(sealed->data(), 12), "070000004041424344454647");
    EXPECT_EQ(hexOf(sealed->data() + 12, 16), "d31a8d34648e60db7b86afbc53ef7ec2");
    EXPECT_EQ(hexOf(sealed->data() + sealed->size() - 16, 16), "1ae10b594f09e26a7e902ecbd0600691");
    auto opened = crypto::chachaOpen(key, *sealed, aad);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), plaintext);
}

TEST(PushPreviewKey, DerivedIdentifierAndValidity) {
    auto bytes = counting(32);
    auto key = PushPreviewKey::fromKeyData(bytes);
    EXPECT_EQ(key.id, expectedId(bytes));
    EXPECT_EQ(key.key, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    ASSERT_TRUE(key.isValid());
    auto data = key.keyData().value();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin()));

    auto generated = PushPreviewKey::generate();
    EXPECT_TRUE(generated.isValid());
    EXPECT_EQ(generated.key.size(), 44u);
    EXPECT_EQ(generated.key.find('='), 43u);
    EXPECT_EQ(generated.id.size(), 16u);
    EXPECT_EQ(generated.id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(generated, PushPreviewKey::generate());

    std::string upper = key.id;
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    struct Case {
        const char* name;
        PushPreviewKey key;
    } invalid[] = {
        {"upper-case id", {upper, key.key}},
        {"trailing newline", {key.id, key.key + "\n"}},
        {"padding removed", {key.id, key.key.substr(0, 43)}},
        {"31 bytes", PushPreviewKey::fromKeyData(counting(31))},
        {"33 bytes", PushPreviewKey::fromKeyData(counting(33))},
        {"wrong id", {expectedId(counting(32, 1)), key.key}},
        {"over 64 bytes", {key.id, key.key + std::string(24, 'A')}},
    };
    for (const auto& c : invalid) EXPECT_FALSE(c.key.isValid()) << c.name;

    auto decoded = read<PushPreviewKey>(R"({"id":"0000000000000000","key":")" + key.key + R"("})");
    ASSERT_TRUE(decoded) << "a wrong id still decodes";
    EXPECT_FALSE(decoded->isValid());
    EXPECT_EQ(wire(key), R"({"id":")" + key.id + R"(","key":")" + key.key + R"("})");
}

TEST(PushPreviewKey, DescriptionLeavesTheKeyOut) {
    auto key = PushPreviewKey::generate();
    EXPECT_EQ(key.description(), "PushPreviewKey(id: " + key.id + ")");
    EXPECT_EQ(::testing::PrintToString(key).find(key.key), std::string::npos);
}

TEST(PushPreviewKey, SimulatorKeyIsTheDigestOfItsPhrase) {
    const auto& sim = PushPreviewKey::simulatorTest();
    std::string phrase = "Nuvik simulator preview key: public, never for a real device.";
    ASSERT_EQ(phrase.size(), 61u);
    auto digest = fromHex(sha256Hex(phrase));
    EXPECT_EQ(sim, PushPreviewKey::fromKeyData(digest));
    EXPECT_TRUE(sim.isValid());
    EXPECT_TRUE(sim.isSimulatorTest());
    EXPECT_FALSE(PushPreviewKey::generate().isSimulatorTest());
}

TEST(PushPreviewContent, CapTable) {
    std::string emoji = "\U0001F600";  // 4 bytes
    auto repeat = [](const std::string& s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    struct Case {
        const char* name;
        std::string text;
        std::size_t characters, bytes;
        std::string expected;
    } cases[] = {
        {"within limits", "Claude needs you", 100, 300, "Claude needs you"},
        {"exactly 100", std::string(100, 'x'), 100, 300, std::string(100, 'x')},
        {"101 characters", std::string(101, 'x'), 100, 300, std::string(99, 'x') + "…"},
        {"line feed", "one\ntwo\tthree\x7f\u0085!", 180, 720, "one two three  !"},
        {"CR LF grows", "a\r\nb", 3, 100, "a …"},
        {"180 emoji", repeat(emoji, 180), 180, 720, repeat(emoji, 180)},
        {"181 emoji", repeat(emoji, 181), 180, 720, repeat(emoji, 179) + "…"},
        {"150 three-byte", repeat("é", 0) + repeat("\u20AC", 150), 100, 300, repeat("\u20AC", 99) + "…"},
        {"byte cut", repeat("\u20AC", 50), 100, 100, repeat("\u20AC", 32) + "…"},
        {"byte cut keeps clusters", "e\u0301e\u0301e\u0301", 10, 8, "e\u0301…"},
        {"zero characters", "abc", 0, 10, "…"},
        {"tiny byte limit", "abcdef", 10, 2, "…"},
        {"empty", "", 10, 10, ""},
    };
    for (const auto& c : cases) {
        auto capped = PushPreviewContent::cap(c.text, c.characters, c.bytes);
        EXPECT_EQ(capped, c.expected) << c.name;
        if (c.bytes >= 3) {
            EXPECT_LE(capped.size(), c.bytes) << c.name;
        }
    }
}

TEST(PushPreviewContent, CappedKeepsActionAndCodesWithoutNull) {
    PushPreviewContent content{std::string(150, 't'), "b\nc", std::nullopt};
    auto capped = content.capped();
    EXPECT_EQ(capped.title, std::string(99, 't') + "…");
    EXPECT_EQ(capped.body, "b c");
    EXPECT_EQ(wire(PushPreviewContent{"T/1", "B", std::nullopt}), R"({"body":"B","title":"T/1"})");
    auto decoded = read<PushPreviewContent>(R"({"title":"t","body":"b","action":null})");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->action, std::nullopt);
    EXPECT_FALSE(read<PushPreviewContent>(R"({"title":"t"})"));
}

PushActionBinding messageBinding() {
    return {PushReference::forSession("s"),
            PushActionBindingSubjectMessage{UUID::parse("0F8FAD5B-D9CB-469F-A165-70867728950E").value()}};
}

TEST(PushPreviewCrypto, SealsTheExactFormatAndOpensABoxMadeElsewhere) {
    auto keyBytes = counting(32);
    auto key = PushPreviewKey::fromKeyData(keyBytes);
    auto nonceBytes = counting(12, 0xA0);
    PushPreviewCrypto::Nonce nonce;
    std::copy(nonceBytes.begin(), nonceBytes.end(), nonce.begin());
    PushPreviewContent content{"Claude · repo/x", "Run \"ls\"?", messageBinding()};

    auto envelope = PushPreviewCrypto::seal(content, key, nonce);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->version(), 1);
    EXPECT_EQ(envelope->keyId(), key.id);
    std::string aad = "nuvik-push-preview-v1:" + key.id;
    EXPECT_EQ(aad.size(), 38u);
    EXPECT_EQ(PushPreviewCrypto::authenticatedData(1, key.id), aad);

    auto box = Base64::decode(envelope->box);
    ASSERT_TRUE(box);
    EXPECT_TRUE(std::equal(nonceBytes.begin(), nonceBytes.end(), box->bytes.begin()));
    auto plaintext = evpOpen(keyBytes, box->bytes, aad);
    ASSERT_TRUE(plaintext);
    EXPECT_EQ(*plaintext, R"({"action":{"session":")" + PushReference::forSession("s") +
                              R"(","subject":{"message":{"revision":"0F8FAD5B-D9CB-469F-A165-70867728950E"}}},)"
                              R"("body":"Run \"ls\"?","title":"Claude · repo/x"})");
    EXPECT_EQ(wire(*envelope), R"({"box":")" + envelope->box + R"(","kid":")" + key.id + R"(","v":1})");

    // A box sealed by another implementation, with over-long text the reader caps.
    std::string foreign = R"({"body":"b","title":")" + std::string(120, 'x') + R"("})";
    PushPreviewEnvelope made{1, key.id, Base64::encode(evpSeal(keyBytes, nonceBytes, foreign, aad))};
    auto opened = PushPreviewCrypto::open(made, key);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->title, std::string(99, 'x') + "…");
    EXPECT_EQ(opened->body, "b");
}

TEST(PushPreviewCrypto, RoundTripsAndRefusals) {
    auto key = PushPreviewKey::generate();
    PushPreviewContent content{"t", "b", std::nullopt};
    auto first = PushPreviewCrypto::seal(content, key, PushPreviewCrypto::Nonce{});
    EXPECT_EQ(first, PushPreviewCrypto::seal(content, key, PushPreviewCrypto::Nonce{}));
    auto a = PushPreviewCrypto::seal(content, key), b = PushPreviewCrypto::seal(content, key);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->box, b->box);
    EXPECT_EQ(PushPreviewCrypto::open(*a, key), content);
    EXPECT_EQ(PushPreviewCrypto::open(*PushPreviewCrypto::seal({"", "", std::nullopt}, key), key),
              (PushPreviewContent{"", "", std::nullopt}));

    auto other = PushPreviewKey::generate();
    auto wrongVersion = *a;
    wrongVersion.v = 2;
    auto tampered = *a;
    tampered.box[20] = tampered.box[20] == 'A' ? 'B' : 'A';
    auto relabelled = *a;
    relabelled.kid = other.id;
    auto notBase64 = *a;
    notBase64.box += "!";
    auto shortBox = *a;
    shortBox.box = Base64::encode(counting(27));
    struct Case {
        const char* name;
        PushPreviewEnvelope envelope;
        PushPreviewKey key;
    } refusals[] = {
        {"other key", *a, other},           {"version 2", wrongVersion, key},  {"tampered box", tampered, key},
        {"other key id", relabelled, key},  {"not base64", notBase64, key},    {"too short", shortBox, key},
        {"invalid key", *a, {key.id, "AAAA"}},
    };
    for (const auto& c : refusals) EXPECT_FALSE(PushPreviewCrypto::open(c.envelope, c.key)) << c.name;

    EXPECT_FALSE(PushPreviewCrypto::seal(content, {key.id, key.key + "\n"}));
    PushPreviewContent huge{"t", "b", PushActionBinding{std::string(2300, 's'), messageBinding().subject}};
    EXPECT_FALSE(PushPreviewCrypto::seal(huge, key)) << "box over 3072 characters";
    PushPreviewContent fits{"t", "b", PushActionBinding{std::string(2100, 's'), messageBinding().subject}};
    auto sealed = PushPreviewCrypto::seal(fits, key);
    ASSERT_TRUE(sealed);
    EXPECT_LE(sealed->box.size(), 3072u);
}

}  // namespace
}  // namespace nuvik::test
