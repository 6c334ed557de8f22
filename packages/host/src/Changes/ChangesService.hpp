#pragma once
// Everything a client may do with the git worktree of a session: read its
// changes (with the branch's pull request), one file's diff and the branch
// diff, commit ticked files and push. It decides which sessions have a
// worktree, words read failures, and builds a fresh git context per request;
// it holds no state of its own, so requests run side by side.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Changes/ChangesFailure.hpp"
#include "Changes/PullRequestDetailCache.hpp"
#include "Changes/WorktreeReader.hpp"
#include "Changes/WorktreeWriter.hpp"
#include "Platform/PlatformProcess.hpp"
#include "Process/CommandRunner.hpp"
#include "nuvik/session/SessionSummary.hpp"

namespace nuvik::host {

class ChangesService {
public:
    using RootOverride = std::function<std::optional<std::string>(const std::string& sessionId)>;
    using Now = std::function<Date()>;

    static constexpr std::string_view defaultGit = "/usr/bin/git";

    static WireError notAWorktree();

    // `pullRequests` none: no pull request is attached and no base comes
    // from one. `hostEnvironment` is filtered into git's environment once.
    ChangesService(std::shared_ptr<CommandRunner> runner, std::string git,
                   std::shared_ptr<PullRequestDetailCache> pullRequests, RootOverride rootOverride = {}, Now now = {},
                   const Environment& hostEnvironment = PlatformProcess::environment(),
                   std::optional<std::filesystem::path> temporaryFolder = std::nullopt);

    boost::asio::awaitable<std::optional<std::string>> worktreeRoot(SessionSummary session) const;

    // The reads fail only with wire errors.
    boost::asio::awaitable<ChangesResult<WorktreeChanges>> changes(SessionSummary session) const;
    boost::asio::awaitable<ChangesResult<FileDiff>> diff(SessionSummary session, std::string path) const;
    boost::asio::awaitable<ChangesResult<BranchDiff>> branchDiff(SessionSummary session) const;
    // The writer's failures as they are.
    boost::asio::awaitable<ChangesResult<void>> commit(SessionSummary session, std::string message,
                                                       std::vector<std::string> paths,
                                                       std::map<std::string, std::string> versions,
                                                       bool confirmDefaultBranch) const;
    boost::asio::awaitable<ChangesResult<void>> push(SessionSummary session, bool confirmDefaultBranch) const;

    const Environment& gitEnvironment() const { return gitEnvironment_; }
    // What a save into a session's repository runs git with.
    const std::shared_ptr<CommandRunner>& runner() const { return runner_; }
    const std::string& git() const { return git_; }
    const std::shared_ptr<PullRequestDetailCache>& pullRequests() const { return pullRequests_; }

private:
    boost::asio::awaitable<ChangesResult<WorktreeReader>> sessionWorktree(const SessionSummary& session) const;
    boost::asio::awaitable<std::optional<PullRequestDetail>> pullRequest(std::string root,
                                                                         std::optional<std::string> branch) const;
    Date currentDate() const;

    std::shared_ptr<CommandRunner> runner_;
    std::string git_;
    std::shared_ptr<PullRequestDetailCache> pullRequests_;
    RootOverride rootOverride_;
    Now now_;
    Environment gitEnvironment_;
    std::filesystem::path temporaryFolder_;
};

}  // namespace nuvik::host
