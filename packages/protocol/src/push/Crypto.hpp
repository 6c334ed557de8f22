#pragma once
// The few OpenSSL primitives that push, relay and pairing records use.
// Private to the protocol library.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik::crypto {

using Bytes = std::vector<std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;

inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Digest sha256(std::span<const std::uint8_t> data);
inline Digest sha256(std::string_view text) { return sha256(bytesOf(text)); }
Digest hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// Lower-case hexadecimal, two digits per byte.
std::string hex(std::span<const std::uint8_t> bytes);

// From the system's secure source; aborts rather than hand out weak bytes.
Bytes randomBytes(std::size_t count);

// ChaCha20-Poly1305 (RFC 8439). The sealed form is nonce || ciphertext || tag.
std::optional<Bytes> chachaSeal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad);
std::optional<Bytes> chachaOpen(std::span<const std::uint8_t> key, std::span<const std::uint8_t> combined,
                                std::span<const std::uint8_t> aad);

}  // namespace nuvik::crypto
