#pragma once
// The end-to-end encrypted preview of a notification: a per-device key, the
// clear-text content, its sealed envelope and the sealing itself.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/push/PushActionBinding.hpp"

namespace nuvik {

// A 256-bit symmetric key and the identifier derived from it. Secret: its
// description and stream output show the identifier only.
struct PushPreviewKey {
    static constexpr std::size_t byteCount = 32;
    static constexpr std::size_t idLength = 16;
    using Bytes = std::array<std::uint8_t, byteCount>;

    std::string id;
    std::string key;  // standard base64, 44 characters

    // Derived id and base64 of raw bytes; the length is the caller's to check.
    static PushPreviewKey fromKeyData(std::span<const std::uint8_t> keyData);
    static PushPreviewKey generate();
    static std::string derivedId(std::span<const std::uint8_t> keyData);

    // The publicly known key that seals previews for the phone simulator.
    // Never a device's key: every store of device keys refuses it (see
    // isSimulatorTest).
    static const PushPreviewKey& simulatorTest();
    bool isSimulatorTest() const;

    std::optional<Bytes> keyData() const;
    bool isValid() const { return keyData().has_value(); }

    std::string description() const;
    bool operator==(const PushPreviewKey&) const = default;
};
BOOST_DESCRIBE_STRUCT(PushPreviewKey, (), (id, key))
NUVIK_WIRE_CODABLE(PushPreviewKey);
std::ostream& operator<<(std::ostream& out, const PushPreviewKey& key);

struct PushPreviewContent {
    static constexpr std::size_t maxTitleCharacters = 100;
    static constexpr std::size_t maxBodyCharacters = 180;
    static constexpr std::size_t maxTitleBytes = 300;
    static constexpr std::size_t maxBodyBytes = 720;

    std::string title;
    std::string body;
    std::optional<PushActionBinding> action;

    PushPreviewContent capped() const;

    // The shared rule for bounding a text by characters (grapheme clusters)
    // and UTF-8 bytes: control characters become spaces, a cut ends in "…".
    static std::string cap(std::string_view text, std::size_t characters, std::size_t bytes);

    bool operator==(const PushPreviewContent&) const = default;
};
BOOST_DESCRIBE_STRUCT(PushPreviewContent, (), (title, body, action))
NUVIK_WIRE_CODABLE(PushPreviewContent);

// The members carry their wire keys ("v", "kid").
struct PushPreviewEnvelope {
    std::int64_t v = 1;
    std::string kid;
    std::string box;  // base64 of nonce || ciphertext || tag

    std::int64_t version() const { return v; }
    const std::string& keyId() const { return kid; }

    bool operator==(const PushPreviewEnvelope&) const = default;
};
BOOST_DESCRIBE_STRUCT(PushPreviewEnvelope, (), (v, kid, box))
NUVIK_WIRE_CODABLE(PushPreviewEnvelope);

namespace PushPreviewCrypto {
inline constexpr std::int64_t version = 1;
inline constexpr std::size_t maxBoxCharacters = 3072;
inline constexpr std::size_t nonceBytes = 12;

using Nonce = std::array<std::uint8_t, nonceBytes>;

// None on any failure: an invalid key, content too large to seal.
std::optional<PushPreviewEnvelope> seal(const PushPreviewContent& content, const PushPreviewKey& key,
                                        std::optional<Nonce> nonce = std::nullopt);
// The capped content, or none for anything that does not open cleanly.
std::optional<PushPreviewContent> open(const PushPreviewEnvelope& envelope, const PushPreviewKey& key);
std::string authenticatedData(std::int64_t version, std::string_view keyId);
}  // namespace PushPreviewCrypto

}  // namespace nuvik
