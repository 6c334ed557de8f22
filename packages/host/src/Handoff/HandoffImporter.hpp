#pragma once
// The destination side of a handoff: takes an exported record into a new
// branch and worktree of a repository this host catalogs, after an audit
// intent line, and undoes the worktree when a late step fails.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Handoff/HandoffExporter.hpp"
#include "Handoff/SessionHandoffError.hpp"
#include "Platform/PlatformProcess.hpp"
#include "Process/CommandRunner.hpp"
#include "nuvik/handoff/SessionHandoff.hpp"

namespace nuvik::host {

class AuditLog;

class HandoffImporter {
public:
    using Limits = HandoffExporter::Limits;
    using AllowedRepoRoots = std::function<boost::asio::awaitable<std::vector<std::string>>()>;
    using Now = std::function<Date()>;
    using MakeSuffix = std::function<std::string()>;

    // `git` none: HandoffGit::defaultGitExecutable(); `now` empty: the system
    // clock; `makeSuffix` empty: 6 characters of a new lower-case UUID;
    // `temporaryFolder` none: the per-user temporary folder.
    HandoffImporter(std::shared_ptr<CommandRunner> runner, std::optional<std::string> git,
                    const Environment& hostEnvironment, Limits limits, AllowedRepoRoots allowedRepoRoots,
                    std::shared_ptr<AuditLog> audit, Now now = {}, MakeSuffix makeSuffix = {},
                    std::optional<std::filesystem::path> temporaryFolder = std::nullopt);

    boost::asio::awaitable<HandoffResult<HandoffImportResponse>> importHandoff(HandoffImportRequest request,
                                                                              std::string deviceId) const;

    // Target checks: none of them writes anything.
    boost::asio::awaitable<HandoffResult<std::string>> validateTargetRepository(
        std::string path, std::optional<std::string> expectedRemoteURL) const;
    boost::asio::awaitable<std::optional<std::string>> readOriginURL(std::string repo) const;
    boost::asio::awaitable<HandoffResult<std::string>> chooseNewBranch(std::optional<std::string> requested,
                                                                       std::string sourceBranch,
                                                                       std::string repo) const;
    boost::asio::awaitable<HandoffResult<void>> ensureBranchDoesNotExist(std::string name, std::string repo) const;
    // A branch that cannot be looked up counts as existing.
    boost::asio::awaitable<bool> branchExists(std::string name, std::string repo) const;
    boost::asio::awaitable<HandoffResult<void>> verifyValidRefFormat(std::string name, std::string repo) const;
    HandoffResult<std::string> chooseNewWorktreePath(const std::string& repoRoot, const std::string& branch) const;

    // Git steps that change the destination repository.
    boost::asio::awaitable<HandoffResult<std::string>> verifyExistingCommit(std::string commit, std::string repo) const;
    boost::asio::awaitable<HandoffResult<void>> verifyBundleInTempDirectory(std::filesystem::path bundle,
                                                                           std::filesystem::path tempDir,
                                                                           std::string repoRoot, std::string expectedRef,
                                                                           std::string expectedCommit) const;
    boost::asio::awaitable<HandoffResult<std::string>> unbundleCommit(std::filesystem::path bundle, std::string bundleRef,
                                                                      std::string expectedCommit,
                                                                      std::string repo) const;
    boost::asio::awaitable<HandoffResult<void>> addIsolatedWorktree(std::string repoRoot, std::string worktreePath,
                                                                    std::string branch, std::string commit) const;
    // False, without git, for an empty patch.
    boost::asio::awaitable<HandoffResult<bool>> applyUncommittedPatch(Data patch, std::string worktreePath) const;
    // Removes the worktree, its folder and its branch; never fails.
    boost::asio::awaitable<void> rollbackWorktree(std::string repoRoot, std::string worktreePath,
                                                  std::string branch) const;

    // The bytes a request carries: bundle, patch and untracked contents.
    static std::int64_t actualPayloadBytes(const HandoffExportResponse& handoff);
    // Whether a heads listing names `ref` at `commit`.
    static bool listsHead(std::string_view output, std::string_view commit, std::string_view ref);

    const std::string& git() const { return git_; }
    const Environment& gitEnvironment() const { return gitEnvironment_; }
    const Limits& limits() const { return limits_; }

private:
    boost::asio::awaitable<HandoffResult<void>> recordImportIntent(std::string deviceId, std::int64_t bytes,
                                                                   std::string detail) const;
    boost::asio::awaitable<HandoffResult<HandoffImportResponse>> performImport(HandoffImportRequest request) const;
    // The steps after the worktree exists; the caller rolls back on failure.
    boost::asio::awaitable<HandoffResult<HandoffImportResponse>> fillWorktree(const HandoffImportRequest& request,
                                                                              HandoffImportResponse response) const;
    boost::asio::awaitable<CommandOutcome> runGit(std::string folder, std::vector<std::string> arguments,
                                               std::chrono::seconds timeout, std::size_t cap,
                                               std::optional<std::string> stdin_ = std::nullopt) const;
    // The same, with a runner failure as the launch message.
    boost::asio::awaitable<HandoffResult<CommandResult>> run(std::string folder, std::vector<std::string> arguments,
                                                             std::chrono::seconds timeout, std::size_t cap,
                                                             std::optional<std::string> stdin_ = std::nullopt) const;

    std::shared_ptr<CommandRunner> runner_;
    std::string git_;
    Environment gitEnvironment_;
    Limits limits_;
    AllowedRepoRoots allowedRepoRoots_;
    std::shared_ptr<AuditLog> audit_;
    Now now_;
    MakeSuffix makeSuffix_;
    std::optional<std::filesystem::path> temporaryFolder_;
};

}  // namespace nuvik::host
