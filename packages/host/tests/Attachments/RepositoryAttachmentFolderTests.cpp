#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Attachments/RepositoryAttachmentFolder.hpp"
#include "Changes/GitFixture.hpp"

namespace nuvik {
// Refusals read as their code and sentence in failures.
[[maybe_unused]] static void PrintTo(const WireError& error, std::ostream* out) {
    *out << rawValue(error.code) << " \"" << error.message << "\"";
}
}  // namespace nuvik

namespace nuvik::host::testing {
namespace {

namespace fs = std::filesystem;
using Folder = RepositoryAttachmentFolder;

std::string identityOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return Folder::identity(status);
}

WireError refusalOf(const Folder::Result<Folder>& result) {
    return result ? WireError(WireErrorCode::refused, "(opened)") : result.error();
}
WireError refusalOf(const Folder::Result<FileDescriptor>& result) {
    return result ? WireError(WireErrorCode::refused, "(opened)") : result.error();
}

// The folder's identity through an open descriptor, to check what was handed back.
std::string identityOf(const FileDescriptor& fd) {
    auto found = Folder::identity(fd.get());
    return found ? *found : "(none)";
}

class RepositoryFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        git.makeRepo("repo");
        fs::create_directories(repo() / "app" / "src");
    }
    fs::path repo() const { return git.root() / "repo"; }
    std::string plainCheckout() const { return identityOf(repo()) + "/" + identityOf(repo() / ".git"); }

    GitFixture git;
};

