// The validators of whole handoff bodies. Each stops at its first failure.
#include <set>

#include "nuvik/handoff/SessionHandoffSafety.hpp"
#include "nuvik/repos/URLParts.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::SessionHandoffSafety {

namespace {

using Error = SessionHandoffValidationError;
using L = std::unexpected<Error>;

std::int64_t size(const Data& d) { return static_cast<std::int64_t>(d.size()); }

bool noteTooLong(const std::optional<std::string>& note) {
    return note && text::graphemeCount(*note) > static_cast<std::size_t>(SessionHandoffLimits::maxNoteCharacters);
}

std::string lowerASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A remote URL that would hand a credential to the client and the other
// host: a password anywhere, or any user name outside ssh, where "git@" is
// the norm. Read from the text itself, whether or not it parses as a URL.
bool carriesCredentials(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        // Short form user@host:path: a user name is fine, a password is not.
        auto at = url.find('@');
        if (at == std::string_view::npos) return false;
        auto slash = url.find('/');
        if (slash != std::string_view::npos && slash < at) return false;
        return url.substr(0, at).find(':') != std::string_view::npos;
    }
    auto start = scheme + 3;
    auto end = url.find_first_of("/?#", start);
    std::string_view authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    auto at = authority.rfind('@');
    if (at == std::string_view::npos) return false;
    std::string_view userInfo = authority.substr(0, at);
    if (userInfo.find(':') != std::string_view::npos) return true;
    std::string s = lowerASCII(url.substr(0, scheme));
    return s != "ssh" && s != "git+ssh" && s != "ssh+git";
}

// The name of a repository is the last component of its path; one that
// could name another folder is refused.
bool isPlainName(std::string_view name) {
    return name.find('/') == std::string_view::npos && name != "." && name != "..";
}

Check validateSummaryFields(const HandoffSummary& s) {
    if (!isValidCommitSHA(s.headCommit) || (s.baseCommit && !s.baseCommit->empty() && !isValidCommitSHA(*s.baseCommit)))
        return L(Error::invalidCommitSHA());
    if (s.repoName.empty() ||
        text::graphemeCount(s.repoName) > static_cast<std::size_t>(SessionHandoffLimits::maxRepoNameCharacters) ||
        hasControlCharacters(s.repoName) || !isPlainName(s.repoName))
        return L(Error::invalidSummaryField("repoName"));
    if (s.sourceBranch.empty() || s.sourceBranch.size() > static_cast<std::size_t>(SessionHandoffLimits::maxBranchBytes) ||
        hasControlCharacters(s.sourceBranch))
        return L(Error::invalidSummaryField("sourceBranch"));
    if (s.remoteURL &&
        (text::graphemeCount(*s.remoteURL) > static_cast<std::size_t>(SessionHandoffLimits::maxRemoteURLCharacters) ||
         hasControlCharacters(*s.remoteURL) || carriesCredentials(*s.remoteURL)))
        return L(Error::invalidSummaryField("remoteURL"));
    for (std::int64_t count : {s.unpushedCommitCount, s.uncommittedFileCount, s.untrackedFileCount, s.bundleBytes,
                               s.patchBytes, s.untrackedBytes})
        if (count < 0) return L(Error::invalidSummaryField("counts"));
    return {};
}

Check validateBundleMetadata(const HandoffExportResponse& payload, std::int64_t maxBundleBytes) {
    if (payload.version != SessionHandoffLimits::currentVersion) return L(Error::unsupportedVersion(payload.version));
    if (auto r = validateSummaryFields(payload.summary); !r) return r;
    if (!isSafeBundleRef(payload.bundleRef)) return L(Error::invalidBundleRef());
    if (payload.bundleData.empty() && payload.summary.unpushedCommitCount > 0) return L(Error::emptyBundle());
    if (size(payload.bundleData) > maxBundleBytes) return L(Error::bundleTooLarge(size(payload.bundleData), maxBundleBytes));
    return {};
}

