#pragma once
// The source side of a handoff: packs a session's git work (the commits not
// yet on the remote as a bundle, tracked changes as a patch, untracked files)
// with a summary, after an audit intent line. It only reads the repository.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Handoff/SessionHandoffError.hpp"
#include "Platform/PlatformProcess.hpp"
#include "Process/CommandRunner.hpp"
#include "nuvik/handoff/SessionHandoff.hpp"

namespace nuvik::host {

class AuditLog;

class HandoffExporter {
public:
    struct Limits {
        std::int64_t maxBundleBytes = SessionHandoffLimits::maxBundleBytes;
        // Also the budget the patch and the untracked files share.
        std::int64_t maxPatchBytes = SessionHandoffLimits::maxPatchBytes;
        std::int64_t maxUntrackedFiles = SessionHandoffLimits::maxUntrackedFiles;
        std::int64_t maxUntrackedFileBytes = SessionHandoffLimits::maxUntrackedFileBytes;
        bool operator==(const Limits&) const = default;
    };
    struct BranchInfo {
        std::string branchName;
        std::string bundleRef;
        bool operator==(const BranchInfo&) const = default;
    };
    struct BaseAndCount {
        std::optional<std::string> baseCommit;
        std::int64_t count = 0;
    };

    using ResolveSessionWorktree = std::function<boost::asio::awaitable<std::optional<std::string>>(std::string)>;
    using AllowedRoots = std::function<boost::asio::awaitable<std::vector<std::string>>()>;
    using Now = std::function<Date()>;

    // `git` none: HandoffGit::defaultGitExecutable(). `temporaryFolder` none:
    // bundles are made in the per-user temporary folder. Git's environment is
    // made from `hostEnvironment` once: its kept names and the git controls.
    HandoffExporter(std::shared_ptr<CommandRunner> runner, std::optional<std::string> git,
                    const Environment& hostEnvironment, Limits limits, ResolveSessionWorktree resolveSessionWorktree,
                    AllowedRoots allowedRoots, std::shared_ptr<AuditLog> audit, Now now = {},
                    std::optional<std::filesystem::path> temporaryFolder = std::nullopt);

    boost::asio::awaitable<HandoffResult<HandoffExportResponse>> export_(HandoffExportRequest request,
                                                                        std::string deviceId) const;

    // The steps, in the order an export makes them.
    boost::asio::awaitable<HandoffResult<std::string>> resolveWorktree(const HandoffExportRequest& request) const;
    boost::asio::awaitable<HandoffResult<void>> rejectInProgressConflicts(std::string root) const;
    boost::asio::awaitable<HandoffResult<std::string>> readHeadCommit(std::string root) const;
    boost::asio::awaitable<HandoffResult<BranchInfo>> readBranchInfo(std::string root, std::string headCommit) const;
    boost::asio::awaitable<std::optional<std::string>> readOriginURL(std::string root) const;
    // Fails only when the commits cannot be counted, so that work is never
    // left behind silently.
    boost::asio::awaitable<HandoffResult<BaseAndCount>> readBaseAndCommitCount(std::string root) const;
    boost::asio::awaitable<HandoffResult<Data>> createBundle(std::string root, std::string bundleRef,
                                                             std::optional<std::string> baseCommit,
                                                             std::int64_t unpushedCount) const;
    struct Patch {
        Data bytes;
        std::int64_t changedFiles = 0;
    };
    boost::asio::awaitable<HandoffResult<Patch>> readUncommittedPatch(std::string root) const;
    boost::asio::awaitable<HandoffResult<std::int64_t>> validateTrackedUncommittedChanges(std::string root) const;
    boost::asio::awaitable<HandoffResult<std::vector<HandoffUntrackedFile>>> readUntrackedFiles(
        std::string root, std::int64_t existingPatchBytes) const;

    const std::string& git() const { return git_; }
    const Environment& gitEnvironment() const { return gitEnvironment_; }
    const Limits& limits() const { return limits_; }

private:
    boost::asio::awaitable<HandoffResult<void>> recordExportIntent(std::string deviceId, std::string sessionId,
                                                                   std::string detail) const;
    boost::asio::awaitable<HandoffResult<HandoffExportResponse>> performExport(HandoffExportRequest request) const;
    HandoffResult<HandoffExportResponse> validatedResponse(HandoffExportResponse response) const;
    // A run in `root`; a runner failure is the launch message.
    boost::asio::awaitable<HandoffResult<CommandResult>> run(std::string root, std::vector<std::string> arguments,
                                                             std::chrono::seconds timeout, std::size_t cap) const;

    std::shared_ptr<CommandRunner> runner_;
    std::string git_;
    Environment gitEnvironment_;
    Limits limits_;
    ResolveSessionWorktree resolveSessionWorktree_;
    AllowedRoots allowedRoots_;
    std::shared_ptr<AuditLog> audit_;
    Now now_;
    std::optional<std::filesystem::path> temporaryFolder_;
};

}  // namespace nuvik::host
