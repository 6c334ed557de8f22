// The source side of a handoff against real repositories: what an export
// carries, what it refuses, what it audits, and what it leaves behind.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "Handoff/HandoffFixture.hpp"
#include "nuvik/handoff/SessionHandoffSafety.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::AuditFolder;
using testing::HandoffRepos;
using E = SessionHandoffError;
using V = SessionHandoffValidationError;

std::string trimmedLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The heads a bundle lists, written to a file and read by git.
std::string bundleHeads(HandoffRepos& repos, const Data& bundle) {
    const auto file = repos.root() / "check.bundle";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bundle.bytes.data()),
                                                static_cast<std::streamsize>(bundle.size()));
    return repos.git(".", {"bundle", "list-heads", file.string()});
}

TEST(HandoffExporter, ExportsUnpushedCommitsChangesAndUntrackedFilesAndAuditsThem) {
    HandoffRepos repos;
    repos.commitUnpushed();
    const std::string base = repos.head("source", "origin/main");
    const std::string head = repos.head("source");
    repos.write("source/README.md", "hello\nchanged\n");
    repos.write("source/app.txt", "zero\none\ntwo\nthree\nfour\n");
    repos.git("source", {"add", "app.txt"});
    repos.write("source/notes/todo.md", "- finish\n");
    repos.write("source/b.sh", "#!/bin/sh\necho hi\n");
    ::chmod((repos.root() / "source/b.sh").c_str(), 0755);
    repos.write("source/.git/info/exclude", "ignored.log\n");
    repos.write("source/ignored.log", "noise\n");

    AuditFolder audit;
    auto exporter = repos.exporter({repos.path("source")}, audit.log);
    HandoffExportRequest request;
    request.worktreePath = repos.path("source");
    request.includeUncommitted = true;
    request.includeUntracked = true;
    request.note = "  \x1B[31mPlease\x1B[0m finish the tests.\n ";
    auto exported = repos.exportWith(exporter, request);
    ASSERT_TRUE(exported) << exported.error().message;

    const auto& summary = exported->summary;
    EXPECT_EQ(exported->version, 1);
    EXPECT_EQ(summary.repoName, "source");
    EXPECT_EQ(summary.remoteURL, repos.path("upstream.git"));
    EXPECT_EQ(summary.sourceBranch, "main");
    EXPECT_EQ(summary.headCommit, head);
    EXPECT_EQ(summary.baseCommit, base);
    EXPECT_EQ(summary.unpushedCommitCount, 2);
    EXPECT_EQ(summary.uncommittedFileCount, 2);
    EXPECT_EQ(summary.untrackedFileCount, 2);
    EXPECT_EQ(exported->bundleRef, "refs/heads/main");
    EXPECT_EQ(summary.bundleBytes, static_cast<std::int64_t>(exported->bundleData.size()));
    EXPECT_EQ(summary.patchBytes, static_cast<std::int64_t>(exported->uncommittedPatch.size()));
    EXPECT_EQ(exported->note, "Please finish the tests.");

    EXPECT_EQ(trimmedLine(bundleHeads(repos, exported->bundleData)), head + " refs/heads/main");
    const std::string patch = exported->uncommittedPatch.toString();
    EXPECT_NE(patch.find("diff --git a/README.md b/README.md"), std::string::npos);
    EXPECT_NE(patch.find("+zero"), std::string::npos);

    ASSERT_EQ(exported->untrackedFiles.size(), 2u);
    EXPECT_EQ(exported->untrackedFiles[0].relativePath, "b.sh");
    EXPECT_TRUE(exported->untrackedFiles[0].isExecutable);
    EXPECT_EQ(exported->untrackedFiles[1].relativePath, "notes/todo.md");
    EXPECT_EQ(exported->untrackedFiles[1].content.toString(), "- finish\n");
    EXPECT_FALSE(exported->untrackedFiles[1].isExecutable);
    EXPECT_EQ(summary.untrackedBytes, 18 + 9);

    // Nothing changed in the source, and no bundle folder is left.
    EXPECT_EQ(repos.head("source"), head);
    EXPECT_EQ(repos.git("source", {"status", "--porcelain"}), " M README.md\nM  app.txt\n?? b.sh\n?? notes/\n");
    EXPECT_TRUE(repos.temporaryIsEmpty());

    const auto lines = audit.entries(repos.pool);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].kind, AuditEntry::Kind::handoffExport);
    EXPECT_EQ(lines[0].result, "requested");
    EXPECT_EQ(lines[0].deviceId, "device-1");
    EXPECT_EQ(lines[0].sessionId, "");
    EXPECT_EQ(lines[0].byteCount, 0);
    EXPECT_EQ(lines[0].detail, "worktree-export");
    EXPECT_EQ(lines[1].result, "ok");
    EXPECT_EQ(lines[1].detail, "repo=source branch=main commits=2 dirty=2 untracked=2");
    EXPECT_EQ(lines[1].byteCount, summary.bundleBytes + summary.patchBytes + summary.untrackedBytes);

    // Every git run of the export had the safety flags and a closed environment.
    for (const auto& run : repos.recorder->requests()) {
        EXPECT_FALSE(run.inheritsEnvironment);
        EXPECT_FALSE(run.environment.contains("GIT_INDEX_FILE"));
        ASSERT_GE(run.arguments.size(), 12u);
        EXPECT_EQ(std::vector<std::string>(run.arguments.begin() + 2, run.arguments.begin() + 12),
                  HandoffGit::safetyFlags());
    }
}

