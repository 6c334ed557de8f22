#pragma once
// A new git worktree on a new branch for a start: the branch is checked
// before git runs, the folder goes beside the repository's other worktrees,
// and the repository's hooks never run.
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Platform/PlatformProcess.hpp"
#include "Process/CommandRunner.hpp"
#include "Sources/SessionSource.hpp"
#include "nuvik/repos/RepoCatalog.hpp"

namespace nuvik::host {

class StartWorktrees {
public:
    static constexpr std::size_t maxBranchBytes = 120;
    static constexpr std::chrono::seconds gitTimeout{30};
    static constexpr std::size_t maxGitOutputBytes = 8192;

    explicit StartWorktrees(std::shared_ptr<CommandRunner> runner, std::string git = "/usr/bin/git",
                            Environment hostEnvironment = PlatformProcess::environment());

    // Succeeds when a new worktree may be made on `branch`.
    boost::asio::awaitable<SourceResult<void>> validate(RepoEntry repo, std::string branch) const;
    // Validates, creates the worktree and gives its absolute folder.
    boost::asio::awaitable<SourceResult<std::string>> create(RepoEntry repo, std::string branch) const;
    // Whether a folder a source returned is a new worktree folder of the repository.
    static SourceResult<void> checkDestination(const std::string& path, const RepoEntry& repo);

    // The folder create() would use, without looking at the disk.
    static std::string destination(const RepoEntry& repo, const std::string& branch);

private:
    CommandRequest gitRequest(const RepoEntry& repo, std::vector<std::string> arguments) const;

    std::shared_ptr<CommandRunner> runner_;
    std::string git_;
    Environment environment_;
};

}  // namespace nuvik::host
