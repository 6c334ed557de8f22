#include "Handoff/HandoffExporter.hpp"

#include <filesystem>

#include "Audit/AuditLog.hpp"
#include "Changes/GitCommand.hpp"
#include "Git/GitEnvironment.hpp"
#include "Handoff/HandoffGit.hpp"
#include "nuvik/handoff/SessionHandoffSafety.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

Date systemNow() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

std::string repoNameOf(const std::string& mainRoot) {
    std::string name = std::filesystem::path(mainRoot).filename().string();
    name = text::prefixGraphemes(name, static_cast<std::size_t>(SessionHandoffLimits::maxRepoNameCharacters));
    return name.empty() ? "repository" : name;
}

}  // namespace

HandoffExporter::HandoffExporter(std::shared_ptr<CommandRunner> runner, std::optional<std::string> git,
                                 const Environment& hostEnvironment, Limits limits,
                                 ResolveSessionWorktree resolveSessionWorktree, AllowedRoots allowedRoots,
                                 std::shared_ptr<AuditLog> audit, Now now,
                                 std::optional<std::filesystem::path> temporaryFolder)
    : runner_(std::move(runner)), git_(git ? std::move(*git) : HandoffGit::defaultGitExecutable()),
      gitEnvironment_(GitEnvironment::make(GitCommand::controls(), hostEnvironment)), limits_(limits),
      resolveSessionWorktree_(std::move(resolveSessionWorktree)), allowedRoots_(std::move(allowedRoots)),
      audit_(std::move(audit)), now_(now ? std::move(now) : Now(systemNow)),
      temporaryFolder_(std::move(temporaryFolder)) {}

asio::awaitable<HandoffResult<HandoffExportResponse>> HandoffExporter::export_(HandoffExportRequest request,
                                                                              std::string deviceId) const {
    if (auto checked = SessionHandoffSafety::validateExportRequest(request); !checked)
        co_return std::unexpected(SessionHandoffError::validation(checked.error().message()));
    const std::string sessionId = request.sessionId.value_or("");
    const std::string detail = request.sessionId ? "session=" + *request.sessionId : "worktree-export";
    auto recording = recordExportIntent(deviceId, sessionId, detail);
    auto intent = co_await std::move(recording);
    if (!intent) co_return std::unexpected(intent.error());

    HandoffResult<HandoffExportResponse> result = std::unexpected(SessionHandoffError{});
    bool unexpectedFailure = false;
    try {
        auto exporting = performExport(std::move(request));
        result = co_await std::move(exporting);
    } catch (...) {
        unexpectedFailure = true;
    }
    if (unexpectedFailure)
        result = std::unexpected(SessionHandoffError::gitFailed("Handoff export failed unexpectedly."));

    if (audit_) {
        AuditEntry outcome{now_(), deviceId, sessionId, AuditEntry::Kind::handoffExport, 0, "", detail};
        if (result) {
            const auto& summary = result->summary;
            outcome.byteCount = summary.bundleBytes + summary.patchBytes + summary.untrackedBytes;
            outcome.result = "ok";
            outcome.detail = "repo=" + summary.repoName + " branch=" + summary.sourceBranch +
                             " commits=" + std::to_string(summary.unpushedCommitCount) +
                             " dirty=" + std::to_string(summary.uncommittedFileCount) +
                             " untracked=" + std::to_string(summary.untrackedFileCount);
        } else {
            outcome.result = unexpectedFailure ? "adapterFailed" : std::string(result.error().auditCode());
        }
        auto recordingOutcome = audit_->recordOutcome(std::move(outcome));
        co_await std::move(recordingOutcome);
    }
    co_return result;
}

asio::awaitable<HandoffResult<void>> HandoffExporter::recordExportIntent(std::string deviceId, std::string sessionId,
                                                                         std::string detail) const {
    if (!audit_) co_return HandoffResult<void>{};
    AuditEntry intent{now_(), std::move(deviceId), std::move(sessionId), AuditEntry::Kind::handoffExport, 0,
                      std::string(AuditEntry::requested), std::move(detail)};
    auto recording = audit_->recordIntent(std::move(intent));
    auto recorded = co_await std::move(recording);
    if (!recorded) co_return std::unexpected(SessionHandoffError::refused(AuditLog::unavailable().message));
    co_return HandoffResult<void>{};
}

