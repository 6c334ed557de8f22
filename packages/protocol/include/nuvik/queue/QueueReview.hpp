#pragma once
// The review token of an agent's queued messages: the turn they belong to
// and a digest of what the user was shown. A source delivers the queue only
// when the token it recomputes at delivery equals the one the client sends
// back.
#include <optional>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

struct TranscriptEntry;

struct QueueReview {
    UUID turn;
    Data digest;  // SHA-256, 32 bytes when built by make()

    // None when no entry is queued, or when any queued entry is not the
    // user's. The digest covers each queued entry's id and text, in order,
    // each prefixed by its UTF-8 length as a big-endian 64-bit integer.
    static std::optional<QueueReview> make(const UUID& turn, const std::vector<TranscriptEntry>& entries);

    bool operator==(const QueueReview&) const = default;
};
BOOST_DESCRIBE_STRUCT(QueueReview, (), (turn, digest))
NUVIK_WIRE_CODABLE(QueueReview);

}  // namespace nuvik
