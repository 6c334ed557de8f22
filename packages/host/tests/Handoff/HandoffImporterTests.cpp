// The destination side of a handoff against real repositories: the target
// and branch checks, bringing the commits in, and undoing a worktree whose
// later steps fail.
#include <sys/stat.h>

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

const Date fixedNow = *DateCoding::parse("2026-03-01T09:30:00Z");
const std::string defaultBranch = "handoff/main-20260301-093000";

std::string canonical(const std::string& path) { return fs::canonical(path).string(); }

// The source's work exported: two unpushed commits, a tracked change and
// two untracked files.
HandoffExportResponse exportSource(HandoffRepos& repos) {
    repos.commitUnpushed();
    repos.write("source/README.md", "hello\nchanged\n");
    repos.write("source/notes/todo.md", "- finish\n");
    repos.write("source/run.sh", "#!/bin/sh\n");
    ::chmod((repos.root() / "source/run.sh").c_str(), 0755);
    HandoffExportRequest request;
    request.worktreePath = repos.path("source");
    request.includeUncommitted = true;
    request.includeUntracked = true;
    request.note = "Keep going.";
    auto exported = repos.exportWith(repos.exporter({repos.path("source")}), request);
    EXPECT_TRUE(exported) << exported.error().message;
    repos.recorder->clear();
    return std::move(*exported);
}

HandoffImportRequest importOf(HandoffRepos& repos, HandoffExportResponse handoff, bool noteFile = true) {
    HandoffImportRequest request;
    request.targetRepoPath = repos.path("dest");
    request.handoff = std::move(handoff);
    request.writeHandoffNoteFile = noteFile;
    return request;
}

HandoffImporter fixedImporter(HandoffRepos& repos, std::vector<std::string> roots, std::shared_ptr<AuditLog> audit = nullptr,
                              HandoffImporter::Limits limits = {}) {
    return repos.importer(std::move(roots), std::move(audit), limits, [] { return fixedNow; },
                          [] { return std::string("abc123"); });
}

// Nothing of an import is left in the destination but unreferenced objects.
void expectUntouched(HandoffRepos& repos, const std::string& branch) {
    EXPECT_FALSE(repos.branchExists("dest", branch)) << branch;
    EXPECT_FALSE(fs::exists(canonical(repos.path("dest")) + "-worktrees/" + std::string("handoff-main-20260301-093000")));
    EXPECT_EQ(repos.worktreeList("dest").find("worktree ", 1), std::string::npos) << repos.worktreeList("dest");
    EXPECT_TRUE(repos.temporaryIsEmpty());
}

