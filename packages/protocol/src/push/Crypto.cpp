#include "Crypto.hpp"

#include <cstdlib>
#include <memory>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace nuvik::crypto {

Digest sha256(std::span<const std::uint8_t> data) {
    Digest out{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 || length != out.size())
        std::abort();  // SHA-256 cannot fail on a working OpenSSL
    return out;
}

Digest hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    Digest out{};
    unsigned int length = 0;
    static const std::uint8_t empty = 0;
    if (!HMAC(EVP_sha256(), key.empty() ? &empty : key.data(), static_cast<int>(key.size()),
              message.empty() ? &empty : message.data(), message.size(), out.data(), &length) ||
        length != out.size())
        std::abort();
    return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

Bytes randomBytes(std::size_t count) {
    Bytes out(count);
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) std::abort();
    return out;
}

namespace {
constexpr std::size_t keyBytes = 32, nonceBytes = 12, tagBytes = 16;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext() { return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }
}  // namespace

std::optional<Bytes> chachaSeal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad) {
    if (key.size() != keyBytes || nonce.size() != nonceBytes) return std::nullopt;
    auto ctx = newContext();
    if (!ctx) return std::nullopt;
    Bytes out(nonceBytes + plaintext.size() + tagBytes);
    std::copy(nonce.begin(), nonce.end(), out.begin());
    int length = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) != 1)
        return std::nullopt;
    if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1)
        return std::nullopt;
    if (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), out.data() + nonceBytes, &length, plaintext.data(),
                                                static_cast<int>(plaintext.size())) != 1)
        return std::nullopt;
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + nonceBytes + plaintext.size(), &length) != 1) return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagBytes),
                            out.data() + nonceBytes + plaintext.size()) != 1)
        return std::nullopt;
    return out;
}

std::optional<Bytes> chachaOpen(std::span<const std::uint8_t> key, std::span<const std::uint8_t> combined,
                                std::span<const std::uint8_t> aad) {
    if (key.size() != keyBytes || combined.size() < nonceBytes + tagBytes) return std::nullopt;
    auto nonce = combined.first(nonceBytes);
    auto ciphertext = combined.subspan(nonceBytes, combined.size() - nonceBytes - tagBytes);
    auto tag = combined.last(tagBytes);
    auto ctx = newContext();
    if (!ctx) return std::nullopt;
    Bytes out(ciphertext.size());
    int length = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) != 1)
        return std::nullopt;
    if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1)
        return std::nullopt;
    if (!ciphertext.empty() && EVP_DecryptUpdate(ctx.get(), out.data(), &length, ciphertext.data(),
                                                 static_cast<int>(ciphertext.size())) != 1)
        return std::nullopt;
    Bytes tagCopy(tag.begin(), tag.end());
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagBytes), tagCopy.data()) != 1)
        return std::nullopt;
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + ciphertext.size(), &length) != 1) return std::nullopt;
    return out;
}

}  // namespace nuvik::crypto
