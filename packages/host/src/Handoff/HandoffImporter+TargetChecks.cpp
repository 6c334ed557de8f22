#include <algorithm>
#include <cctype>
#include <cerrno>

#include <sys/stat.h>

#include "Changes/GitCommand.hpp"
#include "Git/GitEnvironment.hpp"
#include "Handoff/HandoffGit.hpp"
#include "Handoff/HandoffImporter.hpp"
#include "Process/CappedBuffer.hpp"
#include "nuvik/handoff/SessionHandoffSafety.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds checkTimeout{15};

Date systemNow() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

std::string randomSuffix() {
    std::string id = UUID::random().uuidString().substr(0, 6);
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return id;
}

SessionHandoffError invalidBranch() {
    return SessionHandoffError::validation(SessionHandoffValidationError::invalidBranchName().message());
}

}  // namespace

HandoffImporter::HandoffImporter(std::shared_ptr<CommandRunner> runner, std::optional<std::string> git,
                                 const Environment& hostEnvironment, Limits limits, AllowedRepoRoots allowedRepoRoots,
                                 std::shared_ptr<AuditLog> audit, Now now, MakeSuffix makeSuffix,
                                 std::optional<std::filesystem::path> temporaryFolder)
    : runner_(std::move(runner)), git_(git ? std::move(*git) : HandoffGit::defaultGitExecutable()),
      gitEnvironment_(GitEnvironment::make(GitCommand::controls(), hostEnvironment)), limits_(limits),
      allowedRepoRoots_(std::move(allowedRepoRoots)), audit_(std::move(audit)),
      now_(now ? std::move(now) : Now(systemNow)), makeSuffix_(makeSuffix ? std::move(makeSuffix) : MakeSuffix(randomSuffix)),
      temporaryFolder_(std::move(temporaryFolder)) {}

asio::awaitable<CommandOutcome> HandoffImporter::runGit(std::string folder, std::vector<std::string> arguments,
                                                        std::chrono::seconds timeout, std::size_t cap,
                                                        std::optional<std::string> stdin_) const {
    auto running = runner_->run(
        HandoffGit::request(git_, folder, std::move(arguments), timeout, cap, gitEnvironment_, std::move(stdin_)));
    co_return co_await std::move(running);
}

asio::awaitable<HandoffResult<CommandResult>> HandoffImporter::run(std::string folder, std::vector<std::string> arguments,
                                                                   std::chrono::seconds timeout, std::size_t cap,
                                                                   std::optional<std::string> stdin_) const {
    auto running = runGit(std::move(folder), std::move(arguments), timeout, cap, std::move(stdin_));
    auto outcome = co_await std::move(running);
    if (!outcome) co_return std::unexpected(SessionHandoffError::gitFailed("Git command timed out or failed to launch."));
    co_return std::move(*outcome);
}

asio::awaitable<HandoffResult<std::string>> HandoffImporter::validateTargetRepository(
    std::string path, std::optional<std::string> expectedRemoteURL) const {
    if (!SessionHandoffSafety::isSafeRepoPath(path))
        co_return std::unexpected(SessionHandoffError::validation(SessionHandoffValidationError::invalidRepoPath().message()));
    auto resolved = HandoffGit::realPath(path);
    if (!resolved)
        co_return std::unexpected(
            SessionHandoffError::notFound("Target repository path does not exist on the destination host."));
    std::vector<std::string> roots;
    if (allowedRepoRoots_) {
        auto listing = allowedRepoRoots_();
        roots = co_await std::move(listing);
    }
    const bool allowed = std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
        return HandoffGit::realPath(root) == resolved;
    });
    if (!allowed)
        co_return std::unexpected(
            SessionHandoffError::refused("Target repository is not in the destination host's allowed catalog."));
    auto rooting = HandoffGit::worktreeRoot(*resolved, runner_, git_, gitEnvironment_);
    auto root = co_await std::move(rooting);
    if (!root) co_return std::unexpected(SessionHandoffError::refused("Target path is not a valid git repository."));
    auto mainLookup = HandoffGit::mainRepositoryRoot(*root, runner_, git_, gitEnvironment_);
    const std::string mainRoot = co_await std::move(mainLookup);
    if (mainRoot != *resolved)
        co_return std::unexpected(SessionHandoffError::refused("Target path must be the main repository root."));

    if (auto expected = SessionHandoffSafety::normalizedRemoteKey(expectedRemoteURL)) {
        auto reading = readOriginURL(mainRoot);
        auto origin = co_await std::move(reading);
        auto actual = SessionHandoffSafety::normalizedRemoteKey(origin);
        if (actual && *actual != *expected)
            co_return std::unexpected(
                SessionHandoffError::refused("Destination repository remote does not match the source repository."));
    }
    co_return mainRoot;
}

