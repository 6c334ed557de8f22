// Copies of uploads saved into sessions' repositories, with real git
// checkouts, real stored uploads and the file-system tricks a save must refuse.
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Attachments/AttachmentService.hpp"
#include "Attachments/AttachmentStore.hpp"
#include "Attachments/RepositoryAttachmentFolder.hpp"
#include "Changes/GitFixture.hpp"
#include "support/TestFiles.hpp"
#include "Text/TextChecks.hpp"

namespace nuvik {
// Refusals read as their code and sentence in failures.
[[maybe_unused]] static void PrintTo(const WireError& error, std::ostream* out) {
    *out << rawValue(error.code) << " \"" << error.message << "\"";
}
}  // namespace nuvik

namespace nuvik::host::testing {
namespace {

namespace fs = std::filesystem;

std::string pngBytes(std::size_t size, char fill = 'p') {
    std::string bytes("\x89PNG\r\n\x1A\n", 8);
    bytes.resize(size, fill);
    return bytes;
}

std::string hex(const StoredFile::Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (auto byte : digest) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0xF]);
    }
    return text;
}

struct stat statusOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

WireError refusal(std::string message) { return WireError(WireErrorCode::refused, std::move(message)); }

class RepositorySaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        git.makeRepo("repo");
        fs::create_directories(folder());
        session.id = "tmux:work";
        session.agent = "claude";
        session.source = "tmux";
        session.cwd = folder().string();
        uploaded = upload("diagram.png", content);
        auto opened = RepositoryAttachmentFolder::open(folder().string());
        ASSERT_TRUE(opened) << opened.error().message;
        target = opened->target;
    }

    fs::path repo() const { return git.root() / "repo"; }
    fs::path folder() const { return repo() / "app"; }

    // Stored through the store as a client's upload; the stored name.
    std::string upload(const std::string& name, const std::string& bytes) {
        SourceResult<std::optional<StoredFile>> stored;
        for (std::size_t offset = 0; offset < bytes.size(); offset += AttachmentStore::maxChunkBytes) {
            const auto piece = std::string_view(bytes).substr(offset, AttachmentStore::maxChunkBytes);
            AttachmentChunk chunk{"up-" + name, name, static_cast<std::int64_t>(bytes.size()),
                                  static_cast<std::int64_t>(offset), Data::fromString(piece),
                                  offset + piece.size() == bytes.size()};
            stored = git.pool.run([s = store, chunk, id = session.id]() { return s->receive(chunk, id, "phone"); });
        }
        EXPECT_TRUE(stored && *stored);
        return stored && *stored ? (*stored)->name : std::string();
    }

    SourceResult<StoredFile> save(const std::string& path, std::optional<StoredFile> earlier = std::nullopt,
                                  std::optional<std::string> storedName = std::nullopt,
                                  std::optional<SessionSummary> as = std::nullopt,
                                  std::shared_ptr<AttachmentService> with = nullptr) {
        auto used = with ? with : service;
        return git.pool.run([used, name = storedName.value_or(uploaded), path, t = target, s = as.value_or(session),
                             earlier]() { return used->copyIntoRepository(name, path, t, s, earlier); });
    }

    static WireError refusalOf(const SourceResult<StoredFile>& result) {
        if (result) return refusal("(saved)");
        if (const auto* wire = std::get_if<WireError>(&result.error())) return *wire;
        return clientError(result.error());
    }

    std::shared_ptr<AttachmentService> serviceWithHome(const fs::path& home) {
        return std::make_shared<AttachmentService>(store, changes, FileAccessPolicy(home.string(), {}));
    }

    GitFixture git;
    std::shared_ptr<AttachmentStore> store = AttachmentStore::make(git.pool.executor(), git.root() / "data");
    std::shared_ptr<const ChangesService> changes = std::make_shared<const ChangesService>(
        git.runner, "/usr/bin/git", nullptr, ChangesService::RootOverride{}, ChangesService::Now{},
        git.hostEnvironment(), git.temporary());
    std::shared_ptr<AttachmentService> service = serviceWithHome(git.home());
    SessionSummary session;
    const std::string content = pngBytes(200'000);
    std::string uploaded;
    RepositoryAttachmentTarget target;
};

