#pragma once
// The description, labels, author, branches and review decision of a pull
// request, from the JSON object that `gh pr view --json` printed.
#include <optional>

#include "nuvik/repos/PullRequestBadge.hpp"

namespace nuvik::host {
class JSONValue;
}

namespace nuvik::host::PullRequestMetadataParser {

inline constexpr std::size_t maxLabels = 32;
inline constexpr std::size_t maxLabelCharacters = 80;
inline constexpr std::size_t maxAuthorCharacters = 80;
inline constexpr std::size_t maxBranchCharacters = 200;
inline constexpr std::size_t maxBodyBytes = 20'480;

// None when the object has none of the metadata keys, whatever their values.
std::optional<PullRequestMetadata> parse(const JSONValue& object);

}  // namespace nuvik::host::PullRequestMetadataParser
