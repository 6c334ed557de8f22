#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Attachments/FileAccessPolicy.hpp"
#include "Attachments/TestImages.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

namespace fs = std::filesystem;
using Denial = FileAccessPolicy::Denial;
using testing::writeTextFile;

std::string nameOf(const std::expected<FileAccessPolicy::Location, Denial>& result) {
    return result ? "located " + result->path : "denied " + std::string(toString(result.error()));
}

const FileAccessPolicy::Mentioned nothingMentioned = [](const std::string&) { return false; };

// A home folder, a worktree with assorted files and links, a temporary root
// and files outside every root, all in one private folder.
class FileAccessPolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = fs::canonical(dir.path()).string();
        home = base + "/home";
        repo = base + "/repo";
        scratch = base + "/scratch";
        for (const auto& folder : {home, repo + "/src", repo + "/sub/deeper", repo + "/.vscode",
                                   repo + "/.github/workflows", scratch})
            fs::create_directories(folder);
        writeTextFile(repo + "/src/app.ts", "export {}\n");
        writeTextFile(repo + "/notes.txt", "twelve bytes");
        writeTextFile(repo + "/sub/deeper/leaf.txt", "leaf");
        writeTextFile(repo + "/id_ed25519", "key");
        writeTextFile(repo + "/.vscode/settings.json", "{}");
        writeTextFile(repo + "/.github/workflows/ci.yml", "on: push");
        writeTextFile(scratch + "/scratch.txt", "scratch");
        writeTextFile(base + "/outside.txt", "outside");
        fs::create_symlink("notes.txt", repo + "/sibling");
        fs::create_symlink("/etc/hosts", repo + "/hosts");
        fs::create_symlink("id_ed25519", repo + "/innocent");
        fs::create_symlink("sub", repo + "/sub-link");
        fs::create_symlink("../outside.txt", repo + "/escape");
        fs::create_symlink(repo, base + "/repo-link");
    }

    FileAccessPolicy policy() const { return FileAccessPolicy(home, {scratch}); }

    std::expected<FileAccessPolicy::Location, Denial> locate(const std::string& path,
                                                            const FileAccessPolicy::Mentioned& mentioned = nothingMentioned) const {
        return policy().locate(path, repo, std::nullopt, mentioned);
    }

    testing::TemporaryDirectory dir;
    std::string base, home, repo, scratch;
};

TEST(FileAccessPolicyPaths, NormalisesLexically) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/w/repo/a/./b/../c.txt", "/w/repo/a/c.txt"}, {"a/b", "/a/b"}, {"", "/"}, {"/", "/"},
        {"//x///y/", "/x/y"}, {"/../../x", "/x"}, {"/a/..", "/"}, {"~/x", "/~/x"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(FileAccessPolicy::normalized(path), expected) << path;
}