TEST_F(RepositorySaveTest, CopiesTheUploadWithItsDigestAndNeverOverwrites) {
    ::umask(077);
    auto saved = save("notes/a.png");
    ::umask(022);
    ASSERT_TRUE(saved) << refusalOf(saved).message;
    EXPECT_EQ(saved->name, "a.png");
    EXPECT_EQ(saved->path, folder().string() + "/notes/a.png");
    EXPECT_EQ(saved->byteCount, 200'000);
    EXPECT_EQ(saved->kind, FileKind::image);
    EXPECT_EQ(saved->contentType, "image/png");
    ASSERT_TRUE(saved->repositoryDigest);
    EXPECT_EQ(hex(*saved->repositoryDigest), TextChecks::sha256Hex(content));
    EXPECT_EQ(readFile(folder() / "notes" / "a.png"), content);
    EXPECT_EQ(statusOf(folder() / "notes" / "a.png").st_mode & 07777, 0644u);
    EXPECT_EQ(statusOf(folder() / "notes").st_mode & 07777, 0755u);
    // The upload stays where it was.
    EXPECT_EQ(readFile(store->folder(session.id) / uploaded), content);

    // A new save to the same name is refused, and the file stays as it was.
    auto second = save("notes/a.png");
    EXPECT_EQ(refusalOf(second), refusal("notes/a.png already exists. Choose another name."));
    // So is a name held by a link, which is never followed.
    std::ofstream(git.root() / "outside.txt") << "outside";
    fs::create_symlink(git.root() / "outside.txt", folder() / "link.png");
    EXPECT_EQ(refusalOf(save("link.png")), refusal("link.png already exists. Choose another name."));
    EXPECT_EQ(readFile(git.root() / "outside.txt"), "outside");

    // Text keeps the kind the new name gives it.
    const auto notes = upload("notes.md", "# Plan\n\nSteps.\n");
    auto markdown = save("docs/plan.md", std::nullopt, notes);
    ASSERT_TRUE(markdown) << refusalOf(markdown).message;
    EXPECT_EQ(markdown->kind, FileKind::markdown);
    auto plain = save("docs/plan.txt", std::nullopt, notes);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->kind, FileKind::text);
}