TEST(HandoffImporter, ImportsCommitsChangesFilesAndNoteIntoANewWorktree) {
    HandoffRepos repos;
    auto handoff = exportSource(repos);
    const std::string head = repos.head("source");
    AuditFolder audit;
    auto importer = fixedImporter(repos, {repos.path("dest")}, audit.log);
    auto request = importOf(repos, handoff);
    auto imported = repos.importWith(importer, request);
    ASSERT_TRUE(imported) << imported.error().message;

    const std::string root = canonical(repos.path("dest"));
    const std::string worktree = root + "-worktrees/handoff-main-20260301-093000";
    EXPECT_EQ(imported->version, 1);
    EXPECT_EQ(imported->repoPath, root);
    EXPECT_EQ(imported->branch, defaultBranch);
    EXPECT_EQ(imported->worktreePath, worktree);
    EXPECT_EQ(imported->headCommit, head);
    EXPECT_EQ(imported->appliedCommitCount, 2);
    EXPECT_TRUE(imported->appliedPatch);
    EXPECT_EQ(imported->appliedUntrackedCount, 2);
    EXPECT_EQ(imported->importedAt, fixedNow);
    EXPECT_EQ(imported->readyPromptNote,
              SessionHandoffSafety::buildReadyPromptNote(handoff.summary, defaultBranch, worktree, handoff.note));
    EXPECT_NE(imported->readyPromptNote.find("Keep going."), std::string::npos);
    ASSERT_EQ(imported->handoffNotePath, worktree + "/HANDOFF.md");
    EXPECT_EQ(testing::readFile(*imported->handoffNotePath), "# Session Handoff\n\n" + imported->readyPromptNote + "\n");

    // The worktree holds the branch at the source's head with its work on top.
    EXPECT_EQ(repos.head("dest", defaultBranch), head);
    EXPECT_EQ(testing::readFile(worktree + "/README.md"), "hello\nchanged\n");
    EXPECT_EQ(testing::readFile(worktree + "/app.txt"), "one\ntwo\nthree\nfour\n");
    EXPECT_EQ(testing::readFile(worktree + "/notes/todo.md"), "- finish\n");
    EXPECT_TRUE((fs::status(worktree + "/run.sh").permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_NE(repos.worktreeList("dest").find("worktree " + worktree), std::string::npos);
    EXPECT_TRUE(repos.temporaryIsEmpty());
    // The destination's own checkout is untouched.
    EXPECT_EQ(repos.git("dest", {"status", "--porcelain"}), "");

    const auto lines = audit.entries(repos.pool);
    ASSERT_EQ(lines.size(), 2u);
    const std::int64_t payload = HandoffImporter::actualPayloadBytes(handoff);
    EXPECT_EQ(payload, static_cast<std::int64_t>(handoff.bundleData.size() + handoff.uncommittedPatch.size()) + 9 + 10);
    EXPECT_EQ(lines[0].kind, AuditEntry::Kind::handoffImport);
    EXPECT_EQ(lines[0].result, "requested");
    EXPECT_EQ(lines[0].deviceId, "device-2");
    EXPECT_EQ(lines[0].sessionId, "");
    EXPECT_EQ(lines[0].byteCount, payload);
    EXPECT_EQ(lines[0].detail, "repo=" + repos.path("dest") + " sourceBranch=main");
    EXPECT_EQ(lines[1].result, "ok");
    EXPECT_EQ(lines[1].byteCount, payload);
    EXPECT_EQ(lines[1].detail, "repo=" + root + " branch=" + defaultBranch + " patch=true untracked=2");

    for (const auto& run : repos.recorder->requests()) {
        EXPECT_FALSE(run.inheritsEnvironment);
        ASSERT_GE(run.arguments.size(), 12u);
        EXPECT_EQ(std::vector<std::string>(run.arguments.begin() + 2, run.arguments.begin() + 12),
                  HandoffGit::safetyFlags());
    }

    // The same handoff again gets the suffixed name and its own folder.
    auto second = repos.importWith(importer, importOf(repos, handoff, false));
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->branch, defaultBranch + "-abc123");
    EXPECT_EQ(second->worktreePath, root + "-worktrees/handoff-main-20260301-093000-abc123");
    EXPECT_FALSE(second->handoffNotePath);
    EXPECT_FALSE(fs::exists(second->worktreePath + "/HANDOFF.md"));
}

TEST(HandoffImporter, RefusesBadRequestsBeforeAuditAndStopsWithoutAnAuditLine) {
    HandoffRepos repos;
    auto handoff = exportSource(repos);
    AuditFolder audit;
    HandoffImporter::Limits small;
    small.maxBundleBytes = static_cast<std::int64_t>(handoff.bundleData.size()) - 1;
    auto tight = fixedImporter(repos, {repos.path("dest")}, audit.log, small);
    auto tooLarge = repos.importWith(tight, importOf(repos, handoff));
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error(), E::payloadTooLarge(V::bundleTooLarge(static_cast<std::int64_t>(handoff.bundleData.size()),
                                                                      small.maxBundleBytes)
                                                       .message()));

    auto importer = fixedImporter(repos, {repos.path("dest")}, audit.log);
    auto v2 = importOf(repos, handoff);
    v2.version = 2;
    auto versioned = repos.importWith(importer, v2);
    ASSERT_FALSE(versioned);
    EXPECT_EQ(versioned.error(), E::validation(V::unsupportedVersion(2).message()));
    auto badBranch = importOf(repos, handoff);
    badBranch.branchName = "feature/x";
    auto refusedBranch = repos.importWith(importer, badBranch);
    ASSERT_FALSE(refusedBranch);
    EXPECT_EQ(refusedBranch.error(), E::validation(V::invalidBranchName().message()));
    EXPECT_TRUE(audit.entries(repos.pool).empty());
    EXPECT_TRUE(repos.recorder->requests().empty());

    AuditFolder broken(true);
    auto unaudited = fixedImporter(repos, {repos.path("dest")}, broken.log);
    auto refused = repos.importWith(unaudited, importOf(repos, handoff));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), E::refused("The host could not record this action in its audit log, so it did not run it."));
    EXPECT_TRUE(repos.recorder->requests().empty());
    expectUntouched(repos, defaultBranch);
}