TEST(HandoffExporter, RefusesBadRequestsBeforeAuditOrGit) {
    HandoffRepos repos;
    AuditFolder audit;
    auto exporter = repos.exporter({repos.path("source")}, audit.log);
    struct Case {
        std::string name;
        HandoffExportRequest request;
        E error;
    };
    HandoffExportRequest v2;
    v2.version = 2;
    v2.worktreePath = repos.path("source");
    HandoffExportRequest none;
    none.sessionId = "  ";
    none.worktreePath = "\t";
    HandoffExportRequest traversal;
    traversal.worktreePath = repos.path("source") + "/../source";
    HandoffExportRequest longNote;
    longNote.worktreePath = repos.path("source");
    longNote.note = std::string(4001, 'x');
    const std::vector<Case> cases = {
        {"version 2", v2, E::validation(V::unsupportedVersion(2).message())},
        {"no target", none, E::validation(V::missingExportTarget().message())},
        {"traversal", traversal, E::validation(V::invalidRepoPath().message())},
        {"long note", longNote, E::validation(V::noteTooLong(4000).message())},
    };
    for (const auto& c : cases) {
        auto exported = repos.exportWith(exporter, c.request);
        ASSERT_FALSE(exported) << c.name;
        EXPECT_EQ(exported.error(), c.error) << c.name;
    }
    EXPECT_TRUE(audit.entries(repos.pool).empty());
    EXPECT_TRUE(repos.recorder->requests().empty());

    // A note of 4,000 characters is fine.
    longNote.note = std::string(4000, 'x');
    EXPECT_TRUE(repos.exportWith(exporter, longNote));
}

TEST(HandoffExporter, AnUnwritableAuditLogStopsTheExportBeforeGit) {
    HandoffRepos repos;
    AuditFolder broken(true);
    auto exporter = repos.exporter({repos.path("source")}, broken.log);
    auto exported = repos.exportPath(exporter, repos.path("source"));
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error(),
              E::refused("The host could not record this action in its audit log, so it did not run it."));
    EXPECT_TRUE(repos.recorder->requests().empty());

    // Without an audit log the export runs and writes nothing.
    auto unaudited = repos.exporter({repos.path("source")});
    EXPECT_TRUE(repos.exportPath(unaudited, repos.path("source")));
}

