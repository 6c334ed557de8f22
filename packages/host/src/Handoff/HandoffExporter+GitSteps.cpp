#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>

#include "Handoff/HandoffExporter.hpp"
#include "Handoff/HandoffGit.hpp"
#include "Process/CappedBuffer.hpp"
#include "Text/SignedDecimal.hpp"
#include "nuvik/handoff/SessionHandoffSafety.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds stepTimeout{15};
constexpr std::chrono::seconds bundleTimeout{30};
constexpr std::array<std::string_view, 4> baseCandidates = {"@{u}", "origin/HEAD", "refs/remotes/origin/main",
                                                           "refs/remotes/origin/master"};

std::vector<std::string> nonEmptyLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool isWithin(const std::string& path, const std::string& root) {
    if (path == root) return true;
    if (root == "/") return path.starts_with('/');
    return path.starts_with(root + "/");
}

SessionHandoffError bundleFailure() { return SessionHandoffError::gitFailed("Git could not create the handoff bundle."); }

}  // namespace

asio::awaitable<HandoffResult<std::string>> HandoffExporter::resolveWorktree(const HandoffExportRequest& request) const {
    if (request.sessionId && !request.sessionId->empty()) {
        std::optional<std::string> folder;
        if (resolveSessionWorktree_) {
            auto looking = resolveSessionWorktree_(*request.sessionId);
            folder = co_await std::move(looking);
        }
        if (!folder)
            co_return std::unexpected(SessionHandoffError::notFound("Session not found or its folder is not a git worktree."));
        auto rooting = HandoffGit::worktreeRoot(*folder, runner_, git_, gitEnvironment_);
        auto root = co_await std::move(rooting);
        if (!root) co_return std::unexpected(SessionHandoffError::refused("The session's folder is not a valid git worktree."));
        co_return std::move(*root);
    }
    if (!request.worktreePath || !SessionHandoffSafety::isSafeRepoPath(*request.worktreePath))
        co_return std::unexpected(SessionHandoffError::validation("A valid session ID or worktree path is required."));
    auto resolved = HandoffGit::realPath(*request.worktreePath);
    if (!resolved) co_return std::unexpected(SessionHandoffError::notFound("Worktree path does not exist on this host."));

    std::vector<std::string> roots;
    if (allowedRoots_) {
        auto listing = allowedRoots_();
        roots = co_await std::move(listing);
    }
    const bool allowed = std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
        auto canonical = HandoffGit::realPath(root);
        return canonical && isWithin(*resolved, *canonical);
    });
    if (!allowed)
        co_return std::unexpected(SessionHandoffError::refused("Worktree path is outside this host's allowed repositories."));
    auto rooting = HandoffGit::worktreeRoot(*resolved, runner_, git_, gitEnvironment_);
    auto root = co_await std::move(rooting);
    if (!root) co_return std::unexpected(SessionHandoffError::refused("The selected path is not a git worktree."));
    co_return std::move(*root);
}