asio::awaitable<HandoffResult<HandoffExportResponse>> HandoffExporter::performExport(HandoffExportRequest request) const {
    auto resolving = resolveWorktree(request);
    auto root = co_await std::move(resolving);
    if (!root) co_return std::unexpected(root.error());
    auto mainLookup = HandoffGit::mainRepositoryRoot(*root, runner_, git_, gitEnvironment_);
    const std::string mainRoot = co_await std::move(mainLookup);

    auto conflicts = rejectInProgressConflicts(*root);
    if (auto checked = co_await std::move(conflicts); !checked) co_return std::unexpected(checked.error());
    auto reading = readHeadCommit(*root);
    auto head = co_await std::move(reading);
    if (!head) co_return std::unexpected(head.error());
    auto branchReading = readBranchInfo(*root, *head);
    auto branch = co_await std::move(branchReading);
    if (!branch) co_return std::unexpected(branch.error());
    auto originReading = readOriginURL(*root);
    auto origin = co_await std::move(originReading);
    auto counting = readBaseAndCommitCount(*root);
    auto base = co_await std::move(counting);
    if (!base) co_return std::unexpected(base.error());
    auto bundling = createBundle(*root, branch->bundleRef, base->baseCommit, base->count);
    auto bundle = co_await std::move(bundling);
    if (!bundle) co_return std::unexpected(bundle.error());

    Patch patch;
    if (request.includeUncommitted) {
        auto patching = readUncommittedPatch(*root);
        auto read = co_await std::move(patching);
        if (!read) co_return std::unexpected(read.error());
        patch = std::move(*read);
    }
    std::vector<HandoffUntrackedFile> untracked;
    if (request.includeUntracked) {
        auto listing = readUntrackedFiles(*root, static_cast<std::int64_t>(patch.bytes.size()));
        auto read = co_await std::move(listing);
        if (!read) co_return std::unexpected(read.error());
        untracked = std::move(*read);
    }

    HandoffExportResponse response;
    response.version = SessionHandoffLimits::currentVersion;
    auto& summary = response.summary;
    summary.repoName = repoNameOf(mainRoot);
    summary.remoteURL = std::move(origin);
    summary.sourceBranch = branch->branchName;
    summary.headCommit = *head;
    summary.baseCommit = base->baseCommit;
    summary.unpushedCommitCount = base->count;
    summary.uncommittedFileCount = patch.changedFiles;
    summary.untrackedFileCount = static_cast<std::int64_t>(untracked.size());
    summary.bundleBytes = static_cast<std::int64_t>(bundle->size());
    summary.patchBytes = static_cast<std::int64_t>(patch.bytes.size());
    for (const auto& file : untracked) summary.untrackedBytes += static_cast<std::int64_t>(file.content.size());
    summary.exportedAt = now_();
    response.bundleRef = branch->bundleRef;
    response.bundleData = std::move(*bundle);
    response.uncommittedPatch = std::move(patch.bytes);
    response.untrackedFiles = std::move(untracked);
    response.note = SessionHandoffSafety::sanitizeNote(request.note);
    co_return validatedResponse(std::move(response));
}

HandoffResult<HandoffExportResponse> HandoffExporter::validatedResponse(HandoffExportResponse response) const {
    auto checked = SessionHandoffSafety::validateExportPayload(response, limits_.maxBundleBytes, limits_.maxPatchBytes,
                                                               limits_.maxUntrackedFiles, limits_.maxUntrackedFileBytes);
    if (!checked) return std::unexpected(SessionHandoffError::from(checked.error()));
    return response;
}

asio::awaitable<HandoffResult<CommandResult>> HandoffExporter::run(std::string root, std::vector<std::string> arguments,
                                                                   std::chrono::seconds timeout, std::size_t cap) const {
    auto running = runner_->run(HandoffGit::request(git_, root, std::move(arguments), timeout, cap, gitEnvironment_));
    auto outcome = co_await std::move(running);
    if (!outcome) co_return std::unexpected(SessionHandoffError::gitFailed("Git command timed out or failed to launch."));
    co_return std::move(*outcome);
}

}  // namespace nuvik::host