TEST(HandoffExporter, AWorktreeAtItsUpstreamCarriesNoCommitsAndOnlyWhatWasAskedFor) {
    HandoffRepos repos;
    repos.write("source/README.md", "dirty\n");
    repos.write("source/new.txt", "new\n");
    AuditFolder audit;
    auto exporter = repos.exporter({repos.path("source")}, audit.log);

    auto exported = repos.exportPath(exporter, repos.path("source"), false, false);
    ASSERT_TRUE(exported) << exported.error().message;
    EXPECT_TRUE(exported->bundleData.empty());
    EXPECT_EQ(exported->summary.unpushedCommitCount, 0);
    EXPECT_EQ(exported->summary.bundleBytes, 0);
    EXPECT_EQ(exported->summary.baseCommit, repos.head("source"));
    EXPECT_TRUE(exported->uncommittedPatch.empty());
    EXPECT_TRUE(exported->untrackedFiles.empty());
    EXPECT_EQ(exported->summary.uncommittedFileCount, 0);
    EXPECT_FALSE(exported->note);
    EXPECT_FALSE(repos.recorder->ran("bundle"));
    EXPECT_FALSE(repos.recorder->ran("ls-files"));
    EXPECT_EQ(audit.entries(repos.pool).back().detail, "repo=source branch=main commits=0 dirty=0 untracked=0");

    // A clean worktree asked for its changes makes no patch run.
    repos.git("source", {"checkout", "-q", "--", "README.md"});
    repos.recorder->clear();
    auto clean = repos.exportPath(exporter, repos.path("source"), true, false);
    ASSERT_TRUE(clean);
    EXPECT_TRUE(clean->uncommittedPatch.empty());
    for (const auto& op : repos.recorder->operations())
        EXPECT_EQ(std::find(op.begin(), op.end(), "--full-index"), op.end());
}

TEST(HandoffExporter, NamesBranchesBasesAndRepositoriesAsGitSeesThem) {
    HandoffRepos repos;
    repos.commitUnpushed();

    // A linked worktree is named after its main repository; a detached HEAD
    // travels as "HEAD".
    repos.git("source", {"worktree", "add", "-q", "--detach", repos.path("elsewhere"), "HEAD~1"});
    auto exporter = repos.exporter({repos.path("source"), repos.path("elsewhere")});
    auto detached = repos.exportPath(exporter, repos.path("elsewhere"));
    ASSERT_TRUE(detached) << detached.error().message;
    const std::string commit = repos.head("elsewhere");
    EXPECT_EQ(detached->summary.repoName, "source");
    EXPECT_EQ(detached->summary.sourceBranch, "detached-" + commit.substr(0, 8));
    EXPECT_EQ(detached->bundleRef, "HEAD");
    EXPECT_EQ(detached->summary.unpushedCommitCount, 1);
    EXPECT_EQ(trimmedLine(bundleHeads(repos, detached->bundleData)), commit + " HEAD");

    // The branch's upstream is the base even when origin/HEAD points elsewhere.
    repos.git("source", {"push", "-q", "origin", "main"});
    repos.git("source", {"remote", "set-head", "origin", "main"});
    repos.git("source", {"checkout", "-q", "-b", "topic"});
    repos.write("source/topic.txt", "1\n");
    repos.git("source", {"add", "topic.txt"});
    repos.git("source", {"commit", "-q", "-m", "t1"});
    repos.git("source", {"push", "-q", "-u", "origin", "topic"});
    const std::string pushed = repos.head("source");
    repos.write("source/topic.txt", "2\n");
    repos.git("source", {"commit", "-q", "-am", "t2"});
    auto topic = repos.exportPath(exporter, repos.path("source"));
    ASSERT_TRUE(topic) << topic.error().message;
    EXPECT_EQ(topic->summary.sourceBranch, "topic");
    EXPECT_EQ(topic->summary.baseCommit, pushed);
    EXPECT_EQ(topic->summary.unpushedCommitCount, 1);

    // Without any remote: no base, the whole history, a long name cut to 128.
    const std::string longName(140, 'r');
    repos.makeRepo(longName);
    repos.write(longName + "/second.txt", "2\n");
    repos.git(longName, {"add", "second.txt"});
    repos.git(longName, {"commit", "-q", "-m", "second"});
    auto lonelyExporter = repos.exporter({repos.path(longName)});
    auto lonely = repos.exportPath(lonelyExporter, repos.path(longName));
    ASSERT_TRUE(lonely) << lonely.error().message;
    EXPECT_EQ(lonely->summary.repoName, std::string(128, 'r'));
    EXPECT_FALSE(lonely->summary.baseCommit);
    EXPECT_FALSE(lonely->summary.remoteURL);
    EXPECT_EQ(lonely->summary.unpushedCommitCount, 2);
    EXPECT_EQ(trimmedLine(bundleHeads(repos, lonely->bundleData)), repos.head(longName) + " refs/heads/main");
}