TEST(HandoffImporter, TargetMustBeTheMainRootOfACatalogedRepositoryWithTheSameRemote) {
    HandoffRepos repos;
    fs::create_directories(repos.root() / "dest/sub");
    fs::create_directories(repos.root() / "plain");
    fs::create_directory_symlink(repos.root() / "dest", repos.root() / "dest-link");
    repos.git("dest", {"worktree", "add", "-q", "-b", "side", repos.path("dest-linked")});
    repos.makeRepo("hosted");
    repos.git("hosted", {"remote", "add", "origin", "https://github.com/Acme/App.git"});
    auto importer = fixedImporter(repos, {repos.path("dest"), repos.path("dest/sub"), repos.path("dest-linked"),
                                          repos.path("plain"), repos.path("hosted"), repos.path("source")});
    const std::string dest = canonical(repos.path("dest"));

    struct Case {
        std::string name;
        std::string path;
        std::optional<std::string> remote;
        std::variant<std::string, E> expected;
    };
    const std::vector<Case> cases = {
        {"main root", repos.path("dest"), std::nullopt, dest},
        {"through a link", repos.path("dest-link"), std::nullopt, dest},
        {"relative", "dest", std::nullopt, E::validation(V::invalidRepoPath().message())},
        {"traversal", repos.path("dest") + "/../dest", std::nullopt, E::validation(V::invalidRepoPath().message())},
        {"missing", repos.path("gone"), std::nullopt,
         E::notFound("Target repository path does not exist on the destination host.")},
        {"not cataloged", repos.path("upstream.git"), std::nullopt,
         E::refused("Target repository is not in the destination host's allowed catalog.")},
        {"cataloged subfolder", repos.path("dest/sub"), std::nullopt,
         E::refused("Target path must be the main repository root.")},
        {"linked worktree", repos.path("dest-linked"), std::nullopt,
         E::refused("Target path must be the main repository root.")},
        {"plain folder", repos.path("plain"), std::nullopt, E::refused("Target path is not a valid git repository.")},
        {"same remote in another form", repos.path("hosted"), std::string("git@github.com:acme/app.git"),
         canonical(repos.path("hosted"))},
        {"other remote", repos.path("hosted"), std::string("https://github.com/acme/other"),
         E::refused("Destination repository remote does not match the source repository.")},
        {"no remote to compare", repos.path("source"), std::nullopt, canonical(repos.path("source"))},
    };
    for (const auto& c : cases) {
        auto checked = repos.pool.run([&]() -> asio::awaitable<HandoffResult<std::string>> {
            auto checking = importer.validateTargetRepository(c.path, c.remote);
            co_return co_await std::move(checking);
        });
        if (auto* root = std::get_if<std::string>(&c.expected)) {
            ASSERT_TRUE(checked) << c.name << ": " << checked.error().message;
            EXPECT_EQ(*checked, *root) << c.name;
        } else {
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error(), std::get<E>(c.expected)) << c.name;
        }
    }

    // A destination without an origin takes any remote.
    repos.makeRepo("lonely");
    auto lonelyImporter = fixedImporter(repos, {repos.path("lonely")});
    auto lonely = repos.pool.run([&]() -> asio::awaitable<HandoffResult<std::string>> {
        auto checking = lonelyImporter.validateTargetRepository(repos.path("lonely"), "https://example.com/x/y.git");
        co_return co_await std::move(checking);
    });
    EXPECT_TRUE(lonely);
}

