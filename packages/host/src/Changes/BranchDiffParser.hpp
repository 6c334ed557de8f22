#pragma once
// The text helpers of a branch diff: git's name listing, a branch patch cut
// into per-file sections, and the test of a branch name from outside.
#include <string>
#include <string_view>
#include <vector>

#include "nuvik/changes/WorktreeChanges.hpp"

namespace nuvik::host::BranchDiffParser {

inline constexpr std::size_t maxFiles = 20'000;

// Output of `diff --name-status -z`, in git's order.
std::vector<ChangedFile> nameStatus(std::string_view output);

struct Section {
    // The new-side path of the section's "diff --git" header, when it can be read.
    std::string path;
    std::string text;
};
// The patch cut at each "diff --git " line, in patch order.
std::vector<Section> sections(std::string_view patch);

// A name git takes as a branch and never as an option or a revision expression.
bool isPlainBranchName(std::string_view name);

}  // namespace nuvik::host::BranchDiffParser
