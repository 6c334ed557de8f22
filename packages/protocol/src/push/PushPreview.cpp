#include "nuvik/push/PushPreview.hpp"

#include <ostream>

#include "Crypto.hpp"
#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(PushPreviewKey)
NUVIK_WIRE_RECORD(PushPreviewContent)
NUVIK_WIRE_RECORD(PushPreviewEnvelope)

namespace {

// Fixed parts of the format, the same in the host and every client: a box or
// identifier made with other texts does not interoperate.
constexpr std::string_view keyIdLabel = "nuvik-push-preview-key-id/";
constexpr std::string_view previewLabel = "nuvik-push-preview-v";
constexpr std::string_view simulatorPhrase = "Nuvik simulator preview key: public, never for a real device.";
static_assert(keyIdLabel.size() == 26);
static_assert(previewLabel.size() == 20);
static_assert(simulatorPhrase.size() == 61);

constexpr std::size_t maxKeyTextBytes = 64;
constexpr std::size_t tagBytes = 16;
constexpr std::string_view ellipsis = "\u2026";

// Cc: U+0000-001F, U+007F-009F; the text is valid UTF-8.
std::string controlsToSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out += ' ';
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += ' ';
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string cutToCharacters(std::string text, std::size_t characters) {
    if (text::graphemeCount(text) <= characters) return text;
    std::string out = characters == 0 ? std::string() : text::prefixGraphemes(text, characters - 1);
    out += ellipsis;
    return out;
}

}  // namespace

// PushPreviewKey

std::string PushPreviewKey::derivedId(std::span<const std::uint8_t> keyData) {
    crypto::Bytes input(keyIdLabel.begin(), keyIdLabel.end());
    input.insert(input.end(), keyData.begin(), keyData.end());
    return crypto::hex(crypto::sha256(input)).substr(0, idLength);
}

PushPreviewKey PushPreviewKey::fromKeyData(std::span<const std::uint8_t> keyData) {
    return PushPreviewKey{derivedId(keyData), Base64::encode(keyData)};
}

PushPreviewKey PushPreviewKey::generate() { return fromKeyData(crypto::randomBytes(byteCount)); }

const PushPreviewKey& PushPreviewKey::simulatorTest() {
    static const PushPreviewKey key = fromKeyData(crypto::sha256(simulatorPhrase));
    return key;
}

bool PushPreviewKey::isSimulatorTest() const { return id == simulatorTest().id; }

std::optional<PushPreviewKey::Bytes> PushPreviewKey::keyData() const {
    if (key.size() > maxKeyTextBytes) return std::nullopt;
    auto data = Base64::decode(key);
    if (!data || data->size() != byteCount) return std::nullopt;
    if (derivedId(data->bytes) != id) return std::nullopt;
    Bytes out;
    std::copy(data->bytes.begin(), data->bytes.end(), out.begin());
    return out;
}

std::string PushPreviewKey::description() const { return "PushPreviewKey(id: " + id + ")"; }

std::ostream& operator<<(std::ostream& out, const PushPreviewKey& key) { return out << key.description(); }

// PushPreviewContent

std::string PushPreviewContent::cap(std::string_view input, std::size_t characters, std::size_t bytes) {
    std::string text = cutToCharacters(text::validUTF8(input), characters);
    // A carriage return and line feed are one character but two spaces.
    text = cutToCharacters(controlsToSpaces(text), characters);
    if (text.size() > bytes) {
        text = text::prefixBytes(text, bytes >= ellipsis.size() ? bytes - ellipsis.size() : 0);
        text += ellipsis;
    }
    return text;
}

PushPreviewContent PushPreviewContent::capped() const {
    return PushPreviewContent{cap(title, maxTitleCharacters, maxTitleBytes), cap(body, maxBodyCharacters, maxBodyBytes),
                              action};
}

// PushPreviewCrypto

namespace PushPreviewCrypto {

std::string authenticatedData(std::int64_t version, std::string_view keyId) {
    std::string out(previewLabel);
    out += std::to_string(version);
    out += ':';
    out += keyId;
    return out;
}

std::optional<PushPreviewEnvelope> seal(const PushPreviewContent& content, const PushPreviewKey& key,
                                        std::optional<Nonce> nonce) {
    auto keyBytes = key.keyData();
    if (!keyBytes) return std::nullopt;
    auto plaintext = WireCoding::wireEncoder().encode(content.capped());
    if (!plaintext) return std::nullopt;
    Nonce n{};
    if (nonce) {
        n = *nonce;
    } else {
        auto fresh = crypto::randomBytes(nonceBytes);
        std::copy(fresh.begin(), fresh.end(), n.begin());
    }
    auto aad = authenticatedData(version, key.id);
    auto sealed = crypto::chachaSeal(*keyBytes, n, crypto::bytesOf(*plaintext), crypto::bytesOf(aad));
    if (!sealed) return std::nullopt;
    auto box = Base64::encode(*sealed);
    if (box.size() > maxBoxCharacters) return std::nullopt;
    return PushPreviewEnvelope{version, key.id, std::move(box)};
}

std::optional<PushPreviewContent> open(const PushPreviewEnvelope& envelope, const PushPreviewKey& key) {
    if (envelope.v != version) return std::nullopt;
    if (envelope.kid != key.id) return std::nullopt;
    if (envelope.box.size() > maxBoxCharacters) return std::nullopt;
    auto keyBytes = key.keyData();
    if (!keyBytes) return std::nullopt;
    auto combined = Base64::decode(envelope.box);
    if (!combined || combined->size() < nonceBytes + tagBytes) return std::nullopt;
    auto aad = authenticatedData(version, envelope.kid);
    auto plaintext = crypto::chachaOpen(*keyBytes, combined->bytes, crypto::bytesOf(aad));
    if (!plaintext) return std::nullopt;
    std::string json(plaintext->begin(), plaintext->end());
    auto content = WireCoding::decoder().decode<PushPreviewContent>(json);
    if (!content) return std::nullopt;
    return content->capped();
}

}  // namespace PushPreviewCrypto
}  // namespace nuvik