TEST_F(RepositoryFolderTest, DescribesTheFolderByTheIdentitiesOfItsCheckout) {
    // The checkout's own top folder: top, ".git", and the top again.
    auto top = Folder::open(repo().string());
    ASSERT_TRUE(top) << top.error().message;
    EXPECT_EQ(top->root, repo().string());
    EXPECT_EQ(top->target.folder, repo().string());
    EXPECT_EQ(top->target.identity, plainCheckout() + "/" + identityOf(repo()));
    EXPECT_FALSE(top->target.attachmentsDirectory);
    EXPECT_EQ(identityOf(top->fd), identityOf(repo()));

    // A folder below it, given with a trailing slash and doubled slashes.
    const auto given = repo().string() + "//app/src/";
    auto below = Folder::open(given);
    ASSERT_TRUE(below) << below.error().message;
    EXPECT_EQ(below->root, repo().string());
    EXPECT_EQ(below->target.folder, given);
    EXPECT_EQ(below->target.identity, plainCheckout() + "/" + identityOf(repo() / "app" / "src"));

    // Any entry called "attachments" is described without following it.
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> kinds = {
        {"folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"file", [](const fs::path& p) { std::ofstream(p) << "x"; }},
        {"link", [](const fs::path& p) { fs::create_symlink("/etc", p); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const auto entry = repo() / "app" / "attachments";
        fs::remove_all(entry);
        kind.make(entry);
        auto opened = Folder::open((repo() / "app").string());
        ASSERT_TRUE(opened) << opened.error().message;
        EXPECT_EQ(opened->target.attachmentsDirectory, identityOf(entry));
    }
}

TEST_F(RepositoryFolderTest, TheInnermostCheckoutIsTheRoot) {
    git.makeRepo("repo/vendor/inner");
    const auto inner = repo() / "vendor" / "inner";
    fs::create_directories(inner / "lib");
    auto opened = Folder::open((inner / "lib").string());
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->root, inner.string());
    EXPECT_EQ(opened->target.identity,
              identityOf(inner) + "/" + identityOf(inner / ".git") + "/" + identityOf(inner / "lib"));
}

TEST_F(RepositoryFolderTest, RefusesPathsThatAreNotPlainFoldersOfACheckout) {
    const auto outside = git.root() / "plain";
    fs::create_directories(outside / "inside");
    fs::create_directory_symlink(repo() / "app", git.root() / "linked-app");
    fs::create_directory_symlink(repo(), git.root() / "linked-repo");
    std::ofstream(repo() / "file.txt") << "x";
    const WireError links(WireErrorCode::refused, "The session's folder is gone or reached through a link.");
    const WireError plain(WireErrorCode::refused, "Choose a plain folder.");
    const WireError noRepository(WireErrorCode::refused, "The session's folder is not in a git repository.");
    const std::vector<std::pair<std::string, WireError>> cases = {
        {(git.root() / "linked-app").string(), links},
        {(git.root() / "linked-repo" / "app").string(), links},
        {(repo() / "missing").string(), links},
        {(repo() / "file.txt").string(), links},
        {(repo() / "app" / ".." / "app").string(), plain},
        {(repo() / "." / "app").string(), plain},
        {(outside / "inside").string(), noRepository},
        {"/", noRepository},
        {"", noRepository},
    };
    for (const auto& [path, refusal] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(refusalOf(Folder::open(path)), refusal);
    }
}

TEST_F(RepositoryFolderTest, AGitMarkerMustBeAFolderOrAVerifiableFile) {
    const WireError marker(WireErrorCode::refused, "The repository marker is not a file or directory.");
    const WireError unverified(WireErrorCode::refused, "The linked checkout's Git directory could not be verified.");
    const auto checkout = git.root() / "linked";
    const auto realGit = repo() / ".git";
    fs::create_directory_symlink(git.root() / "gitdirs", git.root() / "gitdirs-link");
    fs::create_directories(git.root() / "gitdirs" / "one");
    struct Case {
        std::string name;
        std::function<void(const fs::path& marker)> make;
        std::optional<WireError> refusal;
    };
    const std::vector<Case> cases = {
        {"a link to a real git folder", [&](const fs::path& p) { fs::create_directory_symlink(realGit, p); }, marker},
        {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, marker},
        {"an absolute gitdir",
         [&](const fs::path& p) { std::ofstream(p) << "gitdir: " << (git.root() / "gitdirs" / "one").string() << "\n"; },
         std::nullopt},
        {"a relative gitdir ending in CR LF",
         [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "gitdir: ../gitdirs/one\r\n"; }, std::nullopt},
        {"a file of 1034 bytes",
         [&](const fs::path& p) {
             std::string text = "gitdir: " + (git.root() / "gitdirs" / "one").string() + "\n";
             text.resize(1034, '\n');
             std::ofstream(p, std::ios::binary) << text;
         },
         unverified},
        {"no gitdir prefix", [](const fs::path& p) { std::ofstream(p) << "../gitdirs/one\n"; }, unverified},
        {"a missing folder", [](const fs::path& p) { std::ofstream(p) << "gitdir: ../gitdirs/none\n"; }, unverified},
        {"a folder reached through a link",
         [](const fs::path& p) { std::ofstream(p) << "gitdir: ../gitdirs-link/one\n"; }, unverified},
        {"an empty path", [](const fs::path& p) { std::ofstream(p) << "gitdir: \n\n"; }, unverified},
        {"a NUL in the path",
         [](const fs::path& p) { std::ofstream(p, std::ios::binary) << std::string("gitdir: ../gitdirs/one\0x", 24); },
         unverified},
        {"invalid UTF-8", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "gitdir: ../gitdirs/\xFF\n"; },
         unverified},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(checkout);
        fs::create_directories(checkout / "sub");
        c.make(checkout / ".git");
        auto opened = Folder::open((checkout / "sub").string());
        if (c.refusal) {
            EXPECT_EQ(refusalOf(opened), *c.refusal);
            continue;
        }
        ASSERT_TRUE(opened) << opened.error().message;
        EXPECT_EQ(opened->root, checkout.string());
        // Four parts: checkout folder, ".git" file, the git folder it names, the session folder.
        EXPECT_EQ(opened->target.identity, identityOf(checkout) + "/" + identityOf(checkout / ".git") + "/" +
                                               identityOf(git.root() / "gitdirs" / "one") + "/" +
                                               identityOf(checkout / "sub"));
    }
}

TEST_F(RepositoryFolderTest, ARealLinkedWorktreeIsVerified) {
    git.git("repo", {"worktree", "add", "-q", "-b", "side", (git.root() / "side").string()});
    auto opened = Folder::open((git.root() / "side").string());
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->root, (git.root() / "side").string());
    EXPECT_EQ(opened->target.identity, identityOf(git.root() / "side") + "/" + identityOf(git.root() / "side" / ".git") +
                                           "/" + identityOf(repo() / ".git" / "worktrees" / "side") + "/" +
                                           identityOf(git.root() / "side"));
}