TEST_F(RepositorySaveTest, ARepeatedSaveAnswersTheFirstResultWhileTheFileIsUnchanged) {
    auto first = save("shots/a.png");
    ASSERT_TRUE(first) << refusalOf(first).message;
    const auto saved = folder() / "shots" / "a.png";
    const auto before = statusOf(saved);

    auto repeated = save("shots/a.png", *first);
    ASSERT_TRUE(repeated) << refusalOf(repeated).message;
    EXPECT_EQ(*repeated, *first);
    const auto after = statusOf(saved);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // Deleted by the user: written again.
    fs::remove(saved);
    auto rewritten = save("shots/a.png", *first);
    ASSERT_TRUE(rewritten) << refusalOf(rewritten).message;
    EXPECT_EQ(*rewritten, *first);
    EXPECT_EQ(readFile(saved), content);

    const WireError changed = refusal("The attachment has changed since the first save. Choose a new name.");
    struct Case {
        std::string name;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"same size, other bytes", [&] { std::ofstream(saved, std::ios::binary) << pngBytes(200'000, 'q'); }},
        {"other size", [&] { std::ofstream(saved, std::ios::binary) << "short"; }},
        {"a link to a copy",
         [&] {
             std::ofstream(git.root() / "copy.png", std::ios::binary) << content;
             fs::remove(saved);
             fs::create_symlink(git.root() / "copy.png", saved);
         }},
        {"a folder", [&] { fs::remove(saved); fs::create_directory(saved); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(saved);
        ASSERT_TRUE(save("shots/a.png", *first));
        c.change();
        EXPECT_EQ(refusalOf(save("shots/a.png", *first)), changed);
    }

    // An earlier answer without a digest proves nothing.
    fs::remove_all(saved);
    ASSERT_TRUE(save("shots/a.png", *first));
    auto undigested = *first;
    undigested.repositoryDigest.reset();
    EXPECT_EQ(refusalOf(save("shots/a.png", undigested)), changed);

    // The upload itself changed since the first save: the new copy is removed again.
    fs::remove(saved);
    std::ofstream(store->folder(session.id) / uploaded, std::ios::binary | std::ios::trunc) << pngBytes(200'000, 'z');
    EXPECT_EQ(refusalOf(save("shots/a.png", *first)), refusal("The uploaded attachment has changed."));
    EXPECT_FALSE(fs::exists(saved));
    // The same upload changed while its copy is still there fails the check of the source.
    std::ofstream(saved, std::ios::binary) << content;
    EXPECT_EQ(refusalOf(save("shots/a.png", *first)), changed);
}

TEST_F(RepositorySaveTest, RefusesNamesOutsideTheSessionFolder) {
    const WireError name = refusal("Choose a file name inside the session's folder.");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {uploaded, "docs/../x.png"}, {uploaded, "/x.png"},        {uploaded, "a//b.png"},
        {uploaded, ""},              {uploaded, ".github/x.png"}, {uploaded, "docs/.hidden/x.png"},
        {uploaded, ".env"},          {uploaded, "docs/./x.png"},  {uploaded, "a/b\n.png"},
        {".partial", "x.png"},       {"a/b", "x.png"},            {"", "x.png"},
        {"../" + uploaded, "x.png"},
    };
    for (const auto& [storedName, path] : cases) {
        SCOPED_TRACE(storedName + " -> " + path);
        EXPECT_EQ(refusalOf(save(path, std::nullopt, storedName)), name);
    }
    EXPECT_FALSE(fs::exists(folder() / "docs"));
    EXPECT_FALSE(fs::exists(folder() / "a"));
}

TEST_F(RepositorySaveTest, TheSessionMustStillWorkWhereTheTargetSays) {
    const WireError notSupported(WireErrorCode::notSupported, "This session does not support that");
    auto pi = session;
    pi.source = "pi";
    EXPECT_EQ(refusalOf(save("x.png", std::nullopt, std::nullopt, pi)), notSupported);
    auto noFolder = session;
    noFolder.cwd.reset();
    EXPECT_EQ(refusalOf(save("x.png", std::nullopt, std::nullopt, noFolder)), notSupported);
    auto relative = session;
    relative.cwd = "repo/app";
    EXPECT_EQ(refusalOf(save("x.png", std::nullopt, std::nullopt, relative)), notSupported);
    auto moved = session;
    moved.cwd = folder().string() + "/";
    EXPECT_EQ(refusalOf(save("x.png", std::nullopt, std::nullopt, moved)),
              refusal("This session is in another folder now. Choose Save in the repository again."));

    // The folder replaced after the client got its target.
    fs::rename(folder(), repo() / "app-old");
    fs::create_directory(folder());
    EXPECT_EQ(refusalOf(save("x.png")),
              refusal("The repository or session folder has changed. Choose the destination again."));
    EXPECT_FALSE(fs::exists(folder() / "x.png"));
}

TEST_F(RepositorySaveTest, RefusesCheckoutsWhereASaveWouldLandElsewhere) {
    struct Case {
        std::string name;
        fs::path cwd;
        fs::path home;
        WireError refusal;
    };
    fs::create_directories(git.root() / "plain" / "folder");
    fs::create_directory_symlink(repo(), git.root() / "via-link");
    fs::create_directories(repo() / ".hidden" / "inside");
    const std::vector<Case> cases = {
        {"no checkout", git.root() / "plain" / "folder", git.home(),
         refusal("The session's folder is not in a git repository.")},
        {"a link on the way", git.root() / "via-link" / "app", git.home(),
         refusal("The session's folder is reached through a symbolic link. Save it on the Mac instead.")},
        {"the home folder's checkout", folder(), repo(),
         refusal("The session's repository is your home folder. Save it on the Mac instead.")},
        {"a checkout above the home folder", folder(), repo() / "users" / "me",
         refusal("The session's repository is your home folder. Save it on the Mac instead.")},
        {"a hidden folder of the checkout", repo() / ".hidden" / "inside", git.home(),
         refusal("The session's folder is inside a hidden folder. Save it on the Mac instead.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto moved = session;
        moved.cwd = c.cwd.string();
        target.folder = c.cwd.string();
        EXPECT_EQ(refusalOf(save("x.png", std::nullopt, std::nullopt, moved, serviceWithHome(c.home))), c.refusal);
        EXPECT_FALSE(fs::exists(c.cwd / "x.png"));
    }
}

TEST_F(RepositorySaveTest, TheUploadMustStillBeARegularFileOfTheStore) {
    const auto uploads = store->folder(session.id);
    std::ofstream(git.root() / "elsewhere.png", std::ios::binary) << content;
    fs::create_symlink(git.root() / "elsewhere.png", uploads / "linked.png");
    fs::create_directory(uploads / "folder.png");
    ASSERT_EQ(::mkfifo((uploads / "pipe.png").c_str(), 0600), 0);
    const WireError gone = refusal("That attachment is no longer on the Mac. Attach it again.");
    const WireError notRegular = refusal("The uploaded attachment is no longer a regular file.");
    EXPECT_EQ(refusalOf(save("x.png", std::nullopt, "missing.png")), gone);
    EXPECT_EQ(refusalOf(save("x.png", std::nullopt, "linked.png")), gone);
    EXPECT_EQ(refusalOf(save("x.png", std::nullopt, "folder.png")), notRegular);
    EXPECT_EQ(refusalOf(save("x.png", std::nullopt, "pipe.png")), notRegular);
    // Another session's upload is not this session's.
    auto other = session;
    other.id = "tmux:other";
    EXPECT_EQ(refusalOf(save("x.png", std::nullopt, std::nullopt, other)), gone);
    EXPECT_FALSE(fs::exists(folder() / "x.png"));

    // Over 20 MiB: nothing is left behind, and a repeated save says why.
    {
        std::ofstream big(uploads / "big.png", std::ios::binary);
        big << pngBytes(64);
    }
    fs::resize_file(uploads / "big.png", 20'971'521);
    EXPECT_EQ(refusalOf(save("big.png", std::nullopt, "big.png")), refusal("It could not be written."));
    EXPECT_FALSE(fs::exists(folder() / "big.png"));
    std::ofstream(folder() / "big.png", std::ios::binary) << "x";
    StoredFile earlier{"big.png", folder().string() + "/big.png", 1, FileKind::image, "image/png", StoredFile::Digest{}};
    EXPECT_EQ(refusalOf(save("big.png", earlier, "big.png")), refusal("The attachment is too large."));
}

}  // namespace
}  // namespace nuvik::host::testing
