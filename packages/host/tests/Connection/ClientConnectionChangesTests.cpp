#include <gtest/gtest.h>

#include "Changes/ChangesService.hpp"
#include "Changes/GitFixture.hpp"
#include "ConnectionRig.hpp"
#include "HelloedClient.hpp"
#include "nuvik/repos/PullRequestDetails.hpp"

namespace nuvik::host::testing {
namespace {

constexpr std::size_t frameLimit = 261'120;

class ChangeFramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        git.makeRepo("repo");
        git.git("repo", {"checkout", "-q", "-b", "feature"});
        rig.changes = std::make_shared<const ChangesService>(git.runner, "/usr/bin/git", nullptr,
                                                             ChangesService::RootOverride{}, ChangesService::Now{},
                                                             git.hostEnvironment(), git.temporary());
        rig.pair("dev-1");
        auto session = sourceRow("a");
        session.cwd = (git.root() / "repo").string();
        PullRequestBadge badge;
        badge.number = 12;
        badge.state = PullRequestBadge::State::open;
        badge.title = std::string(500, 't');
        badge.url = "http://plain.example/pull/12";
        InboxRow inbox;
        inbox.pullRequest = badge;
        session.inboxRow = inbox;
        rig.registryRig.add("s", {session, sourceRow("b")});
        rig.registryRig.refreshAll();
    }

    GitFixture git;
    ConnectionRig rig;
};

TEST_F(ChangeFramesTest, ReadsAnswerWithTheirDataFrameThenAWriteResult) {
    HelloedClient client(rig, "dev-1");
    git.write("repo/README.md", "hello\nchanged\n");
    auto replies = client.exchange(clientframe::readChanges{"r1", "s:a"});
    ASSERT_EQ(caseNames(replies), (std::vector<std::string>{"changes", "writeResult"}));
    const auto& changes = std::get<serverframe::changes>(replies[0])._0;
    EXPECT_EQ(changes.sessionId, "s:a");
    EXPECT_EQ(changes.branch, "feature");
    ASSERT_EQ(changes.files.size(), 1u);
    EXPECT_EQ(changes.files[0].path, "README.md");
    EXPECT_EQ(replies[1], writeResult("r1"));

    replies = client.exchange(clientframe::readDiff{"r2", "s:a", "README.md"});
    ASSERT_EQ(caseNames(replies), (std::vector<std::string>{"fileDiff", "writeResult"}));
    EXPECT_EQ(std::get<serverframe::fileDiff>(replies[0])._0.lines.back().text, "changed");

    // Errors come alone, in the writeResult; long request ids are cut to 128 characters.
    const std::string longId(300, 'r');
    const std::vector<ClientFrame> failing = {
        clientframe::readDiff{"r3", "s:missing", "README.md"},
        clientframe::readDiff{"r4", "s:a", "../outside"},
        clientframe::readDiff{"r5", "s:a", "untouched.txt"},
        clientframe::readChanges{longId, "s:nope"},
    };
    replies = client.exchange(failing);
    const std::vector<ServerFrame> expected = {
        writeResult("r3", WireError(WireErrorCode::unknownSession, "No such session")),
        writeResult("r4", WireError(WireErrorCode::refused, "Not a file in this worktree.")),
        writeResult("r5", WireError(WireErrorCode::unknownSession, "This file has no changes any more.")),
        writeResult(longId.substr(0, 128), WireError(WireErrorCode::unknownSession, "No such session")),
    };
    EXPECT_EQ(replies, expected);

    // The branch against main, which it has not left yet.
    replies = client.exchange(clientframe::readBranchDiff{"r6", "s:a"});
    ASSERT_EQ(caseNames(replies), (std::vector<std::string>{"branchDiff", "writeResult"}));
    const auto& branch = std::get<serverframe::branchDiff>(replies[0])._0;
    EXPECT_EQ(branch.baseRef, "main");
    EXPECT_EQ(branch.commits, 0);
    EXPECT_TRUE(branch.files.empty());
}

TEST_F(ChangeFramesTest, ACommitSendsTheFreshChangesBeforeItsResultAndRunsOnce) {
    HelloedClient client(rig, "dev-1");
    git.write("repo/a.txt", "a\n");
    git.write("repo/b.txt", "b\n");
    const auto before = git.head("repo");
    const ClientFrame commit = clientframe::commit{"c1", "s:a", "Add a", {"a.txt"}, false};
    auto replies = client.exchange(commit);
    ASSERT_EQ(caseNames(replies), (std::vector<std::string>{"changes", "writeResult"}));
    EXPECT_EQ(replies[1], writeResult("c1"));
    const auto& fresh = std::get<serverframe::changes>(replies[0])._0;
    ASSERT_EQ(fresh.files.size(), 1u);
    EXPECT_EQ(fresh.files[0].path, "b.txt");
    const auto after = git.head("repo");
    EXPECT_EQ(git.head("repo", "HEAD~1"), before);

    // The same request again is answered with the same result and commits nothing.
    git.write("repo/a.txt", "a again\n");
    replies = client.exchange(commit);
    EXPECT_EQ(replies, (std::vector<ServerFrame>{writeResult("c1")}));
    EXPECT_EQ(git.head("repo"), after);

    // A repeated path in commitFiles is refused before anything happens.
    replies = client.exchange(clientframe::commitFiles{
        "c2", "s:a", "m", {CommitFile{"b.txt", "1"}, CommitFile{"b.txt", "1"}}, false});
    EXPECT_EQ(replies, (std::vector<ServerFrame>{
                           writeResult("c2", WireError(WireErrorCode::refused, "The file list is not valid."))}));
    // A writer refusal reaches the client as it is, without a changes frame.
    replies = client.exchange(clientframe::push{"c3", "s:a", false});
    EXPECT_EQ(replies, (std::vector<ServerFrame>{writeResult(
                           "c3", WireError(WireErrorCode::refused, "This repository has no remote to push to."))}));
    EXPECT_EQ(git.head("repo"), after);

    std::vector<std::string> audited;
    for (const auto& line : rig.auditLines()) audited.push_back(std::string(rawValue(line.kind)) + " " + line.result);
    EXPECT_EQ(audited, (std::vector<std::string>{"commit requested", "commit ok", "commit requested", "commit refused",
                                                 "push requested", "push refused"}));
}