TEST_F(RepositoryFolderTest, TheParentOfASavedFileIsTheFolderTheClientWasShown) {
    const auto session = repo() / "app";
    auto shown = Folder::open(session.string());
    ASSERT_TRUE(shown);
    const auto target = shown->target;
    const auto root = shown->root;
    shown->fd.close();

    // Unchanged: the session folder itself, or folders below it, made on the way with mode 0755.
    auto same = Folder::openParent({}, target, root);
    ASSERT_TRUE(same) << same.error().message;
    EXPECT_EQ(identityOf(*same), identityOf(session));
    ::umask(077);
    auto deeper = Folder::openParent({"docs", "images"}, target, root);
    ::umask(022);
    ASSERT_TRUE(deeper) << deeper.error().message;
    EXPECT_EQ(identityOf(*deeper), identityOf(session / "docs" / "images"));
    struct stat status {};
    ASSERT_EQ(::stat((session / "docs").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    // An existing folder is used as it is.
    auto again = Folder::openParent({"docs"}, target, root);
    ASSERT_TRUE(again);
    EXPECT_EQ(identityOf(*again), identityOf(session / "docs"));

    // Another root than git found.
    EXPECT_EQ(refusalOf(Folder::openParent({}, target, "/elsewhere")),
              WireError(WireErrorCode::refused,
                        "The repository or session folder has changed. Choose the destination again."));
    // On the way: a file, a link to a folder.
    std::ofstream(session / "notes") << "x";
    fs::create_directory_symlink(git.root(), session / "out");
    EXPECT_EQ(refusalOf(Folder::openParent({"notes"}, target, root)),
              WireError(WireErrorCode::refused, "notes is not a folder in the session's folder."));
    EXPECT_EQ(refusalOf(Folder::openParent({"docs", "..", "x"}, target, root)),
              WireError(WireErrorCode::refused, "Choose a plain folder."));
    EXPECT_EQ(refusalOf(Folder::openParent({"out", "x"}, target, root)),
              WireError(WireErrorCode::refused, "out is not a folder in the session's folder."));
    EXPECT_FALSE(fs::exists(git.root() / "x"));

    // A folder that cannot be made.
    fs::create_directories(session / "locked");
    ::chmod((session / "locked").c_str(), 0500);
    if (::geteuid() != 0) {
        EXPECT_EQ(refusalOf(Folder::openParent({"locked", "new"}, target, root)),
                  WireError(WireErrorCode::refused, "The folder new could not be made."));
    }
    ::chmod((session / "locked").c_str(), 0700);

    // The session folder replaced by another of the same name.
    fs::rename(session, repo() / "app-old");
    fs::create_directory(session);
    EXPECT_EQ(refusalOf(Folder::openParent({}, target, root)),
              WireError(WireErrorCode::refused,
                        "The repository or session folder has changed. Choose the destination again."));
    // Or by a link to the old one.
    fs::remove(session);
    fs::create_directory_symlink(repo() / "app-old", session);
    EXPECT_EQ(refusalOf(Folder::openParent({}, target, root)),
              WireError(WireErrorCode::refused, "The session's folder is gone or reached through a link."));
}

TEST_F(RepositoryFolderTest, AnAttachmentsFolderTheTargetNamesMustStayTheSame) {
    const auto session = repo() / "app";
    const WireError changed(WireErrorCode::refused, "The attachments folder has changed. Choose the destination again.");
    fs::create_directory(session / "attachments");
    auto shown = Folder::open(session.string());
    ASSERT_TRUE(shown);
    const auto target = shown->target;
    ASSERT_TRUE(target.attachmentsDirectory);

    auto used = Folder::openParent({"attachments"}, target, shown->root);
    ASSERT_TRUE(used) << used.error().message;
    EXPECT_EQ(identityOf(*used), identityOf(session / "attachments"));
    auto below = Folder::openParent({"attachments", "today"}, target, shown->root);
    ASSERT_TRUE(below) << below.error().message;
    EXPECT_TRUE(fs::is_directory(session / "attachments" / "today"));

    // Gone, or replaced by a new folder or by a link: refused before anything is made.
    fs::rename(session / "attachments", session / "attachments-old");
    EXPECT_EQ(refusalOf(Folder::openParent({"attachments"}, target, shown->root)), changed);
    EXPECT_FALSE(fs::exists(session / "attachments"));
    fs::create_directory(session / "attachments");
    EXPECT_EQ(refusalOf(Folder::openParent({"attachments"}, target, shown->root)), changed);
    fs::remove(session / "attachments");
    fs::create_directory_symlink(session / "attachments-old", session / "attachments");
    EXPECT_EQ(refusalOf(Folder::openParent({"attachments"}, target, shown->root)), changed);

    // A target that named none: "attachments" appearing later is no change, and is made when missing.
    fs::remove(session / "attachments");
    fs::remove_all(session / "attachments-old");
    auto bare = Folder::open(session.string());
    ASSERT_TRUE(bare);
    ASSERT_FALSE(bare->target.attachmentsDirectory);
    auto made = Folder::openParent({"attachments"}, bare->target, bare->root);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_TRUE(fs::is_directory(session / "attachments"));
    EXPECT_TRUE(Folder::openParent({"attachments"}, bare->target, bare->root));
}

}  // namespace
}  // namespace nuvik::host::testing
