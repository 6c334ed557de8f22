#pragma once
// A git patch (unified diff with git's header lines) as classified, numbered
// lines, up to a caller's line limit. Never fails.
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "nuvik/diff/FileDiff.hpp"

namespace nuvik::host::GitDiffParser {

inline constexpr std::int64_t maxLineCharacters = 400;

struct Result {
    std::vector<DiffLine> lines;
    bool truncated = false;  // stopped at the limit with input left
    bool binary = false;     // a header announced a binary change
    bool operator==(const Result&) const = default;
};

Result parse(std::string_view text, std::int64_t maxLines);
// (old start, new start) of a hunk header; 1 for what cannot be read.
std::pair<std::int64_t, std::int64_t> hunkStarts(std::string_view header);

}  // namespace nuvik::host::GitDiffParser
