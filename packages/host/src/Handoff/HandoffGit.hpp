#pragma once
// What both sides of a handoff share: the git run every handoff process
// makes (fixed safety options, an environment of its own, nothing
// inherited), the two git lookups of a worktree, private temporary folders,
// and file reads and writes that walk from an open folder and never follow a
// symbolic link.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Handoff/SessionHandoffError.hpp"
#include "Platform/PlatformProcess.hpp"
#include "Process/CommandRunner.hpp"
#include "nuvik/handoff/SessionHandoff.hpp"

namespace nuvik::host::HandoffGit {

// Put after "-C" and the folder in every handoff git process: no file-system
// monitor, no hooks, plain paths and output, and no file transport.
const std::vector<std::string>& safetyFlags();

// The first executable of /usr/bin/git, /opt/homebrew/bin/git and
// /usr/local/bin/git; "/usr/bin/git" when none is.
std::string defaultGitExecutable(const std::function<bool(const std::string&)>& isExecutable = {});

// One handoff git run in `folder`: exactly `environment`, no working folder.
CommandRequest request(const std::string& git, const std::string& folder, std::vector<std::string> arguments,
                       std::chrono::seconds timeout, std::size_t maxOutputBytes, const Environment& environment,
                       std::optional<std::string> stdin_ = std::nullopt);

// The canonical form of an existing path; none when it cannot be resolved.
std::optional<std::string> realPath(const std::string& path);
// Without white space and line ends at either end.
std::string trimmed(std::string_view text);
// `path` cut to 80 characters for a message.
std::string quoted(std::string_view path);

// A new folder "<prefix>-<lower-case UUID>" with mode 0700 in `base` (the
// per-user temporary folder when none). It must be new and ours: an existing
// entry of that name is never reused.
HandoffResult<std::filesystem::path> makeTempDirectory(std::string_view prefix,
                                                       std::optional<std::filesystem::path> base = std::nullopt);
// Deletes a folder and its contents; failures are ignored.
void removeTree(const std::filesystem::path& path) noexcept;

// The canonical root of the worktree holding `path`, or none.
boost::asio::awaitable<std::optional<std::string>> worktreeRoot(std::string path, std::shared_ptr<CommandRunner> runner,
                                                                 std::string git, Environment environment);
// The root of the main repository of a worktree root; the root itself when
// git cannot tell.
boost::asio::awaitable<std::string> mainRepositoryRoot(std::string root, std::shared_ptr<CommandRunner> runner,
                                                       std::string git, Environment environment);

// Reads an untracked file below `root`, at most `maxBytes` of it, refusing
// links, special files and binary content.
HandoffResult<HandoffUntrackedFile> readSafeUntrackedFile(std::string_view relativePath,
                                                          const std::filesystem::path& root, std::int64_t maxBytes);
// Creates a new file below `root`, and its missing folders; never replaces
// an entry and never goes through a link.
HandoffResult<void> writeSafeNewFile(std::string_view relativePath, const Data& content, bool executable,
                                     const std::filesystem::path& root);

}  // namespace nuvik::host::HandoffGit