TEST(HandoffExporter, RefusesWorkThatCannotTravel) {
    struct Case {
        std::string name;
        std::function<void(HandoffRepos&)> prepare;
        E error;
    };
    const std::vector<Case> cases = {
        {"changed symbolic link",
         [](HandoffRepos& r) {
             fs::create_symlink("README.md", r.root() / "source/link");
             r.git("source", {"add", "link"});
             r.git("source", {"commit", "-q", "-m", "link"});
             fs::remove(r.root() / "source/link");
             fs::create_symlink("app.txt", r.root() / "source/link");
         },
         E::refused("Symlink modifications cannot be transferred in a session handoff.")},
        {"link became a file",
         [](HandoffRepos& r) {
             fs::create_symlink("README.md", r.root() / "source/link");
             r.git("source", {"add", "link"});
             r.git("source", {"commit", "-q", "-m", "link"});
             fs::remove(r.root() / "source/link");
             r.write("source/link", "plain\n");
         },
         E::refused("Symlink modifications cannot be transferred in a session handoff.")},
        {"staged new link",
         [](HandoffRepos& r) {
             fs::create_symlink("README.md", r.root() / "source/newlink");
             r.git("source", {"add", "newlink"});
         },
         E::refused("Symlink modifications cannot be transferred in a session handoff.")},
        {"binary change",
         [](HandoffRepos& r) {
             r.write("source/image.bin", std::string("\x89PNG\0\0\x01", 7));
             r.git("source", {"add", "image.bin"});
             r.git("source", {"commit", "-q", "-m", "bin"});
             r.write("source/image.bin", std::string("\x89PNG\0\0\x02", 7));
         },
         E::validation("Binary or non-UTF-8 uncommitted content is not supported in handoff (image.bin).")},
        {"merge conflict",
         [](HandoffRepos& r) {
             r.git("source", {"checkout", "-q", "-b", "other"});
             r.write("source/app.txt", "theirs\n");
             r.git("source", {"commit", "-q", "-am", "theirs"});
             r.git("source", {"checkout", "-q", "main"});
             r.write("source/app.txt", "ours\n");
             r.git("source", {"commit", "-q", "-am", "ours"});
             r.tryGit("source", {"merge", "-q", "other"});
         },
         E::conflict("Resolve merge conflicts in the source worktree before handing off.")},
        {"binary untracked file",
         [](HandoffRepos& r) { r.write("source/blob.dat", std::string("a\0b", 3)); },
         E::validation("Binary or non-UTF-8 uncommitted content is not supported in handoff (blob.dat).")},
        {"untracked name not in UTF-8",
         [](HandoffRepos& r) { r.write("source/caf\xE9.txt", "x\n"); },
         E::validation(V::unsafePath("caf\xEF\xBF\xBD.txt").message())},
        {"untracked link", [](HandoffRepos& r) { fs::create_symlink("/etc/passwd", r.root() / "source/pw"); },
         E::refused("Refused symlink in untracked file: pw.")},
    };
    for (const auto& c : cases) {
        HandoffRepos repos;
        c.prepare(repos);
        AuditFolder audit;
        auto exporter = repos.exporter({repos.path("source")}, audit.log);
        auto exported = repos.exportPath(exporter, repos.path("source"));
        ASSERT_FALSE(exported) << c.name;
        EXPECT_EQ(exported.error(), c.error) << c.name;
        const auto lines = audit.entries(repos.pool);
        ASSERT_EQ(lines.size(), 2u) << c.name;
        EXPECT_EQ(lines[1].result, c.error.auditCode()) << c.name;
        EXPECT_EQ(lines[1].detail, "worktree-export") << c.name;
        EXPECT_TRUE(repos.temporaryIsEmpty()) << c.name;
    }

    // A repository without commits fails at the head, before any bundle.
    HandoffRepos repos;
    fs::create_directories(repos.root() / "empty");
    repos.git("empty", {"init", "-q"});
    auto exporter = repos.exporter({repos.path("empty")});
    auto unborn = repos.exportPath(exporter, repos.path("empty"));
    ASSERT_FALSE(unborn);
    EXPECT_EQ(unborn.error(), E::refused("Source repository has no commits yet (unborn HEAD)."));
    EXPECT_FALSE(repos.recorder->ran("bundle"));
}

