#include "Handoff/HandoffImporter.hpp"

#include <exception>

#include "Audit/AuditLog.hpp"
#include "Handoff/HandoffGit.hpp"
#include "Platform/SecureFile.hpp"
#include "nuvik/handoff/SessionHandoffSafety.hpp"

namespace nuvik::host {
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view noteFileName = "HANDOFF.md";

// A failure that is not a handoff failure: the client hears the generic message.
struct UnexpectedImportFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

std::int64_t HandoffImporter::actualPayloadBytes(const HandoffExportResponse& handoff) {
    auto bytes = static_cast<std::int64_t>(handoff.bundleData.size() + handoff.uncommittedPatch.size());
    for (const auto& file : handoff.untrackedFiles) bytes += static_cast<std::int64_t>(file.content.size());
    return bytes;
}

asio::awaitable<HandoffResult<HandoffImportResponse>> HandoffImporter::importHandoff(HandoffImportRequest request,
                                                                                    std::string deviceId) const {
    if (auto checked = SessionHandoffSafety::validateImportRequest(request, limits_.maxBundleBytes, limits_.maxPatchBytes);
        !checked)
        co_return std::unexpected(SessionHandoffError::from(checked.error()));
    const std::int64_t bytes = actualPayloadBytes(request.handoff);
    const std::string detail = "repo=" + request.targetRepoPath + " sourceBranch=" + request.handoff.summary.sourceBranch;
    auto recording = recordImportIntent(deviceId, bytes, detail);
    if (auto intent = co_await std::move(recording); !intent) co_return std::unexpected(intent.error());

    HandoffResult<HandoffImportResponse> result = std::unexpected(SessionHandoffError{});
    bool unexpectedFailure = false;
    try {
        auto importing = performImport(std::move(request));
        result = co_await std::move(importing);
    } catch (...) {
        unexpectedFailure = true;
    }
    if (unexpectedFailure)
        result = std::unexpected(SessionHandoffError::gitFailed("Handoff import failed unexpectedly."));

    if (audit_) {
        AuditEntry outcome{now_(), deviceId, "", AuditEntry::Kind::handoffImport, bytes, "", detail};
        if (result) {
            outcome.result = "ok";
            outcome.detail = "repo=" + result->repoPath + " branch=" + result->branch +
                             " patch=" + (result->appliedPatch ? "true" : "false") +
                             " untracked=" + std::to_string(result->appliedUntrackedCount);
        } else {
            outcome.result = unexpectedFailure ? "adapterFailed" : std::string(result.error().auditCode());
        }
        auto recordingOutcome = audit_->recordOutcome(std::move(outcome));
        co_await std::move(recordingOutcome);
    }
    co_return result;
}

asio::awaitable<HandoffResult<void>> HandoffImporter::recordImportIntent(std::string deviceId, std::int64_t bytes,
                                                                         std::string detail) const {
    if (!audit_) co_return HandoffResult<void>{};
    AuditEntry intent{now_(), std::move(deviceId), "", AuditEntry::Kind::handoffImport, bytes,
                      std::string(AuditEntry::requested), std::move(detail)};
    auto recording = audit_->recordIntent(std::move(intent));
    auto recorded = co_await std::move(recording);
    if (!recorded) co_return std::unexpected(SessionHandoffError::refused(AuditLog::unavailable().message));
    co_return HandoffResult<void>{};
}

asio::awaitable<HandoffResult<HandoffImportResponse>> HandoffImporter::performImport(HandoffImportRequest request) const {
    const auto& handoff = request.handoff;
    const auto& summary = handoff.summary;
    auto checking = validateTargetRepository(request.targetRepoPath, summary.remoteURL);
    auto repoRoot = co_await std::move(checking);
    if (!repoRoot) co_return std::unexpected(repoRoot.error());
    auto choosing = chooseNewBranch(request.branchName, summary.sourceBranch, *repoRoot);
    auto branch = co_await std::move(choosing);
    if (!branch) co_return std::unexpected(branch.error());
    auto worktreePath = chooseNewWorktreePath(*repoRoot, *branch);
    if (!worktreePath) co_return std::unexpected(worktreePath.error());

    HandoffResult<std::string> commit = std::unexpected(SessionHandoffError{});
    if (handoff.bundleData.empty()) {
        auto verifying = verifyExistingCommit(summary.headCommit, *repoRoot);
        commit = co_await std::move(verifying);
    } else {
        auto made = HandoffGit::makeTempDirectory("nuvik-handoff-import", temporaryFolder_);
        if (!made) co_return std::unexpected(made.error());
        const fs::path folder = *made;
        const fs::path bundle = folder / "handoff.bundle";
        if (!SecureFile::write(std::string_view(reinterpret_cast<const char*>(handoff.bundleData.bytes.data()),
                                                handoff.bundleData.size()),
                               bundle)) {
            HandoffGit::removeTree(folder);
            throw UnexpectedImportFailure("the handoff bundle could not be stored");
        }
        auto verifying = verifyBundleInTempDirectory(bundle, folder, *repoRoot, handoff.bundleRef, summary.headCommit);
        auto verified = co_await std::move(verifying);
        if (!verified) {
            commit = std::unexpected(verified.error());
        } else {
            auto unbundling = unbundleCommit(bundle, handoff.bundleRef, summary.headCommit, *repoRoot);
            commit = co_await std::move(unbundling);
        }
        HandoffGit::removeTree(folder);
    }
    if (!commit) co_return std::unexpected(commit.error());

    auto adding = addIsolatedWorktree(*repoRoot, *worktreePath, *branch, *commit);
    if (auto added = co_await std::move(adding); !added) {
        // git makes the branch before the checkout: a failed add must not
        // leave it behind, or a requested name stays taken for good. A
        // branch checked out elsewhere is never deleted by git.
        auto pruning = runGit(*repoRoot, {"worktree", "prune"}, std::chrono::seconds(15), 8'192);
        co_await std::move(pruning);
        auto deleting = runGit(*repoRoot, {"branch", "-D", "--", *branch}, std::chrono::seconds(15), 8'192);
        co_await std::move(deleting);
        co_return std::unexpected(added.error());
    }

    HandoffImportResponse response;
    response.version = SessionHandoffLimits::currentVersion;
    response.repoPath = *repoRoot;
    response.worktreePath = *worktreePath;
    response.branch = *branch;
    response.headCommit = *commit;
    response.appliedCommitCount = summary.unpushedCommitCount;
    response.appliedUntrackedCount = static_cast<std::int64_t>(handoff.untrackedFiles.size());

    HandoffResult<HandoffImportResponse> filled = std::unexpected(SessionHandoffError{});
    std::exception_ptr thrown;
    try {
        auto filling = fillWorktree(request, std::move(response));
        filled = co_await std::move(filling);
    } catch (...) {
        thrown = std::current_exception();
    }
    if (thrown || !filled) {
        auto rolling = rollbackWorktree(*repoRoot, *worktreePath, *branch);
        co_await std::move(rolling);
        if (thrown) std::rethrow_exception(thrown);
    }
    co_return filled;
}

asio::awaitable<HandoffResult<HandoffImportResponse>> HandoffImporter::fillWorktree(const HandoffImportRequest& request,
                                                                                    HandoffImportResponse response) const {
    const auto& handoff = request.handoff;
    auto applying = applyUncommittedPatch(handoff.uncommittedPatch, response.worktreePath);
    auto applied = co_await std::move(applying);
    if (!applied) co_return std::unexpected(applied.error());
    response.appliedPatch = *applied;

    for (const auto& file : handoff.untrackedFiles) {
        auto written = HandoffGit::writeSafeNewFile(file.relativePath, file.content, file.isExecutable,
                                                    response.worktreePath);
        if (!written) co_return std::unexpected(written.error());
    }

    response.readyPromptNote = SessionHandoffSafety::buildReadyPromptNote(handoff.summary, response.branch,
                                                                          response.worktreePath, handoff.note);
    if (request.writeHandoffNoteFile) {
        const std::string text = "# Session Handoff\n\n" + response.readyPromptNote + "\n";
        auto written = HandoffGit::writeSafeNewFile(noteFileName, Data::fromString(text), false, response.worktreePath);
        if (written) {
            response.handoffNotePath = (fs::path(response.worktreePath) / noteFileName).string();
        } else if (written.error().kind != SessionHandoffError::Kind::conflict) {
            co_return std::unexpected(written.error());
        }
    }
    response.importedAt = now_();
    co_return response;
}

}  // namespace nuvik::host
