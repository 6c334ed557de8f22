// Logo files a repository carries: which paths are tried in which order, and
// which files count as a logo.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "Repos/RepoLogoFinder.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

std::string png(std::size_t size, char fill = 'p') {
    std::string bytes("\x89PNG\r\n\x1A\n", 8);
    if (size > bytes.size()) bytes.append(size - bytes.size(), fill);
    return bytes.substr(0, size);
}
std::string jpeg(std::size_t size) { return std::string("\xFF\xD8\xFF", 3) + std::string(size - 3, 'j'); }
std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

struct Repo {
    TemporaryDirectory dir;
    std::string root = dir.path() + "/repo";
    Repo() { fs::create_directories(root); }
    void put(const std::string& relative, const std::string& bytes) {
        const fs::path full = fs::path(root) / relative;
        fs::create_directories(full.parent_path());
        std::ofstream(full, std::ios::binary | std::ios::trunc) << bytes;
    }
};

TEST(RepoLogoFinder, ReadRefusesUnsafeRelativePaths) {
    Repo repo;
    repo.put("public/logo.png", png(100));
    struct Case {
        const char* relative;
        bool found;
    };
    for (const auto& c : std::vector<Case>{{"public/logo.png", true},
                                           {"public//logo.png", true},
                                           {"/public/logo.png", false},
                                           {"./public/logo.png", false},
                                           {"public/../public/logo.png", false},
                                           {"", false},
                                           {"//", false},
                                           {"public", false}})
        EXPECT_EQ(RepoLogoFinder::read(repo.root, c.relative).has_value(), c.found) << c.relative;
}

TEST(RepoLogoFinder, ReadFollowsNoLinkBelowTheRoot) {
    Repo repo;
    repo.put("elsewhere/logo.png", png(100));
    fs::create_symlink(fs::path(repo.root) / "elsewhere/logo.png", fs::path(repo.root) / "logo.png");
    fs::create_directory_symlink(fs::path(repo.root) / "elsewhere", fs::path(repo.root) / "public");
    EXPECT_FALSE(RepoLogoFinder::read(repo.root, "logo.png")) << "a linked file";
    EXPECT_FALSE(RepoLogoFinder::read(repo.root, "public/logo.png")) << "through a linked folder";
    EXPECT_TRUE(RepoLogoFinder::read(repo.root, "elsewhere/logo.png"));

    // The root itself may be a link.
    const std::string linkedRoot = repo.dir.path() + "/linked-root";
    fs::create_directory_symlink(repo.root, linkedRoot);
    EXPECT_EQ(RepoLogoFinder::read(linkedRoot, "elsewhere/logo.png"), bytesOf(png(100)));
}

TEST(RepoLogoFinder, ReadKeepsOnlyNonEmptyPngOrJpegWithinTheLimit) {
    Repo repo;
    repo.put("empty.png", "");
    repo.put("limit.png", png(RepoLogoFinder::maxBytes));
    repo.put("over.png", png(RepoLogoFinder::maxBytes + 1));
    repo.put("gif.png", "GIF89a" + std::string(50, 'g'));
    repo.put("svg.png", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    repo.put("photo.png", jpeg(64));
    fs::create_directories(fs::path(repo.root) / "folder.png");
    EXPECT_FALSE(RepoLogoFinder::read(repo.root, "empty.png"));
    EXPECT_EQ(RepoLogoFinder::read(repo.root, "limit.png")->size(), RepoLogoFinder::maxBytes);
    EXPECT_FALSE(RepoLogoFinder::read(repo.root, "over.png"));
    EXPECT_FALSE(RepoLogoFinder::read(repo.root, "gif.png"));
    EXPECT_FALSE(RepoLogoFinder::read(repo.root, "svg.png"));
    EXPECT_FALSE(RepoLogoFinder::read(repo.root, "folder.png"));
    EXPECT_FALSE(RepoLogoFinder::read(repo.root, "missing.png"));
    auto photo = RepoLogoFinder::read(repo.root, "photo.png");
    ASSERT_TRUE(photo);
    EXPECT_EQ(RepoLogoFinder::info(*photo), (RepoLogoInfo{RepoLogoFinder::hash(*photo), "image/jpeg", 64}));
    EXPECT_EQ(RepoLogoFinder::info(bytesOf(png(20))).contentType, "image/png");
}

TEST(RepoLogoFinder, HashIsTheFirstEightBytesOfSha256) {
    EXPECT_EQ(RepoLogoFinder::hash(bytesOf("abc")), "ba7816bf8f01cfea");
    EXPECT_EQ(RepoLogoFinder::hash({}), "e3b0c44298fc1c14");
}

TEST(RepoLogoFinder, CandidatesListRootPathsThenSortedAppsWithTheirIconSets) {
    Repo repo;
    for (const char* app : {"web", ".git", "admin"}) fs::create_directories(fs::path(repo.root) / "apps" / app);
    const std::string set = "apps/admin/ios/Assets.xcassets/AppIcon.appiconset/";
    for (const char* image : {"b.png", "a.png", "c.PNG", "d.png.txt", "e.png", "f.png", "g.png"}) repo.put(set + image, png(20));

    auto paths = RepoLogoFinder::candidatePaths(repo.root);
    ASSERT_EQ(paths.size(), 23u + 6u + 4u + 6u);
    EXPECT_EQ(paths.front(), "apple-touch-icon.png");
    EXPECT_EQ(paths[22], "images/logo.png");
    EXPECT_EQ(paths[23], "apps/admin/public/apple-touch-icon.png");
    EXPECT_EQ(paths[28], "apps/admin/assets/images/icon.png");
    // Lower-case ".png" only, sorted, the first four.
    EXPECT_EQ(std::vector<std::string>(paths.begin() + 29, paths.begin() + 33),
              (std::vector<std::string>{set + "a.png", set + "b.png", set + "e.png", set + "f.png"}));
    EXPECT_EQ(paths[33], "apps/web/public/apple-touch-icon.png");
    for (const auto& path : paths) EXPECT_EQ(path.find(".git/"), std::string::npos) << path;
}

TEST(RepoLogoFinder, FindTakesTheEarliestCandidateThatReads) {
    Repo repo;
    EXPECT_FALSE(RepoLogoFinder::find(repo.root));
    repo.put("logo.png", png(300, 'l'));
    repo.put("apps/site/app/icon.png", png(200, 'a'));
    EXPECT_EQ(RepoLogoFinder::find(repo.root)->path, "logo.png");
    repo.put("apple-touch-icon.png", png(400, 't'));
    auto found = RepoLogoFinder::find(repo.root);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, "apple-touch-icon.png");
    EXPECT_EQ(found->info, RepoLogoFinder::info(bytesOf(png(400, 't'))));
    // An unusable earlier candidate is passed over.
    Repo other;
    other.put("apple-touch-icon.png", "not an image");
    other.put("apps/site/Web/Assets.xcassets/AppIcon.appiconset/icon.png", png(90));
    EXPECT_EQ(RepoLogoFinder::find(other.root)->path, "apps/site/Web/Assets.xcassets/AppIcon.appiconset/icon.png");
}

}  // namespace
}  // namespace nuvik::host
