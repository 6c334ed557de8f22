#pragma once
// git's machine-readable status (porcelain v2, branch headers, NUL-separated)
// and its NUL-separated numeric diff summary, as values. Never fails: records
// of the wrong shape are skipped, texts are cut and record counts capped.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nuvik/changes/WorktreeChanges.hpp"

namespace nuvik::host::GitStatusParser {

inline constexpr std::size_t maxRecords = 20'000;
inline constexpr std::size_t maxPathCharacters = 1'024;

struct Status {
    std::optional<std::string> head;      // absent on a detached HEAD
    std::optional<std::string> upstream;  // as git names it, e.g. origin/main
    std::optional<std::int64_t> ahead;
    std::optional<std::int64_t> behind;
    bool unborn = false;
    std::vector<ChangedFile> files;  // sorted by path
    bool operator==(const Status&) const = default;
};

// Output of `status --porcelain=v2 --branch -z --untracked-files=all`.
Status parse(std::string_view output);
// Output of `diff --numstat -z`: path to (additions, deletions).
std::map<std::string, std::pair<std::int64_t, std::int64_t>> numstat(std::string_view output);

// The file of a two-letter status code: renames first, then copies,
// deletions, additions, type changes and modifications; staged when X is set.
ChangedFile file(std::string_view xy, std::string_view path);

}  // namespace nuvik::host::GitStatusParser