TEST(HandoffImporter, ChoosesNewBranchesAndFolders) {
    HandoffRepos repos;
    auto importer = fixedImporter(repos, {repos.path("dest")});
    const std::string dest = repos.path("dest");
    auto choose = [&](const HandoffImporter& with, std::optional<std::string> requested) {
        return repos.pool.run([&]() -> asio::awaitable<HandoffResult<std::string>> {
            auto choosing = with.chooseNewBranch(requested, "Feature/Login", dest);
            co_return co_await std::move(choosing);
        });
    };

    // A free default name: one lookup, one name check, no suffix.
    auto free = choose(importer, std::nullopt);
    ASSERT_TRUE(free);
    EXPECT_EQ(*free, "handoff/feature-login-20260301-093000");
    const auto ops = repos.recorder->operations();
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0], (std::vector<std::string>{"--no-optional-locks", "show-ref", "--verify", "--quiet",
                                                "refs/heads/handoff/feature-login-20260301-093000"}));
    EXPECT_EQ(ops[1], (std::vector<std::string>{"--no-optional-locks", "check-ref-format", "--branch",
                                                "handoff/feature-login-20260301-093000"}));

    repos.git("dest", {"branch", "handoff/feature-login-20260301-093000"});
    auto suffixed = choose(importer, std::nullopt);
    ASSERT_TRUE(suffixed);
    EXPECT_EQ(*suffixed, "handoff/feature-login-20260301-093000-abc123");
    repos.git("dest", {"branch", "handoff/feature-login-20260301-093000-abc123"});
    auto taken = choose(importer, std::nullopt);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(),
              E::conflict("Branch handoff/feature-login-20260301-093000-abc123 already exists on the destination host."));

    repos.git("dest", {"branch", "handoff/wanted"});
    auto requestedTaken = choose(importer, std::string("handoff/wanted"));
    ASSERT_FALSE(requestedTaken);
    EXPECT_EQ(requestedTaken.error(), E::conflict("Branch handoff/wanted already exists on the destination host."));
    auto requested = choose(importer, std::string("handoff/other"));
    ASSERT_TRUE(requested);
    EXPECT_EQ(*requested, "handoff/other");
    auto unsafe = choose(importer, std::string("main"));
    ASSERT_FALSE(unsafe);
    EXPECT_EQ(unsafe.error(), E::validation(V::invalidBranchName().message()));

    // Without a git that starts, a requested name fails at its name check,
    // and a lookup counts the branch as existing.
    auto broken = HandoffImporter(repos.recorder, "/nonexistent/git", repos.hostEnvironment(), {}, {}, nullptr,
                                  [] { return fixedNow; });
    auto launch = choose(broken, std::string("handoff/other"));
    ASSERT_FALSE(launch);
    EXPECT_EQ(launch.error(), E::gitFailed("Git command timed out or failed to launch."));
    EXPECT_TRUE(repos.pool.run([&]() -> asio::awaitable<bool> {
        auto looking = broken.branchExists("handoff/nothing", dest);
        co_return co_await std::move(looking);
    }));

    // Folders: beside the repository, one per branch, never reused.
    auto path = importer.chooseNewWorktreePath("/work/app", "handoff/feature/x");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, "/work/app-worktrees/handoff-feature-x");
    fs::create_directories(dest + "-worktrees/handoff-feature-x");
    auto existing = importer.chooseNewWorktreePath(dest, "handoff/feature/x");
    ASSERT_FALSE(existing);
    EXPECT_EQ(existing.error(), E::conflict("Destination worktree folder already exists for branch handoff/feature/x."));
}

