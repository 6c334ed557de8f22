#pragma once
// The rules that decide whether a handoff body may be acted on. A handoff
// carries paths, refs, commit ids, file contents and a note from one host to
// another, where they become git commands and files on disk; both sides judge
// every such value here first. All functions are pure.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nuvik/handoff/SessionHandoff.hpp"

namespace nuvik {

// The one failure of every handoff rule; message() is shown to the user.
struct SessionHandoffValidationError {
    struct UnsupportedVersion {
        std::int64_t version = 0;
        bool operator==(const UnsupportedVersion&) const = default;
    };
    struct InvalidSummaryField {
        std::string name;
        bool operator==(const InvalidSummaryField&) const = default;
    };
    struct BundleTooLarge {
        std::int64_t actual = 0, limit = 0;
        bool operator==(const BundleTooLarge&) const = default;
    };
    struct PatchTooLarge {
        std::int64_t actual = 0, limit = 0;
        bool operator==(const PatchTooLarge&) const = default;
    };
    struct TooManyUntrackedFiles {
        std::int64_t actual = 0, limit = 0;
        bool operator==(const TooManyUntrackedFiles&) const = default;
    };
    struct UntrackedFileTooLarge {
        std::string path;
        std::int64_t actual = 0, limit = 0;
        bool operator==(const UntrackedFileTooLarge&) const = default;
    };
    struct UnsafePath {
        std::string path;
        bool operator==(const UnsafePath&) const = default;
    };
    struct BinaryContentNotSupported {
        std::string path;
        bool operator==(const BinaryContentNotSupported&) const = default;
    };
    struct NoteTooLong {
        std::int64_t limit = 0;
        bool operator==(const NoteTooLong&) const = default;
    };
    struct DuplicateUntrackedPath {
        std::string path;
        bool operator==(const DuplicateUntrackedPath&) const = default;
    };
    // The cases that carry nothing.
    enum class Plain { missingExportTarget, invalidRepoPath, invalidBranchName, invalidBundleRef, invalidCommitSHA, emptyBundle };

    using Reason = std::variant<UnsupportedVersion, InvalidSummaryField, BundleTooLarge, PatchTooLarge,
                                TooManyUntrackedFiles, UntrackedFileTooLarge, UnsafePath, BinaryContentNotSupported,
                                NoteTooLong, DuplicateUntrackedPath, Plain>;
    Reason reason;

    static SessionHandoffValidationError unsupportedVersion(std::int64_t v) { return {UnsupportedVersion{v}}; }
    static SessionHandoffValidationError invalidSummaryField(std::string n) { return {InvalidSummaryField{std::move(n)}}; }
    static SessionHandoffValidationError bundleTooLarge(std::int64_t a, std::int64_t l) { return {BundleTooLarge{a, l}}; }
    static SessionHandoffValidationError patchTooLarge(std::int64_t a, std::int64_t l) { return {PatchTooLarge{a, l}}; }
    static SessionHandoffValidationError tooManyUntrackedFiles(std::int64_t a, std::int64_t l) {
        return {TooManyUntrackedFiles{a, l}};
    }
    static SessionHandoffValidationError untrackedFileTooLarge(std::string p, std::int64_t a, std::int64_t l) {
        return {UntrackedFileTooLarge{std::move(p), a, l}};
    }
    static SessionHandoffValidationError unsafePath(std::string p) { return {UnsafePath{std::move(p)}}; }
    static SessionHandoffValidationError binaryContentNotSupported(std::string p) {
        return {BinaryContentNotSupported{std::move(p)}};
    }
    static SessionHandoffValidationError noteTooLong(std::int64_t l) { return {NoteTooLong{l}}; }
    static SessionHandoffValidationError duplicateUntrackedPath(std::string p) { return {DuplicateUntrackedPath{std::move(p)}}; }
    static SessionHandoffValidationError missingExportTarget() { return {Plain::missingExportTarget}; }
    static SessionHandoffValidationError invalidRepoPath() { return {Plain::invalidRepoPath}; }
    static SessionHandoffValidationError invalidBranchName() { return {Plain::invalidBranchName}; }
    static SessionHandoffValidationError invalidBundleRef() { return {Plain::invalidBundleRef}; }
    static SessionHandoffValidationError invalidCommitSHA() { return {Plain::invalidCommitSHA}; }
    static SessionHandoffValidationError emptyBundle() { return {Plain::emptyBundle}; }

    std::string message() const;
    bool operator==(const SessionHandoffValidationError&) const = default;
};

namespace SessionHandoffSafety {

using Check = std::expected<void, SessionHandoffValidationError>;

// --- Single values ---

// Empty: false. A zero byte in the first 8192 bytes, or invalid UTF-8: true.
bool looksBinary(std::span<const std::uint8_t> data);
inline bool looksBinary(const Data& data) { return looksBinary(std::span<const std::uint8_t>(data.bytes)); }
// A worktree-relative path that stays inside it: no "/" at either end, at
// most 1024 bytes, no control characters, no empty, ".", ".." or ".git" piece.
bool isSafeRelativePath(std::string_view path);
// An absolute path without "." or ".." pieces, at most 1024 bytes.
bool isSafeRepoPath(std::string_view path);
// "handoff/" and a safe ref name of at most 120 bytes.
bool isSafeHandoffBranch(std::string_view name);
// "HEAD", or a safe branch ref under "refs/heads/".
bool isSafeBundleRef(std::string_view ref);
// 40 or 64 lower-case hex digits.
bool isValidCommitSHA(std::string_view text);
// A scalar below U+0020 or U+007F.
bool hasControlCharacters(std::string_view text);

// --- The uncommitted patch ---

// A plain-text unified patch whose headers name only safe paths and regular
// file modes (100644, 100755). Lines split at every line feed, as git does.
Check validateUnifiedPatch(std::span<const std::uint8_t> patch);
inline Check validateUnifiedPatch(const Data& patch) {
    return validateUnifiedPatch(std::span<const std::uint8_t>(patch.bytes));
}
// The paths one patch line names; quoted names with escapes are refused.
std::expected<std::vector<std::string>, SessionHandoffValidationError> patchHeaderPaths(std::string_view line);

// --- Formatting ---

// "handoff/<slug>-<yyyyMMdd-HHmmss>[-<suffix slug, 8>]", within 120 characters.
std::string worktreeBranchName(std::string_view sourceBranch, Date at, std::string_view suffix);
// Trimmed, without user name and password, at most 512 characters.
std::optional<std::string> sanitizedRemoteURL(const std::optional<std::string>& url);
// "host/owner/repo" in lower case, the same for https, ssh and short forms.
std::optional<std::string> normalizedRemoteKey(const std::optional<std::string>& url);
// Without terminal sequences and control characters (line feeds and tabs
// kept), trimmed, at most 4000 characters; none when nothing is left.
std::optional<std::string> sanitizeNote(const std::optional<std::string>& note);
// The text put before the first prompt of the continued session.
std::string buildReadyPromptNote(const HandoffSummary& summary, std::string_view destinationBranch,
                                 std::string_view worktreePath, const std::optional<std::string>& note);

// --- Whole bodies: each stops at its first failure ---

Check validateExportRequest(const HandoffExportRequest& request);
Check validateExportPayload(const HandoffExportResponse& payload, std::int64_t maxBundleBytes, std::int64_t maxPatchBytes,
                            std::int64_t maxUntrackedFiles, std::int64_t maxUntrackedFileBytes);
Check validateImportRequest(const HandoffImportRequest& request, std::int64_t maxBundleBytes, std::int64_t maxPatchBytes);

}  // namespace SessionHandoffSafety

}  // namespace nuvik