TEST_F(ChangeFramesTest, ThePullRequestDetailsAreTheRowsBadgeSanitised) {
    HelloedClient client(rig, "dev-1");
    auto replies = client.exchange(clientframe::readPullRequest{"p1", "s:a"});
    ASSERT_EQ(caseNames(replies), (std::vector<std::string>{"pullRequestDetails", "writeResult"}));
    const auto& details = std::get<serverframe::pullRequestDetails>(replies[0]);
    EXPECT_EQ(details.sessionId, "s:a");
    ASSERT_TRUE(details.badge);
    EXPECT_EQ(details.badge->number, 12);
    EXPECT_FALSE(details.badge->url);  // not https
    EXPECT_EQ(details.badge, PullRequestDetails::sanitized(*details.badge));
    replies = client.exchange(std::vector<ClientFrame>{clientframe::readPullRequest{"p2", "s:b"},
                                                       clientframe::readPullRequest{"p3", "s:zz"}});
    const std::vector<ServerFrame> expected = {
        serverframe::pullRequestDetails{"p2", "s:b", std::nullopt},
        writeResult("p2"),
        writeResult("p3", WireError(WireErrorCode::unknownSession, "No such session")),
    };
    EXPECT_EQ(replies, expected);
}

TEST(ChangeFrameFitting, AHugeFileDiffIsCutUntilItFits) {
    FileDiff diff;
    diff.sessionId = "s:a";
    diff.path = "big.txt";
    for (int i = 0; i < 100'000; ++i)
        diff.lines.push_back(DiffLine{DiffLine::Kind::added, "line " + std::to_string(i), std::nullopt, i + 1});
    const auto frame = ClientConnection::diffFrame(diff);
    const auto& cut = std::get<serverframe::fileDiff>(frame)._0;
    EXPECT_TRUE(cut.truncated);
    EXPECT_LT(cut.lines.size(), diff.lines.size());
    EXPECT_GT(cut.lines.size(), 1'000u);
    EXPECT_EQ(cut.lines.front(), diff.lines.front());
    EXPECT_LE(ClientConnection::encode(frame)->size(), frameLimit);

    FileDiff small = diff;
    small.lines.resize(10);
    small.binary = true;
    EXPECT_EQ(ClientConnection::diffFrame(small), ServerFrame(serverframe::fileDiff{small}));
}

TEST(ChangeFrameFitting, ABranchDiffLosesLinesOfItsLastFilesFirstThenFiles) {
    BranchDiff diff;
    diff.sessionId = "s:a";
    diff.baseRef = "origin/main";
    const std::string wide(390, 'w');
    for (int f = 0; f < 3; ++f) {
        BranchDiffFile file;
        file.file.path = "f" + std::to_string(f);
        if (f == 2)
            for (int i = 0; i < 1'000; ++i) file.lines.push_back(DiffLine{DiffLine::Kind::added, wide, std::nullopt, i});
        diff.files.push_back(file);
    }
    diff.files[0].lines.push_back(DiffLine{DiffLine::Kind::added, "kept", std::nullopt, 1});
    const auto frame = ClientConnection::branchDiffFrame(diff);
    const auto& cut = std::get<serverframe::branchDiff>(frame)._0;
    EXPECT_TRUE(cut.truncated);
    ASSERT_EQ(cut.files.size(), 3u);
    EXPECT_EQ(cut.files[0].lines.size(), 1u);
    EXPECT_LT(cut.files[2].lines.size(), 1'000u);
    EXPECT_GT(cut.files[2].lines.size(), 100u);
    EXPECT_LE(ClientConnection::encode(frame)->size(), frameLimit);

    // Files without lines that still do not fit are dropped from the end.
    BranchDiff names;
    for (int f = 0; f < 400; ++f) {
        BranchDiffFile file;
        file.file.path = std::string(1'000, 'p') + std::to_string(f);
        names.files.push_back(file);
    }
    const auto named = ClientConnection::branchDiffFrame(names);
    const auto& fewer = std::get<serverframe::branchDiff>(named)._0;
    EXPECT_TRUE(fewer.truncated);
    EXPECT_LT(fewer.files.size(), 400u);
    EXPECT_EQ(fewer.files.front().file.path, names.files.front().file.path);
    EXPECT_LE(ClientConnection::encode(named)->size(), frameLimit);
}

}  // namespace
}  // namespace nuvik::host::testing
