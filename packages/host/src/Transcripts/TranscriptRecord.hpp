#pragma once
// The lines of an agent's JSON-lines transcript, each keeping where it lies in
// the file: readers of a growing file name a line by its offset, and an entry
// without an id of its own takes one from its offset and bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik::host {

struct TranscriptRecord {
    // A longer line is skipped unparsed; a line of exactly this size is read.
    static constexpr std::size_t maxLineBytes = 2'097'152;

    Json object;               // the line as a JSON object
    std::uint64_t offset = 0;  // of the line's first byte, in the file
    std::string bytes;         // the line as written, without its line feed

    // `bytes` holds the file from `startingAt` on. Blank lines, lines over the
    // limit, lines that do not parse (a last line the agent is still writing:
    // a later read sees it whole) and lines holding no object give nothing.
    static std::vector<TranscriptRecord> records(std::string_view bytes, std::uint64_t startingAt);

    bool operator==(const TranscriptRecord&) const = default;
};

}  // namespace nuvik::host
