#pragma once
// The repository and branch of a working directory, through git and caches.
// A linked worktree answers with its main repository's working tree, so all
// worktrees of one repository group together. git runs with a fixed argument
// vector and a reduced environment, without optional locks, file-system
// monitors or hooks, since the directories are the agents' choice.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "KeepAwake/DurationClock.hpp"
#include "Platform/PlatformProcess.hpp"
#include "Process/CommandRunner.hpp"

namespace nuvik::host {

class WorktreeResolver {
public:
    struct Resolution {
        std::optional<std::string> repoRoot;
        std::optional<std::string> branch;
        bool operator==(const Resolution&) const = default;
    };

    static constexpr std::string_view defaultGit = "/usr/bin/git";
    static constexpr std::chrono::seconds defaultBranchTTL{15};
    static constexpr std::size_t maxBranchEntries = 512;
    static constexpr std::chrono::seconds gitTimeout{2};
    static constexpr std::size_t maxGitOutputBytes = 65'536;

    // `hostEnvironment` is where git's few inherited variables come from.
    WorktreeResolver(boost::asio::any_io_executor executor, std::shared_ptr<CommandRunner> runner,
                     std::string git = std::string(defaultGit),
                     std::chrono::nanoseconds branchTTL = defaultBranchTTL,
                     std::shared_ptr<DurationClock> clock = std::make_shared<ContinuousClock>(),
                     Environment hostEnvironment = PlatformProcess::environment());

    // Root and branch of an absolute directory; both absent for a relative
    // one, and no branch is asked without a root.
    boost::asio::awaitable<Resolution> resolve(std::string cwd);
    // Learnt once per directory and kept; a failed lookup is tried again next time.
    boost::asio::awaitable<std::optional<std::string>> repoRoot(std::string cwd);
    // Kept for the branch lifetime, absent answers too; none for a detached head.
    boost::asio::awaitable<std::optional<std::string>> branch(std::string cwd);

    // The repository root from the output of
    // `rev-parse --path-format=absolute --show-toplevel --git-common-dir`.
    static std::optional<std::string> mainRepo(std::string_view gitOutput);

    // The request that runs git for `directory`, for the runner.
    CommandRequest gitRequest(const std::string& directory, std::vector<std::string> arguments) const;

private:
    struct CachedBranch {
        std::optional<std::string> value;
        DurationClock::Duration expires{};
    };

    boost::asio::awaitable<std::optional<std::string>> runGit(std::string directory, std::vector<std::string> arguments);
    boost::asio::awaitable<std::optional<std::string>> repoRootOnStrand(std::string cwd);
    boost::asio::awaitable<std::optional<std::string>> branchOnStrand(std::string cwd);

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::shared_ptr<CommandRunner> runner_;
    std::string git_;
    std::chrono::nanoseconds branchTTL_;
    std::shared_ptr<DurationClock> clock_;
    Environment gitEnvironment_;
    std::map<std::string, std::string> roots_;
    std::map<std::string, CachedBranch> branches_;
};

}  // namespace nuvik::host