TEST(FileAccessPolicyPaths, ExpandsAgainstHomeAndBase) {
    const FileAccessPolicy policy("/Users/ann", {});
    const std::optional<std::string> base = "/w/repo";
    const std::string long1025 = "/" + std::string(1024, 'a');
    const std::string long1024 = "/" + std::string(1023, 'a');
    struct Case {
        std::string path;
        std::optional<std::string> base;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"~/notes.txt", base, "/Users/ann/notes.txt"},
        {"~", base, std::nullopt},
        {"~bob/notes.txt", base, std::nullopt},
        {"src/app.ts", base, "/w/repo/src/app.ts"},
        {"src/app.ts", std::nullopt, std::nullopt},
        {"../up.txt", base, "/w/up.txt"},
        {"/w/repo/a/./b/../c.txt", std::nullopt, "/w/repo/a/c.txt"},
        {"", base, std::nullopt},
        {long1025, base, std::nullopt},
        {long1024, base, long1024},
        {"/w/a\tb", base, std::nullopt},
        {"/w/a\x7f", base, std::nullopt},
        {"/w/a\nb", base, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(policy.expanded(c.path, c.base), c.expected) << c.path;
}

TEST(FileAccessPolicyPaths, NameRulesRefuseKeysCredentialsAndSettings) {
    const std::vector<std::pair<std::string, std::optional<Denial>>> cases{
        {"/", Denial::invalidPath},
        {"/w/repo/.env", Denial::sensitive},
        {"/w/repo/.env.local/x.txt", Denial::sensitive},
        {"/w/repo/id_rsa.pub", Denial::sensitive},
        {"/w/repo/server.PEM", Denial::sensitive},
        {"/w/repo/my-secrets.txt", Denial::sensitive},
        {"/w/repo/.git/config", Denial::sensitive},
        {"/w/repo/Keychains/x", Denial::sensitive},
        {"/w/repo/authorized_keys2", Denial::sensitive},
        {"/w/repo/known_hosts.old", Denial::sensitive},
        {"/w/repo/AWS_CREDENTIALS", Denial::sensitive},
        {"/w/repo/login.keychain-db", Denial::sensitive},
        {"/w/repo/vault.kdbx", Denial::sensitive},
        {"/home/u/.ssh/config.txt", Denial::sensitive},
        {"/w/repo/.gitignore", Denial::sensitive},
        {"/w/repo/.vscode/settings.json", Denial::sensitive},
        {"/w/repo/.config/app/config.json", Denial::sensitive},
        {"/w/repo/.github/workflows/ci.yml", Denial::outsideRoots},
        {"/w/repo/src/app.ts", std::nullopt},
        {"/w/repo/keys.txt", std::nullopt},
        {"/w/repo/pem", std::nullopt},
        {"/w/repo/Makefile", std::nullopt},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(FileAccessPolicy::checkName(path), expected) << path;

    // Hidden folders that belong to the root's own path do not count; those
    // below it still do, and the key rules hold everywhere.
    EXPECT_EQ(FileAccessPolicy::checkName("/home/u/.local/share/Nuvik/a/x.png", "/home/u/.local/share/Nuvik/a"),
              std::nullopt);
    EXPECT_EQ(FileAccessPolicy::checkName("/r/.claude/worktrees/w/.cache/x.txt", "/r/.claude/worktrees/w"),
              Denial::outsideRoots);
    EXPECT_EQ(FileAccessPolicy::checkName("/r/.ssh/keys/x.txt", "/r/.ssh/keys"), Denial::sensitive);
}

TEST_F(FileAccessPolicyTest, LocatesRegularFilesInsideTheWorktree) {
    const auto relative = locate("src/app.ts");
    ASSERT_TRUE(relative) << nameOf(relative);
    EXPECT_EQ(relative->path, repo + "/src/app.ts");
    EXPECT_FALSE(relative->temporary);
    EXPECT_EQ(relative->size, 10);

    const auto dotted = locate(repo + "/sub/./deeper/../deeper/leaf.txt");
    ASSERT_TRUE(dotted);
    EXPECT_EQ(dotted->path, repo + "/sub/deeper/leaf.txt");

    // Without a worktree a relative path means nothing.
    EXPECT_EQ(policy().locate("src/app.ts", std::nullopt, std::nullopt, nothingMentioned).error(), Denial::invalidPath);
}

TEST_F(FileAccessPolicyTest, AnswersEachRefusalWithItsDenial) {
    ::mkfifo((repo + "/pipe").c_str(), 0600);
    const std::vector<std::pair<std::string, Denial>> cases{
        {repo, Denial::outsideRoots},
        {repo + "/sub", Denial::notAFile},
        {repo + "/notes.txt/x", Denial::notFound},
        {repo + "/missing.txt", Denial::notFound},
        {repo + "/missing/x.txt", Denial::notFound},
        {repo + "/pipe", Denial::notAFile},
        {base + "/outside.txt", Denial::outsideRoots},
        {repo + "/hosts", Denial::outsideRoots},
        {repo + "/escape", Denial::outsideRoots},
        {repo + "/innocent", Denial::sensitive},
        {repo + "/.vscode/settings.json", Denial::sensitive},
        {repo + "/.github/workflows/ci.yml", Denial::outsideRoots},
        {"/", Denial::invalidPath},
        {"~", Denial::invalidPath},
        {repo + "/a\tb", Denial::invalidPath},
    };
    for (const auto& [path, denial] : cases) {
        const auto result = locate(path);
        ASSERT_FALSE(result) << path << ": " << nameOf(result);
        EXPECT_EQ(result.error(), denial) << path << ": " << nameOf(result);
    }
}

TEST_F(FileAccessPolicyTest, FollowsLinksByHandOnlyWithinTheRoots) {
    const auto sibling = locate(repo + "/sibling");
    ASSERT_TRUE(sibling) << nameOf(sibling);
    EXPECT_EQ(sibling->path, repo + "/notes.txt");
    EXPECT_EQ(sibling->size, 12);

    // A linked folder on the way.
    const auto throughFolder = locate(repo + "/sub-link/deeper/leaf.txt");
    ASSERT_TRUE(throughFolder) << nameOf(throughFolder);
    EXPECT_EQ(throughFolder->path, repo + "/sub/deeper/leaf.txt");

    // A link from the worktree into another admitted root.
    const auto intoAttachments =
        policy().locate(repo + "/to-scratch", repo, scratch, nothingMentioned);
    EXPECT_EQ(intoAttachments.error(), Denial::notFound);
    fs::create_symlink(scratch + "/scratch.txt", repo + "/to-scratch");
    const auto followed = policy().locate(repo + "/to-scratch", repo, scratch, nothingMentioned);
    ASSERT_TRUE(followed) << nameOf(followed);
    EXPECT_EQ(followed->path, scratch + "/scratch.txt");
    EXPECT_FALSE(followed->temporary);
}

TEST_F(FileAccessPolicyTest, FollowsAtMostThirtyTwoLinks) {
    // chain-0 -> chain-1 -> ... -> chain-n -> notes.txt: n + 1 links.
    const auto chain = [&](const std::string& prefix, int links) {
        fs::create_symlink("notes.txt", repo + "/" + prefix + std::to_string(links - 1));
        for (int i = links - 2; i >= 0; --i)
            fs::create_symlink(prefix + std::to_string(i + 1), repo + "/" + prefix + std::to_string(i));
        return repo + "/" + prefix + "0";
    };
    const auto followed = locate(chain("ok-", 32));
    ASSERT_TRUE(followed) << nameOf(followed);
    EXPECT_EQ(followed->path, repo + "/notes.txt");
    EXPECT_EQ(locate(chain("long-", 33)).error(), Denial::outsideRoots);

    // A loop spends the budget too.
    fs::create_symlink("loop-b", repo + "/loop-a");
    fs::create_symlink("loop-a", repo + "/loop-b");
    EXPECT_EQ(locate(repo + "/loop-a").error(), Denial::outsideRoots);
}

TEST_F(FileAccessPolicyTest, TemporaryRootsNeedAMentionAndAnOwnedFile) {
    const std::string file = scratch + "/scratch.txt";
    EXPECT_EQ(locate(file).error(), Denial::outsideRoots);

    std::vector<std::string> asked;
    const auto mentionedAsSent = locate(file, [&](const std::string& path) {
        asked.push_back(path);
        return path == file;
    });
    ASSERT_TRUE(mentionedAsSent) << nameOf(mentionedAsSent);
    EXPECT_TRUE(mentionedAsSent->temporary);
    EXPECT_EQ(mentionedAsSent->path, file);
    EXPECT_EQ(asked, std::vector<std::string>{file});

    // Named through a linked folder: the request, its expanded form and the
    // canonical form are each asked about, in that order.
    const std::string linked = base + "/scratch-link";
    fs::create_symlink(scratch, linked);
    const FileAccessPolicy viaLink(home, {linked});
    asked.clear();
    const auto canonicalMention = viaLink.locate(linked + "/./scratch.txt", repo, std::nullopt, [&](const std::string& path) {
        asked.push_back(path);
        return path == file;
    });
    ASSERT_TRUE(canonicalMention) << nameOf(canonicalMention);
    EXPECT_EQ(canonicalMention->path, file);
    EXPECT_EQ(asked, (std::vector<std::string>{linked + "/./scratch.txt", linked + "/scratch.txt", file}));

    // The owner check, as the walk's last step applies it.
    FileAccessPolicy::Root temporary{scratch, scratch, true};
    FileAccessPolicy::Root ordinary{repo, repo, false};
    struct stat status {};
    status.st_mode = S_IFREG | 0644;
    status.st_size = 5;
    status.st_uid = ::geteuid() + 1;
    EXPECT_EQ(temporary.regularFile(file, status).error(), Denial::outsideRoots);
    EXPECT_TRUE(ordinary.regularFile(repo + "/x", status));
    status.st_uid = ::geteuid();
    EXPECT_EQ(temporary.regularFile(file, status)->size, 5);
    status.st_mode = S_IFDIR | 0755;
    EXPECT_EQ(ordinary.regularFile(repo + "/x", status).error(), Denial::notAFile);
}

TEST_F(FileAccessPolicyTest, AdmittedTemporaryFileOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    const std::string file = scratch + "/theirs.txt";
    writeTextFile(file, "theirs");
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    const auto result = locate(file, [&](const std::string& path) { return path == file; });
    EXPECT_EQ(result.error(), Denial::outsideRoots) << nameOf(result);
}

TEST_F(FileAccessPolicyTest, AWorktreeReachedThroughALinkAnswersCanonicalPaths) {
    const std::string linkedRepo = base + "/repo-link";
    const auto result = policy().locate(linkedRepo + "/notes.txt", linkedRepo, std::nullopt, nothingMentioned);
    ASSERT_TRUE(result) << nameOf(result);
    EXPECT_EQ(result->path, repo + "/notes.txt");
    EXPECT_FALSE(result->temporary);
}

TEST_F(FileAccessPolicyTest, TheHomeFolderAndItsAncestorsAreNeverRoots) {
    writeTextFile(home + "/diary.txt", "dear diary");
    const std::string attachments = home + "/attachments";
    fs::create_directories(attachments);
    writeTextFile(attachments + "/photo.txt", "stored");
    for (const auto& worktree : {home, base, std::string("/")}) {
        const auto result = policy().locate(home + "/diary.txt", worktree, attachments, nothingMentioned);
        EXPECT_EQ(result.error(), Denial::outsideRoots) << worktree;
        const auto stored = policy().locate(attachments + "/photo.txt", worktree, attachments, nothingMentioned);
        EXPECT_TRUE(stored) << worktree << ": " << nameOf(stored);
    }
}

TEST_F(FileAccessPolicyTest, ARootInsideAHiddenFolderStillServesItsFiles) {
    // The data folder under ~/.local and agent worktrees under .claude are
    // hidden on the way to the root, not inside it.
    const std::string worktree = base + "/project/.claude/worktrees/one";
    fs::create_directories(worktree + "/.cache");
    writeTextFile(worktree + "/main.c", "int main;");
    writeTextFile(worktree + "/.cache/blob.txt", "cached");
    const auto inside = policy().locate(worktree + "/main.c", worktree, std::nullopt, nothingMentioned);
    ASSERT_TRUE(inside) << nameOf(inside);
    EXPECT_EQ(inside->path, worktree + "/main.c");
    EXPECT_EQ(policy().locate(worktree + "/.cache/blob.txt", worktree, std::nullopt, nothingMentioned).error(),
              Denial::outsideRoots);
}

TEST_F(FileAccessPolicyTest, ARootWithALinkInItsOwnPathIsOpenedByItsRealPath) {
    // The root's own canonical path has no link; a link swapped into it after
    // resolution is refused by the walk.
    const std::string real = base + "/real-root";
    fs::create_directories(real);
    writeTextFile(real + "/f.txt", "f");
    const auto opened = FileAccessPolicy::openDirectoryRefusingLinks(base + "/repo-link");
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error() == ELOOP || opened.error() == ENOTDIR) << opened.error();
    EXPECT_TRUE(FileAccessPolicy::openDirectoryRefusingLinks(real));
    FileAccessPolicy::Root root{real, base + "/repo-link", false};
    EXPECT_EQ(policy().inspect(base + "/repo-link/notes.txt", {root}, 32).error(), Denial::outsideRoots);
}

}  // namespace
}  // namespace nuvik::host