TEST(HandoffImporter, WithoutABundleTheHeadMustAlreadyBeThere) {
    HandoffRepos repos;
    repos.write("source/README.md", "hello\nagain\n");
    HandoffExportRequest request;
    request.worktreePath = repos.path("source");
    request.includeUncommitted = true;
    auto exported = repos.exportWith(repos.exporter({repos.path("source")}), request);
    ASSERT_TRUE(exported);
    ASSERT_TRUE(exported->bundleData.empty());
    repos.recorder->clear();

    auto importer = fixedImporter(repos, {repos.path("dest")});
    auto imported = repos.importWith(importer, importOf(repos, *exported, false));
    ASSERT_TRUE(imported) << imported.error().message;
    EXPECT_EQ(imported->headCommit, repos.head("source"));
    EXPECT_EQ(imported->appliedCommitCount, 0);
    EXPECT_EQ(testing::readFile(imported->worktreePath + "/README.md"), "hello\nagain\n");
    EXPECT_FALSE(repos.recorder->ran("bundle"));

    // A head the destination lacks is named by its first 12 digits.
    repos.commitUnpushed();
    auto ahead = repos.exportWith(repos.exporter({repos.path("source")}), request);
    ASSERT_TRUE(ahead);
    ahead->bundleData = Data();
    ahead->summary.bundleBytes = 0;
    ahead->summary.unpushedCommitCount = 0;
    auto missing = repos.importWith(importer, importOf(repos, *ahead, false));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), E::validation("Destination repository does not have base commit " +
                                             ahead->summary.headCommit.substr(0, 12) +
                                             " (fetch latest remote commits and retry)."));
    EXPECT_TRUE(repos.temporaryIsEmpty());
}

TEST(HandoffImporter, BundlesMustNameTheHeadAndFitTheDestination) {
    HandoffRepos repos;
    auto handoff = exportSource(repos);
    const std::string head = handoff.summary.headCommit;

    auto otherRef = handoff;
    otherRef.bundleRef = "refs/heads/other";
    auto importer = fixedImporter(repos, {repos.path("dest"), repos.path("unrelated")});
    auto mismatched = repos.importWith(importer, importOf(repos, otherRef));
    ASSERT_FALSE(mismatched);
    EXPECT_EQ(mismatched.error(), E::validation("Handoff bundle reference does not match expected commit."));
    EXPECT_NE(repos.tryGit("dest", {"cat-file", "-e", head}).status, 0);
    expectUntouched(repos, defaultBranch);

    // A repository without the bundle's base takes nothing from it.
    repos.makeRepo("unrelated");
    auto lacking = importOf(repos, handoff);
    lacking.targetRepoPath = repos.path("unrelated");
    auto unverified = repos.importWith(importer, lacking);
    ASSERT_FALSE(unverified);
    EXPECT_EQ(unverified.error(),
              E::validation("Git bundle verification failed on destination repository (fetch latest remote commits and retry)."));
    EXPECT_NE(repos.tryGit("unrelated", {"cat-file", "-e", head}).status, 0);
    EXPECT_TRUE(repos.temporaryIsEmpty());

    auto corrupt = handoff;
    corrupt.bundleData = Data::fromString("# v2 git bundle\nnot really\n");
    corrupt.summary.bundleBytes = static_cast<std::int64_t>(corrupt.bundleData.size());
    auto invalid = repos.importWith(importer, importOf(repos, corrupt));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), E::validation("Invalid or corrupted git handoff bundle."));
    expectUntouched(repos, defaultBranch);
}

