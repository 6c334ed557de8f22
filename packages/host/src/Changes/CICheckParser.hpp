#pragma once
// The check runs of a pull request from gh's status check rollup, and the
// test of the addresses they link to.
#include <optional>
#include <string>
#include <vector>

#include "nuvik/repos/PullRequestBadge.hpp"

namespace nuvik::host {
class JSONValue;
}

namespace nuvik::host::CICheckParser {

inline constexpr std::size_t maxChecks = 40;
inline constexpr std::int64_t maxNameCharacters = 80;

// Failing first, then pending, unknown, passing and skipped; by name within each.
int weight(PullRequestCheck::State state);

// The checks of a badge, at most 40, sorted by weight and name.
std::vector<PullRequestCICheck> parse(const std::vector<JSONValue>& entries);
// The address as given when it is https with a host, no user or password,
// no white space and at most 512 characters.
std::optional<std::string> safeURL(const std::optional<std::string>& address);

}  // namespace nuvik::host::CICheckParser
