#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Platform/Keychain.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

unsigned modeOf(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

std::optional<std::string> stored(const Keychain& keychain, std::string_view service, std::string_view account) {
    auto item = keychain.read(service, account);
    EXPECT_TRUE(item.has_value()) << item.error().message;
    return item ? *item : std::optional<std::string>("<failed>");
}

TEST(Keychain, StoresOnePrivateFilePerItemAndTheFirstSecretWins) {
    TemporaryDirectory dir;
    const fs::path root = Keychain::defaultRoot(fs::path(dir.path()) / "data");
    EXPECT_EQ(root, fs::path(dir.path()) / "data" / "keychain");
    Keychain keychain(root);

    // Nothing is made on disk by reading or removing.
    EXPECT_EQ(stored(keychain, "svc", "dev-1"), std::optional<std::string>{});
    EXPECT_TRUE(keychain.remove("svc", "dev-1"));
    EXPECT_FALSE(fs::exists(root));

    const std::string secret("k\0\xff" "ey", 5);
    EXPECT_EQ(keychain.insertIfAbsent("svc", "dev-1", secret), Keychain::Insertion::added);
    EXPECT_EQ(keychain.insertIfAbsent("svc", "dev-1", "other"), Keychain::Insertion::duplicate);
    EXPECT_EQ(stored(keychain, "svc", "dev-1"), std::optional<std::string>(secret));
    EXPECT_EQ(stored(keychain, "svc", "dev-2"), std::optional<std::string>{});
    EXPECT_EQ(stored(keychain, "other-svc", "dev-1"), std::optional<std::string>{});

    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(root / "svc"), 0700u);
    EXPECT_EQ(modeOf(root / "svc" / "dev-1"), 0600u);
    // No temporary file is left beside the item.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "svc"), fs::directory_iterator()), 1);

    EXPECT_TRUE(keychain.remove("svc", "dev-1"));
    EXPECT_EQ(stored(keychain, "svc", "dev-1"), std::optional<std::string>{});
    EXPECT_TRUE(keychain.remove("svc", "dev-1"));
    EXPECT_EQ(keychain.insertIfAbsent("svc", "dev-1", "again"), Keychain::Insertion::added);
    EXPECT_EQ(stored(keychain, "svc", "dev-1"), std::optional<std::string>("again"));
}

TEST(Keychain, RefusesNamesThatAreNotOneFileName) {
    TemporaryDirectory dir;
    Keychain keychain(fs::path(dir.path()) / "keychain");
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "../escape", "a/b", ".hidden",
                                                            std::string("a\0b", 3), std::string(256, 'x')}) {
        EXPECT_FALSE(keychain.insertIfAbsent("svc", name, "s")) << name;
        EXPECT_FALSE(keychain.read("svc", name)) << name;
        EXPECT_FALSE(keychain.remove("svc", name)) << name;
        EXPECT_FALSE(keychain.insertIfAbsent(name, "dev-1", "s")) << name;
    }
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "escape"));
}

TEST(Keychain, NeverFollowsLinksOrTrustsSharedFiles) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root, const fs::path& outside)> plant;
        bool keepFolderModes = false;
    };
    const std::vector<Case> cases = {
        {"item is a symbolic link",
         [](const fs::path& root, const fs::path& outside) {
             fs::create_directories(root / "svc");
             fs::create_symlink(outside / "target", root / "svc" / "dev-1");
         }},
        {"service folder is a symbolic link",
         [](const fs::path& root, const fs::path& outside) {
             fs::create_directories(root);
             fs::create_symlink(outside, root / "svc");
         }},
        {"store folder is a symbolic link",
         [](const fs::path& root, const fs::path& outside) { fs::create_symlink(outside, root); }},
        {"item readable by others",
         [](const fs::path& root, const fs::path&) {
             fs::create_directories(root / "svc");
             std::ofstream(root / "svc" / "dev-1") << "secret";
             fs::permissions(root / "svc" / "dev-1", fs::perms(0644));
         }},
        {"service folder open to others",
         [](const fs::path& root, const fs::path&) {
             fs::create_directories(root / "svc");
             fs::permissions(root, fs::perms(0700));
             fs::permissions(root / "svc", fs::perms(0755));
         },
         true},
    };
    for (const auto& c : cases) {
        TemporaryDirectory dir;
        const fs::path root = fs::path(dir.path()) / "keychain";
        const fs::path outside = fs::path(dir.path()) / "outside";
        fs::create_directories(outside);
        fs::permissions(outside, fs::perms(0700));
        std::ofstream(outside / "target") << "planted";
        fs::permissions(outside / "target", fs::perms(0600));
        c.plant(root, outside);
        // Only the planted fault may make the store refuse.
        for (const auto& folder : {root, root / "svc"})
            if (!c.keepFolderModes && fs::is_directory(fs::symlink_status(folder)))
                fs::permissions(folder, fs::perms(0700));
        Keychain keychain(root);
        EXPECT_FALSE(keychain.read("svc", "dev-1")) << c.name;
        // Refused, or kept as an existing item: never written through.
        auto inserted = keychain.insertIfAbsent("svc", "dev-1", "s");
        EXPECT_TRUE(!inserted || *inserted == Keychain::Insertion::duplicate) << c.name;
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1) << c.name;
        std::ifstream planted(outside / "target");
        std::string content((std::istreambuf_iterator<char>(planted)), {});
        EXPECT_EQ(content, "planted") << c.name;
    }
}

TEST(Keychain, AStoreAtAChosenPlaceMustExist) {
    TemporaryDirectory dir;
    const fs::path chosen = fs::path(dir.path()) / "chosen";
    Keychain keychain(chosen, false);
    EXPECT_FALSE(keychain.read("svc", "dev-1"));
    EXPECT_FALSE(keychain.insertIfAbsent("svc", "dev-1", "s"));
    EXPECT_FALSE(keychain.remove("svc", "dev-1"));
    EXPECT_FALSE(fs::exists(chosen));

    fs::create_directory(chosen);
    fs::permissions(chosen, fs::perms(0700));
    EXPECT_EQ(keychain.insertIfAbsent("svc", "dev-1", "s"), Keychain::Insertion::added);
    EXPECT_EQ(stored(keychain, "svc", "dev-1"), std::optional<std::string>("s"));
}

}  // namespace
}  // namespace nuvik::host
