#pragma once
// Pure rules the repository catalog applies to what outside tools print and
// to candidate paths. Lengths count user-perceived characters.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nuvik/repos/RepoCatalog.hpp"

namespace nuvik::host::RepoCatalogParsers {

inline constexpr std::size_t maxWorktrees = 50;
inline constexpr std::size_t maxPathCharacters = 1'024;
inline constexpr std::size_t maxTranscriptLineBytes = 262'144;

// git's `worktree list --porcelain` output: at most 50 entries in output
// order; only the first record, when kept, is the main worktree.
std::vector<WorktreeEntry> worktrees(std::string_view porcelain);
// The first absolute "cwd" of a Claude Code transcript's head.
std::optional<std::string> claudeCwd(std::string_view head);
// SupaCode's repository list: absolute paths in output order.
std::vector<std::string> supacodeRepos(std::string_view output);
// "/", the home folder and temporary folders never appear in the catalog.
bool isExcluded(std::string_view path, std::string_view home, const std::vector<std::string>& temporary);
// Some component begins with a dot.
bool isHidden(std::string_view path);
// The display name of a catalog entry: its last path component.
std::string name(std::string_view path);

}  // namespace nuvik::host::RepoCatalogParsers
