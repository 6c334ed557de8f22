#include "nuvik/approval/ApprovalEvidence.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <openssl/evp.h>

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(ApprovalEvidence)

std::string ApprovalEvidence::hash(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32)
        throw std::runtime_error("SHA-256 failed");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 0x0F];
    }
    return out;
}

ApprovalEvidence ApprovalEvidence::of(std::string_view evidence) {
    return ApprovalEvidence{static_cast<std::int64_t>(evidence.size()), hash(evidence)};
}

std::string ApprovalEvidence::reviewedID(std::string_view permissionId) const {
    std::string id(permissionId);
    id += '/';
    id += digest;
    return id;
}

bool ApprovalEvidence::isWellFormed() const {
    if (byteCount < 0 || byteCount > maxBytes) return false;
    return digest.size() == 64 &&
           std::all_of(digest.begin(), digest.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string_view> ApprovalEvidence::page(std::string_view evidence, std::int64_t offset) {
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= evidence.size()) return std::nullopt;
    return evidence.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(pageBytes));
}

std::string_view message(ApprovalEvidenceError error) {
    switch (error) {
        case ApprovalEvidenceError::invalidRecord: return "The approval details are not valid.";
        case ApprovalEvidenceError::changed: return "The request changed while its details were read.";
        case ApprovalEvidenceError::incomplete: return "The approval details are incomplete.";
        case ApprovalEvidenceError::digestMismatch: return "The approval details do not match the request.";
        case ApprovalEvidenceError::notText: return "The approval details are not readable text.";
    }
    return "The approval details are not valid.";
}

std::expected<ApprovalEvidenceReader, ApprovalEvidenceError> ApprovalEvidenceReader::start(const ApprovalEvidence& evidence) {
    if (!evidence.isWellFormed()) return std::unexpected(ApprovalEvidenceError::invalidRecord);
    return ApprovalEvidenceReader(evidence);
}

std::expected<void, ApprovalEvidenceError> ApprovalEvidenceReader::append(std::string_view page) {
    if (failed_) return std::unexpected(ApprovalEvidenceError::changed);
    std::int64_t expected = std::min(ApprovalEvidence::pageBytes, evidence_.byteCount - nextOffset());
    if (static_cast<std::int64_t>(page.size()) != expected || expected == 0) {
        // Nothing read after a bad page can be trusted; the reading starts over.
        failed_ = true;
        return std::unexpected(ApprovalEvidenceError::changed);
    }
    bytes_.append(page);
    return {};
}

std::expected<std::string, ApprovalEvidenceError> ApprovalEvidenceReader::text() const {
    if (failed_) return std::unexpected(ApprovalEvidenceError::changed);
    if (!isComplete()) return std::unexpected(ApprovalEvidenceError::incomplete);
    if (ApprovalEvidence::hash(bytes_) != evidence_.digest) return std::unexpected(ApprovalEvidenceError::digestMismatch);
    if (!coding::isValidUTF8(bytes_)) return std::unexpected(ApprovalEvidenceError::notText);
    return bytes_;
}

}  // namespace nuvik