TEST(HandoffExporter, FindsTheWorktreeBySessionOrByAllowedPath) {
    HandoffRepos repos;
    fs::create_directories(repos.root() / "source/sub");
    repos.makeRepo("source-other");
    fs::create_directories(repos.root() / "plainroot/inner");
    HandoffExporter::ResolveSessionWorktree sessions =
        [&repos](std::string id) -> asio::awaitable<std::optional<std::string>> {
        if (id == "s1") co_return repos.path("source/sub");
        if (id == "plain") co_return repos.path("plainroot");
        if (id == "elsewhere") co_return repos.path("source-other");
        co_return std::nullopt;
    };
    AuditFolder audit;
    auto exporter = repos.exporter({repos.path("gone-root"), repos.path("source"), repos.path("plainroot")}, audit.log,
                                   {}, sessions);
    const std::string source = fs::canonical(repos.path("source")).string();

    struct Case {
        std::string name;
        std::optional<std::string> session;
        std::optional<std::string> path;
        std::variant<std::string, E> expected;  // the repository name, or the failure
    };
    const std::vector<Case> cases = {
        {"root itself", std::nullopt, repos.path("source"), "source"},
        {"below the root", std::nullopt, repos.path("source/sub"), "source"},
        {"sibling with the root's name as prefix", std::nullopt, repos.path("source-other"),
         E::refused("Worktree path is outside this host's allowed repositories.")},
        {"missing path", std::nullopt, repos.path("source/nothing"),
         E::notFound("Worktree path does not exist on this host.")},
        {"allowed folder that is no worktree", std::nullopt, repos.path("plainroot/inner"),
         E::refused("The selected path is not a git worktree.")},
        {"session wins over path", std::string("s1"), repos.path("source-other"), "source"},
        {"session outside the catalog", std::string("elsewhere"), std::nullopt, "source-other"},
        {"empty session falls through", std::string(""), repos.path("source"), "source"},
        {"unknown session", std::string("gone"), repos.path("source"),
         E::notFound("Session not found or its folder is not a git worktree.")},
        {"session folder not a worktree", std::string("plain"), std::nullopt,
         E::refused("The session's folder is not a valid git worktree.")},
    };
    for (const auto& c : cases) {
        HandoffExportRequest request;
        request.sessionId = c.session;
        request.worktreePath = c.path;
        auto exported = repos.exportWith(exporter, request);
        if (auto* name = std::get_if<std::string>(&c.expected)) {
            ASSERT_TRUE(exported) << c.name << ": " << exported.error().message;
            EXPECT_EQ(exported->summary.repoName, *name) << c.name;
        } else {
            ASSERT_FALSE(exported) << c.name;
            EXPECT_EQ(exported.error(), std::get<E>(c.expected)) << c.name;
        }
    }
    const auto lines = audit.entries(repos.pool);
    auto outcomeOf = [&](const std::string& detail) {
        for (const auto& line : lines)
            if (line.detail == detail && line.result != "requested") return line.result;
        return std::string();
    };
    EXPECT_EQ(outcomeOf("session=gone"), "unknownSession");
    EXPECT_EQ(outcomeOf("session=plain"), "refused");
    // An empty session id is still named in the intent line, and audited under it.
    const auto emptySession = std::find_if(lines.begin(), lines.end(),
                                           [](const AuditEntry& line) { return line.detail == "session="; });
    ASSERT_NE(emptySession, lines.end());
    EXPECT_EQ(emptySession->result, "requested");
    EXPECT_EQ(emptySession->sessionId, "");
    ASSERT_NE(emptySession + 1, lines.end());
    EXPECT_EQ((emptySession + 1)->result, "ok");
}

