#include "Changes/ChangesService.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "Changes/ChangesPath.hpp"
#include "Files/UserTemporaryFolder.hpp"
#include "Git/GitEnvironment.hpp"

namespace nuvik::host {
namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

std::optional<std::string> realPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

}  // namespace

WireError ChangesService::notAWorktree() {
    return WireError(WireErrorCode::notSupported, "This session's folder is not a git worktree.");
}

ChangesService::ChangesService(std::shared_ptr<CommandRunner> runner, std::string git,
                               std::shared_ptr<PullRequestDetailCache> pullRequests, RootOverride rootOverride,
                               Now now, const Environment& hostEnvironment,
                               std::optional<std::filesystem::path> temporaryFolder)
    : runner_(std::move(runner)), git_(std::move(git)), pullRequests_(std::move(pullRequests)),
      rootOverride_(std::move(rootOverride)), now_(std::move(now)),
      gitEnvironment_(GitEnvironment::make(GitCommand::controls(), hostEnvironment)),
      temporaryFolder_(temporaryFolder ? *temporaryFolder : userTemporaryFolder()) {}

Date ChangesService::currentDate() const {
    if (now_) return now_();
    return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
}

asio::awaitable<std::optional<std::string>> ChangesService::worktreeRoot(SessionSummary session) const {
    if (rootOverride_)
        if (auto root = rootOverride_(session.id)) co_return root;
    if (!session.cwd || !session.cwd->starts_with('/')) co_return std::nullopt;
    const bool workspace = session.source == "roro";
    if (workspace) {
        // The workspace's folder must itself be the top of a worktree, not
        // reached through a link or found above it.
        auto real = realPath(*session.cwd);
        if (!real || *real != *session.cwd) co_return std::nullopt;
    }
    auto asking = GitCommand::worktreeRoot(*session.cwd, runner_, git_, gitEnvironment_);
    auto root = co_await std::move(asking);
    if (workspace && root != session.cwd) co_return std::nullopt;
    co_return root;
}

asio::awaitable<ChangesResult<WorktreeReader>> ChangesService::sessionWorktree(const SessionSummary& session) const {
    if (session.source == "pi") co_return std::unexpected(ChangesFailure(notAWorktree()));
    auto finding = worktreeRoot(session);
    auto root = co_await std::move(finding);
    if (!root) co_return std::unexpected(ChangesFailure(notAWorktree()));
    co_return WorktreeReader(GitCommand(runner_, git_, *root, gitEnvironment_));
}

asio::awaitable<std::optional<PullRequestDetail>> ChangesService::pullRequest(std::string root,
                                                                              std::optional<std::string> branch) const {
    if (!pullRequests_) co_return std::nullopt;
    auto asking = pullRequests_->detail(std::move(root), std::move(branch));
    co_return co_await std::move(asking);
}

asio::awaitable<ChangesResult<WorktreeChanges>> ChangesService::changes(SessionSummary session) const {
    auto finding = sessionWorktree(session);
    auto reader = co_await std::move(finding);
    if (!reader) co_return std::unexpected(reader.error());
    // gh may take seconds: it runs beside the status read.
    auto looking = pullRequest(reader->git().root(), session.branch);
    auto reading = reader->changes(session.id, currentDate());
    auto together = std::move(looking) && std::move(reading);
    auto [detail, result] = co_await std::move(together);
    if (!result)
        co_return std::unexpected(
            ChangesFailure(WorktreeWriter::describe(result.error(), "git status failed in this worktree.")));
    if (result->branch && !result->isDefaultBranch) {
        if (session.branch == result->branch) {
            result->pullRequest = std::move(detail);
        } else {
            auto again = pullRequest(reader->git().root(), result->branch);
            result->pullRequest = co_await std::move(again);
        }
    }
    co_return std::move(*result);
}

asio::awaitable<ChangesResult<FileDiff>> ChangesService::diff(SessionSummary session, std::string path) const {
    if (!ChangesPath::isSafe(path)) co_return refusal(WireErrorCode::refused, "Not a file in this worktree.");
    auto finding = sessionWorktree(session);
    auto reader = co_await std::move(finding);
    if (!reader) co_return std::unexpected(reader.error());
    const std::string fallback = "git diff failed in this worktree.";
    auto reading = reader->status();
    auto status = co_await std::move(reading);
    if (!status) co_return std::unexpected(ChangesFailure(WorktreeWriter::describe(status.error(), fallback)));
    const auto file = std::find_if(status->files.begin(), status->files.end(),
                                   [&](const ChangedFile& f) { return f.path == path; });
    if (file == status->files.end())
        co_return refusal(WireErrorCode::unknownSession, "This file has no changes any more.");
    auto diffing = reader->diff(*file, status->unborn);
    auto parsed = co_await std::move(diffing);
    if (!parsed) co_return std::unexpected(ChangesFailure(WorktreeWriter::describe(parsed.error(), fallback)));
    co_return FileDiff{session.id, std::move(path), std::move(parsed->lines), parsed->truncated, parsed->binary};
}

asio::awaitable<ChangesResult<BranchDiff>> ChangesService::branchDiff(SessionSummary session) const {
    auto finding = sessionWorktree(session);
    auto reader = co_await std::move(finding);
    if (!reader) co_return std::unexpected(reader.error());
    const std::string fallback = "git diff failed in this worktree.";
    auto reading = reader->status();
    auto status = co_await std::move(reading);
    if (!status) co_return std::unexpected(ChangesFailure(WorktreeWriter::describe(status.error(), fallback)));
    std::optional<std::string> base;
    if (pullRequests_) {
        auto looking = pullRequest(reader->git().root(), status->head);
        if (auto detail = co_await std::move(looking)) base = detail->baseBranch;
    }
    auto diffing = reader->branchDiff(session.id, std::move(*status), std::move(base), currentDate());
    auto diff = co_await std::move(diffing);
    if (!diff) co_return std::unexpected(ChangesFailure(WorktreeWriter::describe(diff.error(), fallback)));
    co_return std::move(*diff);
}

asio::awaitable<ChangesResult<void>> ChangesService::commit(SessionSummary session, std::string message,
                                                            std::vector<std::string> paths,
                                                            std::map<std::string, std::string> versions,
                                                            bool confirmDefaultBranch) const {
    auto finding = sessionWorktree(session);
    auto reader = co_await std::move(finding);
    if (!reader) co_return std::unexpected(reader.error());
    std::vector<WorktreeWriter::Ticked> ticked;
    ticked.reserve(paths.size());
    for (auto& path : paths) {
        const auto version = versions.find(path);
        ticked.push_back({std::move(path), version == versions.end() ? std::nullopt : std::optional(version->second)});
    }
    const WorktreeWriter writer(std::move(*reader), temporaryFolder_);
    auto committing = writer.commit(std::move(message), std::move(ticked), confirmDefaultBranch);
    co_return co_await std::move(committing);
}

asio::awaitable<ChangesResult<void>> ChangesService::push(SessionSummary session, bool confirmDefaultBranch) const {
    auto finding = sessionWorktree(session);
    auto reader = co_await std::move(finding);
    if (!reader) co_return std::unexpected(reader.error());
    const auto root = reader->git().root();
    const WorktreeWriter writer(std::move(*reader), temporaryFolder_);
    auto pushing = writer.push(confirmDefaultBranch);
    auto pushed = co_await std::move(pushing);
    if (!pushed) co_return std::unexpected(pushed.error());
    if (pullRequests_) {
        auto forgetting = pullRequests_->forget(root);
        co_await std::move(forgetting);
    }
    co_return ChangesResult<void>{};
}

}  // namespace nuvik::host
