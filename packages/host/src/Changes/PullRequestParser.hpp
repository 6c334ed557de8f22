#pragma once
// The badge of the pull request that `gh pr view --json` printed.
#include <optional>
#include <string_view>

#include "nuvik/repos/PullRequestBadge.hpp"

namespace nuvik::host {
class JSONValue;
}

namespace nuvik::host::PullRequestParser {

inline constexpr std::size_t maxRollupEntries = 500;
inline constexpr std::size_t maxTitleCharacters = 240;

// None unless the bytes are a JSON object with a positive "number" and a
// string "state".
std::optional<PullRequestBadge> badge(std::string_view bytes);
std::optional<PullRequestBadge> badge(const JSONValue& object);

}  // namespace nuvik::host::PullRequestParser