TEST(HandoffExporter, HoldsThePatchBundleAndFileLimits) {
    HandoffRepos repos;
    repos.commitUnpushed();
    repos.write("source/README.md", "hello\nmore\n");
    auto roomy = repos.exporter({repos.path("source")});
    auto measured = repos.exportPath(roomy, repos.path("source"), true, false);
    ASSERT_TRUE(measured);
    const auto patchSize = static_cast<std::int64_t>(measured->uncommittedPatch.size());
    const auto bundleSize = static_cast<std::int64_t>(measured->bundleData.size());

    HandoffExporter::Limits exact;
    exact.maxPatchBytes = patchSize;
    exact.maxBundleBytes = bundleSize;
    EXPECT_TRUE(repos.exportPath(repos.exporter({repos.path("source")}, nullptr, exact), repos.path("source"), true,
                                 false));

    HandoffExporter::Limits tightPatch;
    tightPatch.maxPatchBytes = patchSize - 1;
    auto overPatch = repos.exportPath(repos.exporter({repos.path("source")}, nullptr, tightPatch), repos.path("source"),
                                      true, false);
    ASSERT_FALSE(overPatch);
    EXPECT_EQ(overPatch.error(), E::payloadTooLarge(V::patchTooLarge(patchSize, patchSize - 1).message()));

    HandoffExporter::Limits tightBundle;
    tightBundle.maxBundleBytes = bundleSize - 1;
    auto overBundle = repos.exportPath(repos.exporter({repos.path("source")}, nullptr, tightBundle),
                                       repos.path("source"));
    ASSERT_FALSE(overBundle);
    EXPECT_EQ(overBundle.error(), E::payloadTooLarge(V::bundleTooLarge(bundleSize, bundleSize - 1).message()));
    EXPECT_TRUE(repos.temporaryIsEmpty());

    // Untracked files share the patch's budget, in sorted order, so the same
    // file is named every time.
    repos.write("source/a.txt", std::string(10, 'a'));
    repos.write("source/b.txt", std::string(10, 'b'));
    repos.write("source/c.txt", std::string(10, 'c'));
    HandoffExporter::Limits budget;
    budget.maxPatchBytes = patchSize + 25;
    auto overBudget = repos.exportPath(repos.exporter({repos.path("source")}, nullptr, budget), repos.path("source"));
    ASSERT_FALSE(overBudget);
    EXPECT_EQ(overBudget.error(), E::payloadTooLarge(V::patchTooLarge(patchSize + 30, patchSize + 25).message()));

    HandoffExporter::Limits fewFiles;
    fewFiles.maxUntrackedFiles = 2;
    auto tooMany = repos.exportPath(repos.exporter({repos.path("source")}, nullptr, fewFiles), repos.path("source"));
    ASSERT_FALSE(tooMany);
    EXPECT_EQ(tooMany.error(), E::payloadTooLarge(V::tooManyUntrackedFiles(3, 2).message()));

    HandoffExporter::Limits smallFiles;
    smallFiles.maxUntrackedFileBytes = 9;
    auto tooLarge = repos.exportPath(repos.exporter({repos.path("source")}, nullptr, smallFiles), repos.path("source"));
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error(), E::payloadTooLarge(V::untrackedFileTooLarge("a.txt", 10, 9).message()));
}

TEST(HandoffExporter, GitFailuresAreNeverReportedAsAnEmptyHandoff) {
    HandoffRepos repos;
    repos.commitUnpushed();
    AuditFolder audit;
    auto exporter = repos.exporter({repos.path("source")}, audit.log);

    // Commits that cannot be counted must not be left behind as "nothing unpushed".
    repos.recorder->refuse = [](const CommandRequest& r) { return testing::refusesSubcommand(r, "rev-list"); };
    auto uncounted = repos.exportPath(exporter, repos.path("source"));
    ASSERT_FALSE(uncounted);
    EXPECT_EQ(uncounted.error(), E::gitFailed("Could not count the commits to hand off."));
    EXPECT_FALSE(repos.recorder->ran("bundle"));

    repos.recorder->refuse = [](const CommandRequest& r) { return testing::refusesSubcommand(r, "--verify"); };
    auto headless = repos.exportPath(exporter, repos.path("source"));
    ASSERT_FALSE(headless);
    EXPECT_EQ(headless.error(), E::gitFailed("Git command timed out or failed to launch."));

    // git refuses to bundle (a bundle path in a folder that is gone).
    repos.recorder->refuse = {};
    repos.write("source/.git/info/exclude", "");
    auto failing = HandoffExporter(repos.recorder, "/usr/bin/git", repos.hostEnvironment(), {}, {},
                                   []() -> asio::awaitable<std::vector<std::string>> { co_return std::vector<std::string>{}; },
                                   audit.log);
    auto bundle = repos.pool.run([&]() -> asio::awaitable<HandoffResult<Data>> {
        auto making = failing.createBundle(repos.path("source"), "refs/heads/no-such-branch", std::nullopt, 1);
        co_return co_await std::move(making);
    });
    ASSERT_FALSE(bundle);
    EXPECT_EQ(bundle.error(), E::gitFailed("Git could not create the handoff bundle."));

    const auto lines = audit.entries(repos.pool);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].result, "adapterFailed");
    EXPECT_EQ(lines[3].result, "adapterFailed");
}

}  // namespace
}  // namespace nuvik::host