asio::awaitable<HandoffResult<void>> HandoffExporter::rejectInProgressConflicts(std::string root) const {
    auto running = run(root, {"--no-optional-locks", "diff", "--name-only", "--diff-filter=U", "--"}, stepTimeout, 32'768);
    auto ran = co_await std::move(running);
    if (!ran) co_return std::unexpected(ran.error());
    if (ran->status == 0 && !HandoffGit::trimmed(lossyUTF8(ran->stdout_)).empty())
        co_return std::unexpected(
            SessionHandoffError::conflict("Resolve merge conflicts in the source worktree before handing off."));
    co_return HandoffResult<void>{};
}

asio::awaitable<HandoffResult<std::string>> HandoffExporter::readHeadCommit(std::string root) const {
    auto running = run(root, {"--no-optional-locks", "rev-parse", "--verify", "HEAD"}, stepTimeout, 1'024);
    auto ran = co_await std::move(running);
    if (!ran) co_return std::unexpected(ran.error());
    auto head = HandoffGit::trimmed(lossyUTF8(ran->stdout_));
    if (ran->status == 0 && SessionHandoffSafety::isValidCommitSHA(head)) co_return head;
    co_return std::unexpected(SessionHandoffError::refused("Source repository has no commits yet (unborn HEAD)."));
}

asio::awaitable<HandoffResult<HandoffExporter::BranchInfo>> HandoffExporter::readBranchInfo(std::string root,
                                                                                           std::string headCommit) const {
    auto running = run(root, {"--no-optional-locks", "symbolic-ref", "--quiet", "HEAD"}, stepTimeout, 1'024);
    auto ran = co_await std::move(running);
    if (!ran) co_return std::unexpected(ran.error());
    auto ref = HandoffGit::trimmed(lossyUTF8(ran->stdout_));
    if (ran->status == 0 && ref.starts_with("refs/heads/") && SessionHandoffSafety::isSafeBundleRef(ref))
        co_return BranchInfo{ref.substr(11), ref};
    co_return BranchInfo{"detached-" + headCommit.substr(0, 8), "HEAD"};
}

asio::awaitable<std::optional<std::string>> HandoffExporter::readOriginURL(std::string root) const {
    auto running = runner_->run(HandoffGit::request(git_, root, {"--no-optional-locks", "remote", "get-url", "--", "origin"},
                                                    stepTimeout, 2'048, gitEnvironment_));
    auto ran = co_await std::move(running);
    if (!ran || ran->status != 0) co_return std::nullopt;
    co_return SessionHandoffSafety::sanitizedRemoteURL(lossyUTF8(ran->stdout_));
}

asio::awaitable<HandoffResult<HandoffExporter::BaseAndCount>> HandoffExporter::readBaseAndCommitCount(
    std::string root) const {
    BaseAndCount found;
    for (auto candidate : baseCandidates) {
        auto running = runner_->run(HandoffGit::request(
            git_, root, {"--no-optional-locks", "merge-base", "HEAD", std::string(candidate)}, stepTimeout, 1'024,
            gitEnvironment_));
        auto ran = co_await std::move(running);
        if (!ran || ran->status != 0) continue;
        auto base = HandoffGit::trimmed(lossyUTF8(ran->stdout_));
        if (!SessionHandoffSafety::isValidCommitSHA(base)) continue;
        found.baseCommit = std::move(base);
        break;
    }
    const std::string range = found.baseCommit ? *found.baseCommit + "..HEAD" : "HEAD";
    auto counting = runner_->run(
        HandoffGit::request(git_, root, {"--no-optional-locks", "rev-list", "--count", range}, stepTimeout, 1'024,
                            gitEnvironment_));
    auto counted = co_await std::move(counting);
    // A count that cannot be read must not pass for "nothing unpushed": the
    // bundle would then leave those commits behind.
    std::optional<std::int64_t> count;
    if (counted && counted->status == 0) count = parseSignedDecimal(HandoffGit::trimmed(lossyUTF8(counted->stdout_)));
    if (!count || *count < 0)
        co_return std::unexpected(SessionHandoffError::gitFailed("Could not count the commits to hand off."));
    found.count = *count;
    co_return found;
}

asio::awaitable<HandoffResult<Data>> HandoffExporter::createBundle(std::string root, std::string bundleRef,
                                                                   std::optional<std::string> baseCommit,
                                                                   std::int64_t unpushedCount) const {
    if (baseCommit && unpushedCount == 0) co_return Data();
    auto made = HandoffGit::makeTempDirectory("nuvik-handoff-export", temporaryFolder_);
    if (!made) co_return std::unexpected(made.error());
    const fs::path folder = *made;
    const fs::path file = folder / "handoff.bundle";

    std::vector<std::string> arguments = {"--no-optional-locks", "bundle", "create", file.string()};
    if (baseCommit && unpushedCount > 0) arguments.push_back("^" + *baseCommit);
    arguments.push_back(bundleRef);
    auto running = run(root, std::move(arguments), bundleTimeout, 32'768);
    auto ran = co_await std::move(running);

    HandoffResult<Data> result = std::unexpected(bundleFailure());
    if (!ran) {
        result = std::unexpected(ran.error());
    } else if (ran->status == 0) {
        std::error_code error;
        const auto size = fs::file_size(file, error);
        if (!error && static_cast<std::int64_t>(size) > limits_.maxBundleBytes) {
            result = std::unexpected(SessionHandoffError::from(SessionHandoffValidationError::bundleTooLarge(
                static_cast<std::int64_t>(size), limits_.maxBundleBytes)));
        } else if (!error && size > 0) {
            std::ifstream in(file, std::ios::binary);
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(limits_.maxBundleBytes) + 1);
            in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            const auto read = in.gcount();
            if (read > limits_.maxBundleBytes) {
                result = std::unexpected(SessionHandoffError::from(SessionHandoffValidationError::bundleTooLarge(
                    static_cast<std::int64_t>(size), limits_.maxBundleBytes)));
            } else if (read > 0 && !in.bad()) {
                bytes.resize(static_cast<std::size_t>(read));
                result = Data(std::move(bytes));
            }
        }
    }
    HandoffGit::removeTree(folder);
    co_return result;
}

asio::awaitable<HandoffResult<HandoffExporter::Patch>> HandoffExporter::readUncommittedPatch(std::string root) const {
    auto validating = validateTrackedUncommittedChanges(root);
    auto changed = co_await std::move(validating);
    if (!changed) co_return std::unexpected(changed.error());
    if (*changed < 1) co_return Patch{};
    const auto cap = static_cast<std::size_t>(limits_.maxPatchBytes) + 1;
    auto running = run(root, {"--no-optional-locks", "diff", "--no-ext-diff", "--no-textconv", "--full-index", "HEAD", "--"},
                       stepTimeout, cap);
    auto ran = co_await std::move(running);
    if (!ran) co_return std::unexpected(ran.error());
    if (ran->status != 0) co_return std::unexpected(SessionHandoffError::gitFailed("Could not export uncommitted diff."));
    const auto size = static_cast<std::int64_t>(ran->stdout_.size());
    if (ran->truncated || size > limits_.maxPatchBytes)
        co_return std::unexpected(
            SessionHandoffError::from(SessionHandoffValidationError::patchTooLarge(size, limits_.maxPatchBytes)));
    co_return Patch{Data::fromString(ran->stdout_), *changed};
}

asio::awaitable<HandoffResult<std::int64_t>> HandoffExporter::validateTrackedUncommittedChanges(std::string root) const {
    auto listing = run(root, {"--no-optional-locks", "diff", "--raw", "--no-ext-diff", "--no-textconv", "HEAD", "--"},
                       stepTimeout, 262'144);
    auto raw = co_await std::move(listing);
    if (!raw) co_return std::unexpected(raw.error());
    if (raw->status != 0 || raw->truncated)
        co_return std::unexpected(SessionHandoffError::gitFailed("Could not inspect uncommitted changes."));
    const auto lines = nonEmptyLines(lossyUTF8(raw->stdout_));
    if (lines.empty()) co_return 0;
    for (const auto& line : lines)
        if (line.starts_with(":120000 ") || line.find(" 120000 ") != std::string::npos)
            co_return std::unexpected(
                SessionHandoffError::refused("Symlink modifications cannot be transferred in a session handoff."));

    auto counting = run(root, {"--no-optional-locks", "diff", "--numstat", "--no-ext-diff", "--no-textconv", "HEAD", "--"},
                        stepTimeout, 262'144);
    auto numstat = co_await std::move(counting);
    if (!numstat) co_return std::unexpected(numstat.error());
    if (numstat->status != 0 || numstat->truncated)
        co_return std::unexpected(SessionHandoffError::gitFailed("Could not summarize uncommitted changes."));
    for (const auto& line : nonEmptyLines(lossyUTF8(numstat->stdout_)))
        if (line.starts_with("-\t-\t"))
            co_return std::unexpected(SessionHandoffError::from(
                SessionHandoffValidationError::binaryContentNotSupported(line.substr(4))));
    co_return static_cast<std::int64_t>(lines.size());
}

asio::awaitable<HandoffResult<std::vector<HandoffUntrackedFile>>> HandoffExporter::readUntrackedFiles(
    std::string root, std::int64_t existingPatchBytes) const {
    auto listing = run(root, {"--no-optional-locks", "ls-files", "--others", "--exclude-standard", "-z"}, stepTimeout,
                       262'144);
    auto ran = co_await std::move(listing);
    if (!ran) co_return std::unexpected(ran.error());
    if (ran->status != 0 || ran->truncated)
        co_return std::unexpected(SessionHandoffError::gitFailed("Could not list untracked files."));

    std::vector<std::string> paths;
    std::string_view output(ran->stdout_);
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\0', start);
        if (end == std::string_view::npos) end = output.size();
        if (end > start) {
            const auto piece = output.substr(start, end - start);
            // Leaving such a file out would report a complete handoff that is not.
            if (!text::isValidUTF8(piece))
                co_return std::unexpected(
                    SessionHandoffError::from(SessionHandoffValidationError::unsafePath(lossyUTF8(piece))));
            paths.emplace_back(piece);
        }
        start = end + 1;
    }
    std::sort(paths.begin(), paths.end());
    const auto count = static_cast<std::int64_t>(paths.size());
    if (count > limits_.maxUntrackedFiles)
        co_return std::unexpected(SessionHandoffError::from(
            SessionHandoffValidationError::tooManyUntrackedFiles(count, limits_.maxUntrackedFiles)));

    std::vector<HandoffUntrackedFile> files;
    std::int64_t total = existingPatchBytes;
    for (const auto& path : paths) {
        auto read = HandoffGit::readSafeUntrackedFile(path, root, limits_.maxUntrackedFileBytes);
        if (!read) co_return std::unexpected(read.error());
        total += static_cast<std::int64_t>(read->content.size());
        if (total > limits_.maxPatchBytes)
            co_return std::unexpected(
                SessionHandoffError::from(SessionHandoffValidationError::patchTooLarge(total, limits_.maxPatchBytes)));
        files.push_back(std::move(*read));
    }
    co_return files;
}

}  // namespace nuvik::host