TEST(HandoffImporter, LateFailuresRollTheWorktreeBack) {
    HandoffRepos repos;
    auto handoff = exportSource(repos);
    AuditFolder audit;
    auto importer = fixedImporter(repos, {repos.path("dest")}, audit.log);

    // A patch that does not fit: checked, never applied.
    auto stale = handoff;
    std::string patch = stale.uncommittedPatch.toString();
    const auto at = patch.find("\n hello\n");
    ASSERT_NE(at, std::string::npos);
    patch.replace(at, 8, "\n HELLO\n");
    stale.uncommittedPatch = Data::fromString(patch);
    auto unapplied = repos.importWith(importer, importOf(repos, stale));
    ASSERT_FALSE(unapplied);
    EXPECT_EQ(unapplied.error(),
              E::conflict("Uncommitted patch could not be applied cleanly; destination worktree was rolled back."));
    for (const auto& op : repos.recorder->operations()) {
        if (std::find(op.begin(), op.end(), "apply") != op.end()) {
            EXPECT_NE(std::find(op.begin(), op.end(), "--check"), op.end());
        }
    }
    expectUntouched(repos, defaultBranch);
    EXPECT_EQ(audit.entries(repos.pool).back().result, "conflict");

    // An untracked file where the commit already has one.
    auto clash = handoff;
    clash.untrackedFiles.push_back({"app.txt", Data::fromString("mine\n"), false});
    clash.summary.untrackedFileCount += 1;
    clash.summary.untrackedBytes += 5;
    auto clashed = repos.importWith(importer, importOf(repos, clash));
    ASSERT_FALSE(clashed);
    EXPECT_EQ(clashed.error(), E::conflict("Destination file already exists: app.txt."));
    expectUntouched(repos, defaultBranch);

    // A worktree git cannot create leaves no branch behind.
    fs::remove_all(canonical(repos.path("dest")) + "-worktrees");
    std::ofstream(canonical(repos.path("dest")) + "-worktrees") << "in the way\n";
    auto blocked = repos.importWith(importer, importOf(repos, handoff));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), E::gitFailed("Git could not create the isolated handoff worktree."));
    EXPECT_FALSE(repos.branchExists("dest", defaultBranch));
    EXPECT_EQ(audit.entries(repos.pool).back().result, "adapterFailed");
}

TEST(HandoffImporter, ACarriedHandoffNoteWinsOverTheNoteFile) {
    HandoffRepos repos;
    auto handoff = exportSource(repos);
    handoff.untrackedFiles.push_back({"HANDOFF.md", Data::fromString("mine\n"), false});
    handoff.summary.untrackedFileCount += 1;
    handoff.summary.untrackedBytes += 5;
    auto importer = fixedImporter(repos, {repos.path("dest")});
    auto imported = repos.importWith(importer, importOf(repos, handoff, true));
    ASSERT_TRUE(imported) << imported.error().message;
    EXPECT_FALSE(imported->handoffNotePath);
    EXPECT_EQ(imported->appliedUntrackedCount, 3);
    EXPECT_EQ(testing::readFile(imported->worktreePath + "/HANDOFF.md"), "mine\n");
}

TEST(HandoffImporter, RollbackRemovesWhatIsLeftAndReadsHeadsExactly) {
    HandoffRepos repos;
    const std::string head = repos.head("dest");
    const std::string worktree = repos.path("dest-wt");
    repos.git("dest", {"worktree", "add", "-q", "-b", "handoff/gone", worktree});
    fs::remove_all(worktree);
    auto importer = fixedImporter(repos, {repos.path("dest")});
    repos.pool.run([&]() -> asio::awaitable<void> {
        auto rolling = importer.rollbackWorktree(repos.path("dest"), worktree, "handoff/gone");
        co_await std::move(rolling);
    });
    EXPECT_FALSE(repos.branchExists("dest", "handoff/gone"));
    EXPECT_EQ(repos.worktreeList("dest").find(worktree), std::string::npos);

    struct Case {
        std::string output;
        bool matches;
    };
    const std::vector<Case> cases = {
        {head + " refs/heads/main\n", true},
        {"  " + head + " refs/heads/main", true},
        {"x refs/heads/x\n" + head + " refs/heads/main\n", true},
        {head + "  refs/heads/main\n", false},
        {head + " refs/heads/main \n", false},
        {head + " refs/heads/other\n", false},
        {head.substr(0, 12) + " refs/heads/main\n", false},
        {head + "\n", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HandoffImporter::listsHead(c.output, head, "refs/heads/main"), c.matches) << c.output;

    // An empty patch starts no git at all.
    repos.recorder->clear();
    auto applied = repos.pool.run([&]() -> asio::awaitable<HandoffResult<bool>> {
        auto applying = importer.applyUncommittedPatch(Data(), repos.path("dest"));
        co_return co_await std::move(applying);
    });
    ASSERT_TRUE(applied);
    EXPECT_FALSE(*applied);
    EXPECT_TRUE(repos.recorder->requests().empty());
}

}  // namespace
}  // namespace nuvik::host
