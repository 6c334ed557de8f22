#pragma once
// The detail of a pull request, shown beside a worktree's changes, from the
// JSON that `gh pr view --json` printed.
#include <optional>
#include <string_view>
#include <vector>

#include "nuvik/repos/PullRequestBadge.hpp"

namespace nuvik::host {
class JSONValue;
}

namespace nuvik::host::PullRequestDetailParser {

inline constexpr std::string_view fields = "number,title,state,isDraft,url,baseRefName,statusCheckRollup";
inline constexpr std::int64_t maxTitleCharacters = 200;
inline constexpr std::size_t maxBaseBranchCharacters = 256;

std::optional<PullRequestDetail> detail(std::string_view bytes);
// At most 40 checks of the first 500 entries, sorted by weight and name.
std::vector<PullRequestCheck> checkRuns(const JSONValue* rollup);
PullRequestCheck::State state(const JSONValue& entry);

}  // namespace nuvik::host::PullRequestDetailParser
