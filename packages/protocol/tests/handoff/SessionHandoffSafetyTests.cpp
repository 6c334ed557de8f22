// Handoff rules: single-value predicates, error messages, the patch check,
// formatting and the whole-body validators, with hostile inputs.
#include <gtest/gtest.h>

#include <functional>

#include "nuvik/handoff/SessionHandoffSafety.hpp"

namespace nuvik {
namespace {

namespace S = SessionHandoffSafety;
using E = SessionHandoffValidationError;

std::string repeat(std::string_view piece, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += piece;
    return s;
}

Data bytes(std::string_view s) { return Data::fromString(s); }

std::optional<E> patchError(std::string_view patch) {
    auto r = S::validateUnifiedPatch(bytes(patch));
    if (r) return std::nullopt;
    return r.error();
}

TEST(SessionHandoffSafety, RelativePathsStayInsideTheWorktree) {
    for (const char* ok : {".gitignore", "src/x.git", "a", "docs/read me.md", "-leading-dash", "a/b/c.txt", "é/ü"})
        EXPECT_TRUE(S::isSafeRelativePath(ok)) << ok;
    for (std::string bad : {"", "a/../b", "..", "../x", "./a", "a/.", "a//b", "a/", "/a", "/etc/passwd", "docs/.GIT/config",
                            ".git", ".Git/hooks/pre-commit", "a\tb", "a\nb", "a\x7f", "a\rb"})
        EXPECT_FALSE(S::isSafeRelativePath(bad)) << bad;
    EXPECT_TRUE(S::isSafeRelativePath(std::string(1024, 'a')));
    EXPECT_FALSE(S::isSafeRelativePath(std::string(1025, 'a')));
    EXPECT_FALSE(S::isSafeRelativePath(repeat("é", 513)));  // 1026 bytes
}

TEST(SessionHandoffSafety, RepoPathsAreAbsoluteWithoutTraversal) {
    for (const char* ok : {"/Users/me/repo", "/", "/a//b/", "/a/.b/c..d"}) EXPECT_TRUE(S::isSafeRepoPath(ok)) << ok;
    for (std::string bad : {"", "repo/dir", "~/repo", "/a/../b", "/a/./b", "/a/..", "/a\n", "/a\x01"})
        EXPECT_FALSE(S::isSafeRepoPath(bad)) << bad;
    EXPECT_TRUE(S::isSafeRepoPath("/" + std::string(1023, 'a')));
    EXPECT_FALSE(S::isSafeRepoPath("/" + std::string(1024, 'a')));
}

TEST(SessionHandoffSafety, CommitIdsAreLowerCaseHex) {
    EXPECT_TRUE(S::isValidCommitSHA(std::string(40, 'a')));
    EXPECT_TRUE(S::isValidCommitSHA(repeat("0123456789abcdef", 4)));
    for (std::string bad : {std::string(40, 'A'), std::string(39, 'a'), std::string(41, 'a'), std::string(), std::string(40, 'g'),
                            std::string(39, 'a') + "-"})
        EXPECT_FALSE(S::isValidCommitSHA(bad)) << bad;
}

TEST(SessionHandoffSafety, BundleRefsAreHeadOrPlainBranches) {
    for (const char* ok : {"HEAD", "refs/heads/feature/x-1", "refs/heads/main", "refs/heads/a.b_c"})
        EXPECT_TRUE(S::isSafeBundleRef(ok)) << ok;
    for (std::string bad : {"refs/tags/v1", "refs/heads/a..b", "refs/heads/a@{1}", "refs/heads/x.lock", "refs/heads/x/",
                            "refs/heads/x.", "refs/heads/\u00e9", "refs/heads/", "refs/heads//x", "head", "main",
                            "refs/heads/a b", "--upload-pack=x", "refs/heads/-x", "refs/heads/a/-b", "refs/heads/.x",
                            "refs/heads/a/.b", "refs/heads/a.lock/b"})
        EXPECT_FALSE(S::isSafeBundleRef(bad)) << bad;
    EXPECT_TRUE(S::isSafeBundleRef("refs/heads/" + std::string(120, 'a')));
    EXPECT_FALSE(S::isSafeBundleRef("refs/heads/" + std::string(121, 'a')));
}

TEST(SessionHandoffSafety, HandoffBranchesLiveUnderThePrefix) {
    for (const char* ok : {"handoff/feature-x", "handoff/a/b.c", "handoff/x-20250102-030405"})
        EXPECT_TRUE(S::isSafeHandoffBranch(ok)) << ok;
    for (std::string bad : {"handoff/", "handoff/-x", "handoff/.x", "handoff/a/.b", "handoff/a b", "handoff/x.lock",
                            "feature/x", "handoff/a..b", "handoff/a//b", "handoff/a/", "handoff/x@{0}", "Handoff/x",
                            "handoff/\u00e9"})
        EXPECT_FALSE(S::isSafeHandoffBranch(bad)) << bad;
    EXPECT_TRUE(S::isSafeHandoffBranch("handoff/" + std::string(112, 'a')));
    EXPECT_FALSE(S::isSafeHandoffBranch("handoff/" + std::string(113, 'a')));
}

TEST(SessionHandoffSafety, LooksBinaryByZeroBytesAndUTF8) {
    std::string zeroEarly(200, 'a');
    zeroEarly[100] = '\0';
    std::string zeroLate(9000, 'a');
    zeroLate[8500] = '\0';
    EXPECT_TRUE(S::looksBinary(bytes(zeroEarly)));
    EXPECT_FALSE(S::looksBinary(bytes(zeroLate)));
    EXPECT_TRUE(S::looksBinary(bytes("caf\xe9")));
    EXPECT_FALSE(S::looksBinary(bytes("")));
    EXPECT_FALSE(S::looksBinary(bytes("caf\u00e9\n")));
}

TEST(SessionHandoffSafety, MessagesAreExact) {
    std::string path100 = repeat("p", 100);
    std::string path80 = repeat("q", 80);
    struct Case {
        E error;
        std::string message;
    } cases[] = {
        {E::unsupportedVersion(2), "Unsupported handoff protocol version (2)."},
        {E::invalidSummaryField("repoName"), "Handoff summary field repoName is invalid or exceeds safety bounds."},
        {E::bundleTooLarge(10485761, 10485760), "Git bundle (10485761 bytes) exceeds the 10485760-byte handoff limit."},
        {E::patchTooLarge(2097153, 2097152), "Uncommitted changes (2097153 bytes) exceed the 2097152-byte handoff limit."},
        {E::tooManyUntrackedFiles(65, 64), "Too many untracked files (65); handoff supports at most 64."},
        {E::untrackedFileTooLarge("a.txt", 262145, 262144), "Untracked file a.txt (262145 bytes) exceeds the 262144-byte limit."},
        {E::unsafePath(path100), "Refused unsafe path in handoff payload: " + repeat("p", 79) + "\u2026."},
        {E::unsafePath(path80), "Refused unsafe path in handoff payload: " + path80 + "."},
        {E::binaryContentNotSupported("unified patch"),
         "Binary or non-UTF-8 uncommitted content is not supported in handoff (unified patch)."},
        {E::noteTooLong(4000), "Handoff note exceeds the 4000-character limit."},
        {E::duplicateUntrackedPath("a.txt"), "Duplicate untracked file path in handoff payload: a.txt."},
        {E::missingExportTarget(), "Specify either a session ID or a worktree path to export."},
        {E::invalidRepoPath(), "Target repository path must be an absolute path without traversal segments."},
        {E::invalidBranchName(), "Handoff branch names must start with handoff/ and contain only safe ref characters."},
        {E::invalidBundleRef(), "Handoff bundle reference is invalid."},
        {E::invalidCommitSHA(), "Handoff commit hash is invalid."},
        {E::emptyBundle(), "Handoff bundle is empty."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(E::unsafePath("a"), E::unsafePath("a"));
    EXPECT_NE(E::unsafePath("a"), E::binaryContentNotSupported("a"));
    EXPECT_NE(E::patchTooLarge(1, 2), E::patchTooLarge(1, 3));
}

const char* goodPatch =
    "diff --git a/run.sh b/run.sh\n"
    "new file mode 100755\n"
    "index 0000000..e69de29\n"
    "--- /dev/null\n"
    "+++ b/run.sh\n"
    "@@ -0,0 +1,2 @@\n"
    "+#!/bin/sh\n"
    "+--- not/a/header\n"
    "diff --git a/dir name/f b/dir name/f\n"
    "old mode 100644\n"
    "new mode 100755\n"
    "index 1111111..2222222 100755\n"
    "--- a/dir name/f\t2025-01-01 00:00:00\n"
    "+++ b/dir name/f\t2025-01-01 00:00:00\n"
    "@@ -1,3 +1,3 @@\n"
    " keep\n"
    "--- ../../etc/passwd content\n"
    "++++ ../../content\n"
    "\n"
    "\\ No newline at end of file\n"
    "diff --git \"a/quoted.txt\" \"b/quoted.txt\"\n"
    "rename from old name.txt\n"
    "rename to quoted.txt\n";

TEST(SessionHandoffPatch, AcceptsPlainPatchesWithRegularModes) {
    EXPECT_EQ(patchError(goodPatch), std::nullopt);
    EXPECT_EQ(patchError(""), std::nullopt);
    EXPECT_EQ(patchError("free text before\nindex abc..def\n"), std::nullopt);
    EXPECT_EQ(patchError("diff --git a/x b/x\nnew file mode 0100644\n"), std::nullopt);
    EXPECT_EQ(patchError("diff --git a/x b/x\nindex 1..2 100644\n"), std::nullopt);
    // No hunk header: the lines after it are headers again, and harmless ones pass.
    EXPECT_EQ(patchError("@@ -1,x +1 @@\n+added\n context\n"), std::nullopt);
}

TEST(SessionHandoffPatch, RefusesUnsafePathsModesAndBinaryContent) {
    struct Case {
        std::string patch;
        E error;
    } cases[] = {
        {"diff --git a/l b/l\nnew file mode 120000\n", E::unsafePath("file mode 120000")},
        {"diff --git a/m b/m\nold mode 100644\nnew mode 160000\n", E::unsafePath("file mode 160000")},
        {"diff --git a/m b/m\nnew mode 100664\n", E::unsafePath("file mode 100664")},
        {"diff --git a/m b/m\nnew mode 100648\n", E::unsafePath("file mode 100648")},
        {"diff --git a/m b/m\nnew mode 100000644\n", E::unsafePath("file mode 100000644")},
        {"diff --git a/m b/m\ndeleted file mode 120000\n", E::unsafePath("file mode 120000")},
        {"index 1111111..2222222 120000\n", E::unsafePath("file mode 120000")},
        {"diff --git a/../x b/../x\n", E::unsafePath("../x")},
        {"diff --git a//etc/passwd b//etc/passwd\n", E::unsafePath("/etc/passwd")},
        {"diff --git a/.git/hooks/pre-commit b/.git/hooks/pre-commit\n", E::unsafePath(".git/hooks/pre-commit")},
        {"--- a/ok\n+++ b/../../.ssh/authorized_keys\n", E::unsafePath("../../.ssh/authorized_keys")},
        {"rename to ../outside\n", E::unsafePath("../outside")},
        {"copy from /abs\n", E::unsafePath("/abs")},
        {"diff --git \"a/x\\n\" \"b/x\"\n", E::unsafePath("\"a/x\\n\" \"b/x\"")},
        {"diff --git \"a/x b/x\n", E::unsafePath("\"a/x b/x")},
        {"diff --git \"a/x\" \"b/x\" \"c\"\n", E::unsafePath("\"a/x\" \"b/x\" \"c\"")},
        {"diff --git onlyone\n", E::unsafePath("onlyone")},
        {"+++ \"b/\\303\\251\"\n", E::unsafePath("\"b/\\303\\251\"")},
        {"rename from \"half\n", E::unsafePath("\"half")},
        {"GIT binary patch\nliteral 0\n", E::binaryContentNotSupported("unified patch")},
        {"Binary files a/x and b/x differ\n", E::binaryContentNotSupported("unified patch")},
        {std::string("diff --git a/x b/x\n+\0\n", 22), E::binaryContentNotSupported("unified patch")},
        {"diff --git a/x b/x\n+caf\xe9\n", E::binaryContentNotSupported("unified patch")},
        // Counted lines used up: the next "+++" is a header again.
        {"@@ -0,0 +1 @@\n+one\n+++ b/../up\n", E::unsafePath("../up")},
        // A diff line always ends the hunk, however many lines were announced.
        {"@@ -1,100 +1,100 @@\n context\ndiff --git a/../x b/x\n", E::unsafePath("../x")},
        // git splits at every line feed: a header ending in CR is judged, not merged.
        {"@@ -0,0 +1 @@\n+ok\r\ndiff --git a/x b/x\r\nnew file mode 120000\r\n", E::unsafePath("x\r")},
        {"@@ -0,0 +1 @@\n+ok\r\nnew file mode 120000\r\n", E::unsafePath("file mode 120000\r")},
    };
    for (const auto& c : cases) {
        auto error = patchError(c.patch);
        ASSERT_TRUE(error) << c.patch;
        EXPECT_EQ(*error, c.error) << c.patch << " -> " << error->message();
    }
}

TEST(SessionHandoffPatch, HeaderPathsOfSingleLines) {
    using V = std::vector<std::string>;
    struct Case {
        const char* line;
        V paths;
    } cases[] = {
        {"diff --git a/dir name/f b/dir name/f", {"dir name/f", "dir name/f"}},
        {"diff --git \"a/x y\" \"b/x y\"", {"x y", "x y"}},
        {"diff --git x y", {"x", "y"}},
        {"diff --git   x   y", {"x", "  y"}},
        {"--- /dev/null", {}},
        {"+++ b/src/a.c\t2025-01-01", {"src/a.c"}},
        {"--- \"a/q\"", {"q"}},
        {"rename from a/keeps-prefix", {"a/keeps-prefix"}},
        {"copy to \"q\"", {"q"}},
        {"index 1..2 100644", {}},
        {"@@ -1 +1 @@", {}},
    };
    for (const auto& c : cases) {
        auto r = S::patchHeaderPaths(c.line);
        ASSERT_TRUE(r) << c.line << ": " << r.error().message();
        EXPECT_EQ(*r, c.paths) << c.line;
    }
}

Date at(const char* text) { return DateCoding::parse(text).value(); }

TEST(SessionHandoffFormatting, BranchNamesAreSluggedAndStamped) {
    auto when = at("2025-01-02T03:04:05Z");
    EXPECT_EQ(S::worktreeBranchName("Feature/Login!!", when, ""), "handoff/feature-login-20250102-030405");
    EXPECT_EQ(S::worktreeBranchName("Feature/Login!!", when, "AB cd 1234 5678"), "handoff/feature-login-20250102-030405-ab-cd-12");
    EXPECT_EQ(S::worktreeBranchName("!!!!", when, ""), "handoff/session-20250102-030405");
    EXPECT_EQ(S::worktreeBranchName("Caf\u00e9 \u00fcber", when, ""), "handoff/caf-ber-20250102-030405");
    auto longName = S::worktreeBranchName(std::string(200, 'x'), when, "");
    EXPECT_EQ(longName.size(), 120u);
    EXPECT_EQ(longName, "handoff/" + std::string(96, 'x') + "-20250102-030405");
    EXPECT_TRUE(S::isSafeHandoffBranch(longName));
    // A cut that ends in "-" is trimmed.
    EXPECT_EQ(S::worktreeBranchName(std::string(95, 'a') + "/b", when, ""), "handoff/" + std::string(95, 'a') + "-20250102-030405");
}

TEST(SessionHandoffFormatting, RemoteURLsLoseCredentialsAndKeysMatchAcrossForms) {
    EXPECT_EQ(S::sanitizedRemoteURL(std::string(" https://user:tok@github.com/Owner/Repo.git\n")),
              "https://github.com/Owner/Repo.git");
    EXPECT_EQ(S::sanitizedRemoteURL(std::string("git@github.com:owner/repo.git")), "git@github.com:owner/repo.git");
    // Not a URL to the strict parser, but its credentials still go.
    EXPECT_EQ(S::sanitizedRemoteURL(std::string("https://user:t k@host/x y")), "https://host/x y");
    EXPECT_EQ(S::sanitizedRemoteURL(std::string("   ")), std::nullopt);
    EXPECT_EQ(S::sanitizedRemoteURL(std::string("https://h/\x01")), std::nullopt);
    EXPECT_EQ(S::sanitizedRemoteURL(std::nullopt), std::nullopt);
    EXPECT_EQ(S::sanitizedRemoteURL("https://h/" + std::string(600, 'a'))->size(), 512u);

    for (const char* url : {"https://User:Secret@GitHub.com/Owner/Repo.git", "ssh://git@github.com/owner/repo.git",
                            "git@github.com:owner/repo.git", "https://github.com/owner/repo/"})
        EXPECT_EQ(S::normalizedRemoteKey(std::string(url)), "github.com/owner/repo") << url;
    EXPECT_EQ(S::normalizedRemoteKey(std::string("")), std::nullopt);
    EXPECT_EQ(S::normalizedRemoteKey(std::string(" \t")), std::nullopt);
    EXPECT_EQ(S::normalizedRemoteKey(std::string("https://x/\x7f")), std::nullopt);
    EXPECT_EQ(S::normalizedRemoteKey(std::string("/srv/git/Repo.git")), "/srv/git/repo");
}

TEST(SessionHandoffFormatting, NotesAreCleanedTrimmedAndCut) {
    EXPECT_EQ(S::sanitizeNote(std::string("\x1b[31mred\x1b[0m and\tplain\nnext\x07")), "red and\tplain\nnext");
    EXPECT_EQ(S::sanitizeNote(std::string("a\r\nb")), "a\nb");
    EXPECT_EQ(S::sanitizeNote(std::string("x\x1b]0;title")), "x]0;title");
    EXPECT_EQ(S::sanitizeNote(std::string("x\x1b[1;2")), "x");
    EXPECT_EQ(S::sanitizeNote(std::string("    ")), std::nullopt);
    EXPECT_EQ(S::sanitizeNote(std::nullopt), std::nullopt);
    EXPECT_EQ(S::sanitizeNote(repeat("\u00e9", 5000)), repeat("\u00e9", 4000));
}

TEST(SessionHandoffFormatting, ReadyPromptNoteLines) {
    HandoffSummary s;
    s.repoName = "";
    s.sourceBranch = "feat\x1b[2Jure";
    s.headCommit = "0123456789abcdef0123456789abcdef01234567";
    s.unpushedCommitCount = 2;
    s.uncommittedFileCount = 1;
    s.untrackedFileCount = 0;
    EXPECT_EQ(S::buildReadyPromptNote(s, "handoff/x", "/w/t", std::nullopt),
              "Continued from cross-host session handoff.\n"
              "Repository: repository\n"
              "Source branch: feature (0123456789ab)\n"
              "Isolated branch: handoff/x\n"
              "Worktree: /w/t\n"
              "Transferred: 2 commit(s), 1 modified file(s), 0 untracked file(s).");
    s.repoName = " shop\n";
    auto withNote = S::buildReadyPromptNote(s, "handoff/x", "/w/t", std::string(" line one\nline two "));
    EXPECT_NE(withNote.find("\nRepository: shop\n"), std::string::npos);
    EXPECT_TRUE(withNote.ends_with("untracked file(s).\n\nHandoff note:\nline one\nline two")) << withNote;
    EXPECT_EQ(S::buildReadyPromptNote(s, "b", "w", std::string("  ")).find("Handoff note"), std::string::npos);
}

HandoffExportResponse payload() {
    HandoffExportResponse p;
    p.summary.repoName = "shop";
    p.summary.sourceBranch = "main";
    p.summary.headCommit = std::string(40, 'a');
    p.bundleRef = "HEAD";
    return p;
}

std::optional<E> payloadError(const HandoffExportResponse& p, std::int64_t maxPatch = SessionHandoffLimits::maxPatchBytes) {
    auto r = S::validateExportPayload(p, SessionHandoffLimits::maxBundleBytes, maxPatch, SessionHandoffLimits::maxUntrackedFiles,
                                      SessionHandoffLimits::maxUntrackedFileBytes);
    if (r) return std::nullopt;
    return r.error();
}

TEST(SessionHandoffValidators, ExportRequestsNeedATargetAndSafePaths) {
    using O = std::optional<std::string>;
    struct Case {
        std::int64_t version;
        O session, worktree, note;
        std::optional<E> error;
    } cases[] = {
        {2, std::nullopt, std::nullopt, std::nullopt, E::unsupportedVersion(2)},
        {1, std::nullopt, std::nullopt, std::nullopt, E::missingExportTarget()},
        {1, O("  "), std::nullopt, std::nullopt, E::missingExportTarget()},
        {1, O("  "), O(" "), std::nullopt, E::missingExportTarget()},
        {1, O("s1"), O(""), std::nullopt, std::nullopt},
        {1, O("s1"), O("repo/dir"), std::nullopt, E::invalidRepoPath()},
        {1, std::nullopt, O("/home/u/../../etc"), std::nullopt, E::invalidRepoPath()},
        {1, std::nullopt, O("/home/u/repo"), std::nullopt, std::nullopt},
        {1, O("s1"), std::nullopt, O(std::string(4000, 'n')), std::nullopt},
        {1, O("s1"), std::nullopt, O(repeat("\u00e9", 4000)), std::nullopt},
        {1, O("s1"), std::nullopt, O(std::string(4001, 'n')), E::noteTooLong(4000)},
    };
    for (const auto& c : cases) {
        HandoffExportRequest r{c.version, c.session, c.worktree, true, true, c.note};
        auto result = S::validateExportRequest(r);
        EXPECT_EQ(result ? std::nullopt : std::optional<E>(result.error()), c.error)
            << c.session.value_or("-") << " " << c.worktree.value_or("-");
    }
}

TEST(SessionHandoffValidators, SummaryFieldsAndBundleMetadata) {
    struct Case {
        const char* name;
        std::function<void(HandoffExportResponse&)> change;
        std::optional<E> error;
    } cases[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"version", [](auto& p) { p.version = 0; }, E::unsupportedVersion(0)},
        {"head sha", [](auto& p) { p.summary.headCommit = std::string(40, 'A'); }, E::invalidCommitSHA()},
        {"base sha", [](auto& p) { p.summary.baseCommit = "abc"; }, E::invalidCommitSHA()},
        {"empty base", [](auto& p) { p.summary.baseCommit = ""; }, std::nullopt},
        {"repo 128", [](auto& p) { p.summary.repoName = std::string(128, 'r'); }, std::nullopt},
        {"repo 129", [](auto& p) { p.summary.repoName = std::string(129, 'r'); }, E::invalidSummaryField("repoName")},
        {"repo blank", [](auto& p) { p.summary.repoName = "  "; }, std::nullopt},
        {"repo empty", [](auto& p) { p.summary.repoName = ""; }, E::invalidSummaryField("repoName")},
        {"repo control", [](auto& p) { p.summary.repoName = "a\nb"; }, E::invalidSummaryField("repoName")},
        {"repo traversal", [](auto& p) { p.summary.repoName = ".."; }, E::invalidSummaryField("repoName")},
        {"repo slash", [](auto& p) { p.summary.repoName = "../x"; }, E::invalidSummaryField("repoName")},
        {"branch 120 bytes", [](auto& p) { p.summary.sourceBranch = repeat("\u20ac", 40); }, std::nullopt},
        {"branch 123 bytes", [](auto& p) { p.summary.sourceBranch = repeat("\u20ac", 41); }, E::invalidSummaryField("sourceBranch")},
        {"branch control", [](auto& p) { p.summary.sourceBranch = "a\tb"; }, E::invalidSummaryField("sourceBranch")},
        {"url ok", [](auto& p) { p.summary.remoteURL = "git@github.com:o/r.git"; }, std::nullopt},
        {"ssh user ok", [](auto& p) { p.summary.remoteURL = "ssh://git@github.com/o/r.git"; }, std::nullopt},
        {"url long", [](auto& p) { p.summary.remoteURL = std::string(513, 'u'); }, E::invalidSummaryField("remoteURL")},
        {"url control", [](auto& p) { p.summary.remoteURL = "https://h/\n"; }, E::invalidSummaryField("remoteURL")},
        {"url token", [](auto& p) { p.summary.remoteURL = "https://x-access-token:T@github.com/o/r"; },
         E::invalidSummaryField("remoteURL")},
        {"url user token", [](auto& p) { p.summary.remoteURL = "https://ghp_T@github.com/o/r"; }, E::invalidSummaryField("remoteURL")},
        {"ssh password", [](auto& p) { p.summary.remoteURL = "ssh://git:pw@github.com/o/r"; }, E::invalidSummaryField("remoteURL")},
        {"short password", [](auto& p) { p.summary.remoteURL = "git:pw@github.com:o/r"; }, E::invalidSummaryField("remoteURL")},
        {"counts", [](auto& p) { p.summary.patchBytes = -1; }, E::invalidSummaryField("counts")},
        {"bundle ref", [](auto& p) { p.bundleRef = "refs/tags/v1"; }, E::invalidBundleRef()},
        {"empty bundle", [](auto& p) { p.summary.unpushedCommitCount = 1; }, E::emptyBundle()},
        {"bundle at limit",
         [](auto& p) { p.bundleData = Data(std::vector<std::uint8_t>(SessionHandoffLimits::maxBundleBytes, 1)); }, std::nullopt},
        {"bundle over",
         [](auto& p) { p.bundleData = Data(std::vector<std::uint8_t>(SessionHandoffLimits::maxBundleBytes + 1, 1)); },
         E::bundleTooLarge(SessionHandoffLimits::maxBundleBytes + 1, SessionHandoffLimits::maxBundleBytes)},
        {"note", [](auto& p) { p.note = std::string(4001, 'n'); }, E::noteTooLong(4000)},
    };
    for (const auto& c : cases) {
        auto p = payload();
        c.change(p);
        EXPECT_EQ(payloadError(p), c.error) << c.name;
    }
}

TEST(SessionHandoffValidators, UntrackedFilesAndTheSharedPatchBudget) {
    auto file = [](std::string path, std::string content) { return HandoffUntrackedFile{std::move(path), bytes(content), false}; };
    struct Case {
        const char* name;
        std::vector<HandoffUntrackedFile> files;
        std::optional<E> error;
    } cases[] = {
        {"ok", {file("a.md", "x"), file("b/c.txt", "")}, std::nullopt},
        {"unsafe", {file("../a", "x")}, E::unsafePath("../a")},
        {"git dir", {file(".git/config", "x")}, E::unsafePath(".git/config")},
        {"duplicate", {file("a", "1"), file("b", "2"), file("a", "3")}, E::duplicateUntrackedPath("a")},
        {"duplicate NFD", {file("\u00e9.md", "1"), file("e\u0301.md", "2")}, E::duplicateUntrackedPath("e\u0301.md")},
        {"too large", {file("big", std::string(262145, 'x'))}, E::untrackedFileTooLarge("big", 262145, 262144)},
        {"binary", {file("bin", std::string("a\0b", 3))}, E::binaryContentNotSupported("bin")},
        {"not utf8", {file("latin", "caf\xe9")}, E::binaryContentNotSupported("latin")},
    };
    for (const auto& c : cases) {
        auto p = payload();
        p.untrackedFiles = c.files;
        EXPECT_EQ(payloadError(p), c.error) << c.name;
    }

    auto many = payload();
    many.untrackedFiles.push_back(file("/unsafe", "x"));
    for (int i = 0; i < 64; ++i) many.untrackedFiles.push_back(file("f" + std::to_string(i), "x"));
    EXPECT_EQ(payloadError(many), E::tooManyUntrackedFiles(65, 64));

    auto shared = payload();
    std::string patch = "diff --git a/x b/x\n";
    patch.resize(SessionHandoffLimits::maxPatchBytes, 'x');
    shared.uncommittedPatch = bytes(patch);
    EXPECT_EQ(payloadError(shared), std::nullopt);
    shared.untrackedFiles = {file("one", "1")};
    auto error = payloadError(shared);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, E::patchTooLarge(2097153, 2097152));
    EXPECT_EQ(error->message(), "Uncommitted changes (2097153 bytes) exceed the 2097152-byte handoff limit.");

    auto hostilePatch = payload();
    hostilePatch.uncommittedPatch = bytes("diff --git a/x b/x\nnew file mode 120000\n");
    EXPECT_EQ(payloadError(hostilePatch), E::unsafePath("file mode 120000"));
    hostilePatch.uncommittedPatch = bytes("0123456789");
    EXPECT_EQ(payloadError(hostilePatch, 9), E::patchTooLarge(10, 9));
}

TEST(SessionHandoffValidators, ImportRequestsCheckTargetBranchThenPayload) {
    auto request = [](std::string target, std::optional<std::string> branch) {
        HandoffImportRequest r;
        r.targetRepoPath = std::move(target);
        r.branchName = std::move(branch);
        r.handoff = payload();
        return r;
    };
    auto check = [](const HandoffImportRequest& r) -> std::optional<E> {
        auto result = S::validateImportRequest(r, SessionHandoffLimits::maxBundleBytes, SessionHandoffLimits::maxPatchBytes);
        if (result) return std::nullopt;
        return result.error();
    };
    EXPECT_EQ(check(request("/home/u/repo", std::nullopt)), std::nullopt);
    EXPECT_EQ(check(request("/home/u/repo", "handoff/x")), std::nullopt);
    EXPECT_EQ(check(request("home/u/repo", "handoff/x")), E::invalidRepoPath());
    EXPECT_EQ(check(request("/home/u/../repo", std::nullopt)), E::invalidRepoPath());
    EXPECT_EQ(check(request("/home/u/repo", "")), E::invalidBranchName());
    EXPECT_EQ(check(request("/home/u/repo", "handoff/-x")), E::invalidBranchName());
    auto wrongVersion = request("relative", "bad");
    wrongVersion.version = 3;
    EXPECT_EQ(check(wrongVersion), E::unsupportedVersion(3));
    auto badPayload = request("/r", std::nullopt);
    badPayload.handoff.untrackedFiles.assign(65, HandoffUntrackedFile{"a", Data(), false});
    EXPECT_EQ(check(badPayload), E::tooManyUntrackedFiles(65, 64));
}

}  // namespace
}  // namespace nuvik