asio::awaitable<std::optional<std::string>> HandoffImporter::readOriginURL(std::string repo) const {
    auto running = runGit(repo, {"--no-optional-locks", "remote", "get-url", "--", "origin"}, checkTimeout, 2'048);
    auto ran = co_await std::move(running);
    if (!ran || ran->status != 0) co_return std::nullopt;
    co_return SessionHandoffSafety::sanitizedRemoteURL(lossyUTF8(ran->stdout_));
}

asio::awaitable<bool> HandoffImporter::branchExists(std::string name, std::string repo) const {
    auto running = runGit(repo, {"--no-optional-locks", "show-ref", "--verify", "--quiet", "refs/heads/" + name},
                          checkTimeout, 1'024);
    auto ran = co_await std::move(running);
    co_return !ran || ran->status == 0;
}

asio::awaitable<HandoffResult<void>> HandoffImporter::verifyValidRefFormat(std::string name, std::string repo) const {
    auto running = run(repo, {"--no-optional-locks", "check-ref-format", "--branch", name}, checkTimeout, 1'024);
    auto ran = co_await std::move(running);
    if (!ran) co_return std::unexpected(ran.error());
    if (ran->status != 0) co_return std::unexpected(invalidBranch());
    co_return HandoffResult<void>{};
}

asio::awaitable<HandoffResult<void>> HandoffImporter::ensureBranchDoesNotExist(std::string name, std::string repo) const {
    auto checking = verifyValidRefFormat(name, repo);
    if (auto valid = co_await std::move(checking); !valid) co_return valid;
    auto looking = branchExists(name, repo);
    if (co_await std::move(looking))
        co_return std::unexpected(SessionHandoffError::conflict("Branch " + name + " already exists on the destination host."));
    co_return HandoffResult<void>{};
}

asio::awaitable<HandoffResult<std::string>> HandoffImporter::chooseNewBranch(std::optional<std::string> requested,
                                                                             std::string sourceBranch,
                                                                             std::string repo) const {
    if (requested) {
        if (!SessionHandoffSafety::isSafeHandoffBranch(*requested)) co_return std::unexpected(invalidBranch());
        auto ensuring = ensureBranchDoesNotExist(*requested, repo);
        if (auto free = co_await std::move(ensuring); !free) co_return std::unexpected(free.error());
        co_return *requested;
    }
    const Date at = now_();
    std::string name = SessionHandoffSafety::worktreeBranchName(sourceBranch, at, "");
    auto looking = branchExists(name, repo);
    if (!co_await std::move(looking)) {
        auto checking = verifyValidRefFormat(name, repo);
        if (auto valid = co_await std::move(checking); !valid) co_return std::unexpected(valid.error());
        co_return name;
    }
    name = SessionHandoffSafety::worktreeBranchName(sourceBranch, at, makeSuffix_());
    auto ensuring = ensureBranchDoesNotExist(name, repo);
    if (auto free = co_await std::move(ensuring); !free) co_return std::unexpected(free.error());
    co_return name;
}

HandoffResult<std::string> HandoffImporter::chooseNewWorktreePath(const std::string& repoRoot,
                                                                  const std::string& branch) const {
    std::string folder = branch;
    std::replace(folder.begin(), folder.end(), '/', '-');
    const std::string path = repoRoot + "-worktrees/" + folder;
    struct stat status {};
    if (SessionHandoffSafety::isSafeRepoPath(path) && ::lstat(path.c_str(), &status) != 0 &&
        (errno == ENOENT || errno == ENOTDIR))
        return path;
    return std::unexpected(
        SessionHandoffError::conflict("Destination worktree folder already exists for branch " + branch + "."));
}

}  // namespace nuvik::host
