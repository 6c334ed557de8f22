#pragma once
// How a sender fits one transcript entry into what is left of a frame:
// shorten the longer of text and tool output, then drop the file fields, or
// give up. Sizes are bytes of the compact wire JSON.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "nuvik/WireCoding.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"

namespace nuvik::TranscriptFrameBudget {

// Bytes of the value's wire JSON; the largest 64-bit integer when it cannot
// be encoded, which no budget admits.
template <class T> std::int64_t encodedSize(const T& value) {
    auto encoded = WireCoding::wireEncoder().encode(value);
    if (!encoded) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(encoded->size());
}

// The entry, possibly shortened, whose wire JSON is at most `maxBytes`; none
// when even the untouchable fields (id, tool name, images...) do not fit.
std::optional<TranscriptEntry> fitted(TranscriptEntry entry, std::int64_t maxBytes);

// The text at least `dropping` bytes shorter where it can be, cut between
// Unicode scalars and always ending with "…" (also when nothing is kept).
std::string trimmed(std::string_view text, std::int64_t dropping);

}  // namespace nuvik::TranscriptFrameBudget
