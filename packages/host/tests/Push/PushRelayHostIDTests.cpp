#include "Push/PushRelayHostID.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "nuvik/push/PushRelay.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host::Push {
namespace {
using testing::readFile;

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

void store(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

unsigned mode(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(PushRelayHostID, CreatesAPrivateIdOnceAndKeepsIt) {
    TemporaryDirectory temporary;
    const fs::path directory = fs::path(temporary.path()) / "data" / "Nuvik";
    EXPECT_EQ(PushRelayHostID::read(directory), std::nullopt);

    auto id = PushRelayHostID::load(directory);
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(id->size(), 22u);
    EXPECT_TRUE(PushRelaySignature::isHostID(*id));
    const fs::path file = directory / "push-relay-host-id";
    EXPECT_EQ(readFile(file), *id);
    EXPECT_EQ(mode(file), 0600u);
    EXPECT_EQ(mode(directory), 0700u);

    EXPECT_EQ(PushRelayHostID::load(directory), *id);
    EXPECT_EQ(PushRelayHostID::read(directory), *id);
}

TEST(PushRelayHostID, ValidFilesAreKeptAsTheyAre) {
    struct Case {
        std::string stored;
        std::string id;
    };
    const std::string sixtyFour(64, 'z');
    const std::vector<Case> cases{
        {"abcdefghijklmnop\n", "abcdefghijklmnop"},
        {"  \t0123456789-_ABCDEFG\r\n\n", "0123456789-_ABCDEFG"},
        {"\xC2\xA0wide-space-around-it\xE2\x80\xA8", "wide-space-around-it"},
        {sixtyFour, sixtyFour},
    };
    for (const auto& [stored, id] : cases) {
        TemporaryDirectory temporary;
        const fs::path directory(temporary.path());
        store(directory / "push-relay-host-id", stored);
        EXPECT_EQ(PushRelayHostID::read(directory), id);
        auto loaded = PushRelayHostID::load(directory);
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(*loaded, id);
        EXPECT_EQ(readFile(directory / "push-relay-host-id"), stored) << "rewritten: " << id;
    }
}

TEST(PushRelayHostID, DamagedFilesAreReplacedByANewId) {
    const std::vector<std::string> damaged{
        "",
        "tenletters",
        std::string(15, 'a'),
        std::string(65, 'a'),
        "has.a.dot.inside.it",
        "inner space here!",
        "abcdefghijklmnop\xFF",
        std::string(70'000, ' ') + "abcdefghijklmnop",
    };
    for (const auto& stored : damaged) {
        TemporaryDirectory temporary;
        const fs::path directory(temporary.path());
        const fs::path file = directory / "push-relay-host-id";
        store(file, stored);
        EXPECT_EQ(PushRelayHostID::read(directory), std::nullopt) << stored.substr(0, 40);
        auto id = PushRelayHostID::load(directory);
        ASSERT_TRUE(id) << id.error().message;
        EXPECT_EQ(id->size(), 22u);
        EXPECT_EQ(readFile(file), *id);
        EXPECT_EQ(mode(file), 0600u);
    }
}

TEST(PushRelayHostID, ALinkIsNeitherReadNorWrittenThrough) {
    TemporaryDirectory temporary;
    const fs::path directory = fs::path(temporary.path()) / "data";
    fs::create_directory(directory);
    const fs::path elsewhere = fs::path(temporary.path()) / "elsewhere";
    store(elsewhere, "abcdefghijklmnopqrst");
    fs::create_symlink(elsewhere, directory / "push-relay-host-id");

    EXPECT_EQ(PushRelayHostID::read(directory), std::nullopt);
    auto id = PushRelayHostID::load(directory);
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_NE(*id, "abcdefghijklmnopqrst");
    EXPECT_FALSE(fs::is_symlink(directory / "push-relay-host-id"));
    EXPECT_EQ(readFile(directory / "push-relay-host-id"), *id);
    EXPECT_EQ(readFile(elsewhere), "abcdefghijklmnopqrst");
}

TEST(PushRelayHostID, ReportsADirectoryItCannotWriteTo) {
    TemporaryDirectory temporary;
    const fs::path blocker = fs::path(temporary.path()) / "blocker";
    store(blocker, "a file where a folder should be");
    EXPECT_FALSE(PushRelayHostID::load(blocker / "Nuvik"));
    EXPECT_FALSE(PushRelayHostID::load(blocker));

    // The id's own name taken by a folder: the new id cannot replace it.
    const fs::path directory = fs::path(temporary.path()) / "data";
    fs::create_directories(directory / "push-relay-host-id");
    EXPECT_FALSE(PushRelayHostID::load(directory));
    EXPECT_TRUE(fs::is_directory(directory / "push-relay-host-id"));
}

}  // namespace
}  // namespace nuvik::host::Push
