#include "Handoff/HandoffGit.hpp"
#include "Handoff/HandoffImporter.hpp"
#include "Process/CappedBuffer.hpp"

namespace nuvik::host {
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds shortTimeout{15};
constexpr std::chrono::seconds longTimeout{30};
constexpr std::size_t stepOutputBytes = 32'768;
constexpr std::size_t cleanupOutputBytes = 8'192;

}  // namespace

bool HandoffImporter::listsHead(std::string_view output, std::string_view commit, std::string_view ref) {
    const std::string text = lossyUTF8(output);
    std::string_view rest(text);
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto first = line.find_first_not_of(' ');
        if (first == std::string_view::npos) continue;
        line.remove_prefix(first);
        const auto space = line.find(' ');
        if (space == std::string_view::npos) continue;
        if (line.substr(0, space) == commit && line.substr(space + 1) == ref) return true;
    }
    return false;
}

asio::awaitable<HandoffResult<std::string>> HandoffImporter::verifyExistingCommit(std::string commit,
                                                                                  std::string repo) const {
    auto running = run(repo, {"--no-optional-locks", "rev-parse", "--verify", commit + "^{commit}"}, shortTimeout, 1'024);
    auto ran = co_await std::move(running);
    if (!ran) co_return std::unexpected(ran.error());
    if (ran->status == 0 && HandoffGit::trimmed(lossyUTF8(ran->stdout_)) == commit) co_return commit;
    co_return std::unexpected(SessionHandoffError::validation("Destination repository does not have base commit " +
                                                              commit.substr(0, 12) +
                                                              " (fetch latest remote commits and retry)."));
}

asio::awaitable<HandoffResult<void>> HandoffImporter::verifyBundleInTempDirectory(fs::path bundle, fs::path tempDir,
                                                                                 std::string repoRoot,
                                                                                 std::string expectedRef,
                                                                                 std::string expectedCommit) const {
    auto listing = run(tempDir.string(), {"bundle", "list-heads", bundle.string()}, longTimeout, stepOutputBytes);
    auto heads = co_await std::move(listing);
    if (!heads) co_return std::unexpected(heads.error());
    if (heads->status != 0)
        co_return std::unexpected(SessionHandoffError::validation("Invalid or corrupted git handoff bundle."));
    if (!listsHead(heads->stdout_, expectedCommit, expectedRef))
        co_return std::unexpected(
            SessionHandoffError::validation("Handoff bundle reference does not match expected commit."));
    auto verifying = run(repoRoot, {"--no-optional-locks", "bundle", "verify", bundle.string()}, longTimeout,
                         stepOutputBytes);
    auto verified = co_await std::move(verifying);
    if (!verified) co_return std::unexpected(verified.error());
    if (verified->status != 0)
        co_return std::unexpected(SessionHandoffError::validation(
            "Git bundle verification failed on destination repository (fetch latest remote commits and retry)."));
    co_return HandoffResult<void>{};
}

asio::awaitable<HandoffResult<std::string>> HandoffImporter::unbundleCommit(fs::path bundle, std::string bundleRef,
                                                                            std::string expectedCommit,
                                                                            std::string repo) const {
    auto unbundling = run(repo, {"bundle", "unbundle", bundle.string()}, longTimeout, stepOutputBytes);
    auto ran = co_await std::move(unbundling);
    if (!ran) co_return std::unexpected(ran.error());
    if (ran->status != 0)
        co_return std::unexpected(SessionHandoffError::gitFailed("Could not unpack commits from verified handoff bundle."));
    if (!listsHead(ran->stdout_, expectedCommit, bundleRef))
        co_return std::unexpected(
            SessionHandoffError::validation("Unpacked handoff commit did not match verified commit hash."));
    co_return expectedCommit;
}

asio::awaitable<HandoffResult<void>> HandoffImporter::addIsolatedWorktree(std::string repoRoot, std::string worktreePath,
                                                                          std::string branch, std::string commit) const {
    auto adding = run(repoRoot, {"worktree", "add", "-b", branch, "--", worktreePath, commit}, longTimeout,
                      stepOutputBytes);
    auto ran = co_await std::move(adding);
    if (!ran) co_return std::unexpected(ran.error());
    if (ran->status != 0)
        co_return std::unexpected(SessionHandoffError::gitFailed("Git could not create the isolated handoff worktree."));
    co_return HandoffResult<void>{};
}

asio::awaitable<HandoffResult<bool>> HandoffImporter::applyUncommittedPatch(Data patch, std::string worktreePath) const {
    if (patch.empty()) co_return false;
    const std::string input = patch.toString();
    auto checking = run(worktreePath, {"apply", "--check", "--whitespace=nowarn", "--"}, longTimeout, stepOutputBytes,
                        input);
    auto checked = co_await std::move(checking);
    if (!checked) co_return std::unexpected(checked.error());
    if (checked->status != 0)
        co_return std::unexpected(SessionHandoffError::conflict(
            "Uncommitted patch could not be applied cleanly; destination worktree was rolled back."));
    auto applying = run(worktreePath, {"apply", "--whitespace=nowarn", "--"}, longTimeout, stepOutputBytes, input);
    auto applied = co_await std::move(applying);
    if (!applied) co_return std::unexpected(applied.error());
    if (applied->status != 0)
        co_return std::unexpected(SessionHandoffError::conflict(
            "Uncommitted patch failed while applying; destination worktree was rolled back."));
    co_return true;
}

asio::awaitable<void> HandoffImporter::rollbackWorktree(std::string repoRoot, std::string worktreePath,
                                                        std::string branch) const {
    auto removing = runGit(repoRoot, {"worktree", "remove", "--force", "--", worktreePath}, longTimeout,
                           cleanupOutputBytes);
    co_await std::move(removing);
    HandoffGit::removeTree(worktreePath);
    auto pruning = runGit(repoRoot, {"worktree", "prune"}, shortTimeout, cleanupOutputBytes);
    co_await std::move(pruning);
    auto deleting = runGit(repoRoot, {"branch", "-D", "--", branch}, shortTimeout, cleanupOutputBytes);
    co_await std::move(deleting);
}

}  // namespace nuvik::host
