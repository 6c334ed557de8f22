#pragma once
// The check of every worktree-relative path a client names, before it
// reaches git or the file system.
#include <string_view>

namespace nuvik::host::ChangesPath {

inline constexpr std::size_t maxCharacters = 1'024;

// Not empty, at most 1,024 characters, relative, no control character, and
// no empty or ".." component ("." is allowed).
bool isSafe(std::string_view path);

}  // namespace nuvik::host::ChangesPath