std::expected<std::int64_t, Error> validateUntrackedFiles(const std::vector<HandoffUntrackedFile>& files,
                                                          std::int64_t maxFiles, std::int64_t maxFileBytes) {
    if (static_cast<std::int64_t>(files.size()) > maxFiles)
        return L(Error::tooManyUntrackedFiles(static_cast<std::int64_t>(files.size()), maxFiles));
    std::set<std::string> seen;  // canonical forms: NFC and NFD spellings are one path
    std::int64_t total = 0;
    for (const auto& file : files) {
        if (!isSafeRelativePath(file.relativePath)) return L(Error::unsafePath(file.relativePath));
        if (!seen.insert(text::canonicalComposed(file.relativePath)).second)
            return L(Error::duplicateUntrackedPath(file.relativePath));
        if (size(file.content) > maxFileBytes)
            return L(Error::untrackedFileTooLarge(file.relativePath, size(file.content), maxFileBytes));
        if (!file.content.empty() && looksBinary(file.content)) return L(Error::binaryContentNotSupported(file.relativePath));
        total += size(file.content);
    }
    return total;
}

}  // namespace

Check validateExportRequest(const HandoffExportRequest& request) {
    if (request.version != SessionHandoffLimits::currentVersion) return L(Error::unsupportedVersion(request.version));
    bool sessionMissing = !request.sessionId || text::trimmedWhiteSpace(*request.sessionId).empty();
    if (!request.worktreePath) {
        if (sessionMissing) return L(Error::missingExportTarget());
    } else {
        if (sessionMissing && text::trimmedWhiteSpace(*request.worktreePath).empty())
            return L(Error::missingExportTarget());
        if (!request.worktreePath->empty() && !isSafeRepoPath(*request.worktreePath)) return L(Error::invalidRepoPath());
    }
    if (noteTooLong(request.note)) return L(Error::noteTooLong(SessionHandoffLimits::maxNoteCharacters));
    return {};
}

Check validateExportPayload(const HandoffExportResponse& payload, std::int64_t maxBundleBytes, std::int64_t maxPatchBytes,
                            std::int64_t maxUntrackedFiles, std::int64_t maxUntrackedFileBytes) {
    if (auto r = validateBundleMetadata(payload, maxBundleBytes); !r) return r;
    const std::int64_t patchSize = size(payload.uncommittedPatch);
    if (patchSize > maxPatchBytes) return L(Error::patchTooLarge(patchSize, maxPatchBytes));
    if (!payload.uncommittedPatch.empty())
        if (auto r = validateUnifiedPatch(payload.uncommittedPatch); !r) return r;
    auto untracked = validateUntrackedFiles(payload.untrackedFiles, maxUntrackedFiles, maxUntrackedFileBytes);
    if (!untracked) return L(untracked.error());
    if (*untracked + patchSize > maxPatchBytes) return L(Error::patchTooLarge(*untracked + patchSize, maxPatchBytes));
    if (noteTooLong(payload.note)) return L(Error::noteTooLong(SessionHandoffLimits::maxNoteCharacters));
    return {};
}

Check validateImportRequest(const HandoffImportRequest& request, std::int64_t maxBundleBytes, std::int64_t maxPatchBytes) {
    if (request.version != SessionHandoffLimits::currentVersion) return L(Error::unsupportedVersion(request.version));
    if (!isSafeRepoPath(request.targetRepoPath)) return L(Error::invalidRepoPath());
    if (request.branchName && !isSafeHandoffBranch(*request.branchName)) return L(Error::invalidBranchName());
    return validateExportPayload(request.handoff, maxBundleBytes, maxPatchBytes, SessionHandoffLimits::maxUntrackedFiles,
                                 SessionHandoffLimits::maxUntrackedFileBytes);
}

}  // namespace nuvik::SessionHandoffSafety
