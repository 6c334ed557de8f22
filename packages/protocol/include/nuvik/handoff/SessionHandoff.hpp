#pragma once
// The bodies of a session handoff: the export of a session's git work on its
// host and its import into a new worktree on another. The records judge
// nothing; SessionHandoffSafety holds every rule about what may be acted on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

namespace SessionHandoffLimits {
inline constexpr std::int64_t currentVersion = 1;
inline constexpr std::int64_t maxBundleBytes = 10 * 1024 * 1024;
// Also the budget of the patch and the untracked contents together.
inline constexpr std::int64_t maxPatchBytes = 2 * 1024 * 1024;
inline constexpr std::int64_t maxUntrackedFiles = 64;
inline constexpr std::int64_t maxUntrackedFileBytes = 256 * 1024;
inline constexpr std::int64_t maxNoteCharacters = 4000;
inline constexpr std::int64_t maxBranchBytes = 120;
// Counted in UTF-8 bytes by the path rules, unlike WireLimits::maxPathCharacters.
inline constexpr std::int64_t maxPathCharacters = 1024;
inline constexpr std::int64_t maxRemoteURLCharacters = 512;
inline constexpr std::int64_t maxRepoNameCharacters = 128;
inline constexpr std::int64_t maxRequestBodyBytes = 18 * 1024 * 1024;
inline constexpr std::int64_t maxResponseBodyBytes = 18 * 1024 * 1024;
inline constexpr std::string_view defaultBranchPrefix = "handoff/";
}  // namespace SessionHandoffLimits

struct HandoffUntrackedFile {
    std::string relativePath;  // "/" between components
    Data content;
    bool isExecutable = false;
    bool operator==(const HandoffUntrackedFile&) const = default;
};
BOOST_DESCRIBE_STRUCT(HandoffUntrackedFile, (), (relativePath, content, isExecutable))
NUVIK_WIRE_CODABLE(HandoffUntrackedFile);

struct HandoffExportRequest {
    std::int64_t version = SessionHandoffLimits::currentVersion;
    std::optional<std::string> sessionId;     // one of these two names the source
    std::optional<std::string> worktreePath;  // absolute
    bool includeUncommitted = false;
    bool includeUntracked = false;
    std::optional<std::string> note;
    bool operator==(const HandoffExportRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(HandoffExportRequest, (), (version, sessionId, worktreePath, includeUncommitted, includeUntracked, note))
NUVIK_WIRE_CODABLE(HandoffExportRequest);

struct HandoffSummary {
    std::string repoName;
    std::optional<std::string> remoteURL;
    std::string sourceBranch;
    std::string headCommit;  // 40 or 64 lower-case hex digits
    std::optional<std::string> baseCommit;
    std::int64_t unpushedCommitCount = 0;
    std::int64_t uncommittedFileCount = 0;
    std::int64_t untrackedFileCount = 0;
    std::int64_t bundleBytes = 0;
    std::int64_t patchBytes = 0;
    std::int64_t untrackedBytes = 0;
    Date exportedAt{};

    // Saturate instead of overflowing: the validators only require the
    // stored counts to be non-negative.
    std::int64_t totalUncommittedFiles() const;
    std::int64_t totalTransferBytes() const;
    bool operator==(const HandoffSummary&) const = default;
};
BOOST_DESCRIBE_STRUCT(HandoffSummary, (),
                      (repoName, remoteURL, sourceBranch, headCommit, baseCommit, unpushedCommitCount,
                       uncommittedFileCount, untrackedFileCount, bundleBytes, patchBytes, untrackedBytes, exportedAt))
NUVIK_WIRE_CODABLE(HandoffSummary);

struct HandoffExportResponse {
    std::int64_t version = SessionHandoffLimits::currentVersion;
    HandoffSummary summary;
    std::string bundleRef;  // "HEAD" or a name under "refs/heads/"
    Data bundleData;        // empty when no commit is carried
    Data uncommittedPatch;  // UTF-8 unified diff; empty when none
    std::vector<HandoffUntrackedFile> untrackedFiles;
    std::optional<std::string> note;
    bool operator==(const HandoffExportResponse&) const = default;
};
BOOST_DESCRIBE_STRUCT(HandoffExportResponse, (),
                      (version, summary, bundleRef, bundleData, uncommittedPatch, untrackedFiles, note))
NUVIK_WIRE_CODABLE(HandoffExportResponse);

struct HandoffImportRequest {
    std::int64_t version = SessionHandoffLimits::currentVersion;
    std::string targetRepoPath;             // absolute
    std::optional<std::string> branchName;  // formed by the importer when absent
    HandoffExportResponse handoff;          // exactly as the source returned it
    bool writeHandoffNoteFile = false;
    bool operator==(const HandoffImportRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(HandoffImportRequest, (), (version, targetRepoPath, branchName, handoff, writeHandoffNoteFile))
NUVIK_WIRE_CODABLE(HandoffImportRequest);

struct HandoffImportResponse {
    std::int64_t version = SessionHandoffLimits::currentVersion;
    std::string repoPath;
    std::string worktreePath;
    std::string branch;
    std::string headCommit;
    std::int64_t appliedCommitCount = 0;
    bool appliedPatch = false;
    std::int64_t appliedUntrackedCount = 0;
    std::optional<std::string> handoffNotePath;
    std::string readyPromptNote;
    Date importedAt{};
    bool operator==(const HandoffImportResponse&) const = default;
};
BOOST_DESCRIBE_STRUCT(HandoffImportResponse, (),
                      (version, repoPath, worktreePath, branch, headCommit, appliedCommitCount, appliedPatch,
                       appliedUntrackedCount, handoffNotePath, readyPromptNote, importedAt))
NUVIK_WIRE_CODABLE(HandoffImportResponse);

}  // namespace nuvik
