#pragma once
// The complete text of a permission request, which a user reads before
// allowing a request whose summary is not the whole of it: its size and
// SHA-256 digest travel in the request; the bytes are read page by page.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

struct ApprovalEvidence {
    static constexpr std::int64_t pageBytes = 32'768;       // every page but the last is this size
    static constexpr std::int64_t maxBytes = 16'777'216;    // evidence never grows past this

    std::int64_t byteCount = 0;
    std::string digest;  // SHA-256, 64 lower-case hexadecimal digits

    // The record of these evidence bytes.
    static ApprovalEvidence of(std::string_view evidence);
    // SHA-256 of exactly these bytes, as 64 lower-case hexadecimal digits.
    static std::string hash(std::string_view bytes);

    // "<permissionId>/<digest>": the permission answered after reviewing
    // exactly this evidence.
    std::string reviewedID(std::string_view permissionId) const;

    // A byte count within 0...maxBytes and a digest of 64 lower-case
    // hexadecimal digits. Decoding takes a record as sent; a reader checks this.
    bool isWellFormed() const;

    // The page at `offset` of `evidence`: up to pageBytes bytes from there.
    // None unless 0 <= offset < size, so empty evidence has no page.
    static std::optional<std::string_view> page(std::string_view evidence, std::int64_t offset);

    bool operator==(const ApprovalEvidence&) const = default;
};
BOOST_DESCRIBE_STRUCT(ApprovalEvidence, (), (byteCount, digest))
NUVIK_WIRE_CODABLE(ApprovalEvidence);

enum class ApprovalEvidenceError {
    invalidRecord,    // byte count out of range or a malformed digest
    changed,          // a page of the wrong length: the request changed while read
    incomplete,       // fewer bytes than announced
    digestMismatch,   // the bytes are not the announced evidence
    notText,          // the bytes are not UTF-8
};

std::string_view message(ApprovalEvidenceError error);

// A client's reading of one evidence: asks for `nextOffset()` until
// `isComplete()`, appending each page; `text()` then checks the whole.
class ApprovalEvidenceReader {
public:
    // Refuses a record that is not well formed before any page is read, so a
    // hostile byte count cannot lead to an endless or unbounded read.
    static std::expected<ApprovalEvidenceReader, ApprovalEvidenceError> start(const ApprovalEvidence& evidence);

    const ApprovalEvidence& evidence() const { return evidence_; }
    std::int64_t nextOffset() const { return static_cast<std::int64_t>(bytes_.size()); }
    bool isComplete() const { return nextOffset() == evidence_.byteCount; }

    // Takes the page that answered a read at nextOffset(); it must hold exactly
    // min(pageBytes, bytes still missing) bytes.
    std::expected<void, ApprovalEvidenceError> append(std::string_view page);

    // The evidence text, once every byte is in and its digest and UTF-8 hold.
    std::expected<std::string, ApprovalEvidenceError> text() const;

private:
    explicit ApprovalEvidenceReader(ApprovalEvidence evidence) : evidence_(std::move(evidence)) {}
    ApprovalEvidence evidence_;
    std::string bytes_;
    bool failed_ = false;
};

}  // namespace nuvik

template <> struct std::hash<nuvik::ApprovalEvidence> {
    std::size_t operator()(const nuvik::ApprovalEvidence& e) const noexcept {
        return std::hash<std::string>{}(e.digest) * 31 + std::hash<std::int64_t>{}(e.byteCount);
    }
};
