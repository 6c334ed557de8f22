#include "nuvik/queue/QueueReview.hpp"

#include <array>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(QueueReview)

namespace {

class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available.");
    }
    void update(const void* bytes, std::size_t count) { EVP_DigestUpdate(context_.get(), bytes, count); }
    // The text's UTF-8 length as 8 big-endian bytes, then the text.
    void updatePrefixed(std::string_view text) {
        std::array<unsigned char, 8> length{};
        auto n = static_cast<std::uint64_t>(text.size());
        for (int i = 7; i >= 0; --i, n >>= 8) length[static_cast<std::size_t>(i)] = static_cast<unsigned char>(n & 0xFF);
        update(length.data(), length.size());
        update(text.data(), text.size());
    }
    std::vector<std::uint8_t> finish() {
        std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
        unsigned int size = 0;
        EVP_DigestFinal_ex(context_.get(), digest.data(), &size);
        digest.resize(size);
        return digest;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

}  // namespace

std::optional<QueueReview> QueueReview::make(const UUID& turn, const std::vector<TranscriptEntry>& entries) {
    std::vector<const TranscriptEntry*> queued;
    for (const auto& entry : entries)
        if (entry.kind == TranscriptEntry::Kind::queued) queued.push_back(&entry);
    if (queued.empty()) return std::nullopt;
    for (const auto* entry : queued)
        if (entry->role != TranscriptEntry::Role::user) return std::nullopt;

    Sha256 sha;
    for (const auto* entry : queued) {
        sha.updatePrefixed(entry->id);
        sha.updatePrefixed(entry->text);
    }
    return QueueReview{turn, Data(sha.finish())};
}

}  // namespace nuvik
