#include <fstream>

#include <gtest/gtest.h>

#include "Rezoze/KeeperRig.hpp"
#include "Rezoze/RezozeDirectory.hpp"

namespace nuvik::host {
namespace {
namespace fs = std::filesystem;
using testing::bindSocket;

// A private keeper folder holding socket files made by the test.
class RezozeDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/rzd-XXXXXX";
        root = ::mkdtemp(pattern);
        ::chmod(root.c_str(), 0700);
    }
    void TearDown() override {
        for (int fd : sockets) ::close(fd);
        fs::remove_all(root);
    }
    fs::path session(const std::string& name, mode_t folder = 0700, mode_t socket = 0600) {
        fs::path dir = root / name;
        fs::create_directory(dir);
        ::chmod(dir.c_str(), folder);
        sockets.push_back(bindSocket(dir / "rezoze.v1", socket));
        return dir;
    }
    fs::path root;
    std::vector<int> sockets;
};

TEST_F(RezozeDirectoryTest, OpensOnlyAPrivateFolderReachedWithoutLinks) {
    EXPECT_TRUE(RezozeDirectory(root.string()).openRoot());
    for (mode_t mode : {0750, 0701, 0755}) {
        ::chmod(root.c_str(), mode);
        EXPECT_FALSE(RezozeDirectory(root.string()).openRoot()) << std::oct << mode;
    }
    ::chmod(root.c_str(), 0700);
    for (const std::string& bad : std::vector<std::string>{"/", root.string() + "/", "/tmp//x", root.string() + "/.",
                                                            "relative/path", root.string() + "/../" + root.filename().string()})
        EXPECT_FALSE(RezozeDirectory(bad).openRoot()) << bad;
    fs::create_directory_symlink(root, root.string() + "-link");
    EXPECT_FALSE(RezozeDirectory(root.string() + "-link").openRoot());
    fs::remove(root.string() + "-link");
    // A group-writable folder on the way fails unless it is root's sticky folder (/tmp passes above).
    fs::path open = root / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0770);
    fs::create_directory(open / "k");
    ::chmod((open / "k").c_str(), 0700);
    EXPECT_FALSE(RezozeDirectory((open / "k").string()).openRoot());
    // Path length: 1,023 bytes may pass the length rule, 1,024 never does.
    std::string deep = root.string();
    while (deep.size() < 1024) deep += "/" + std::string(std::min<std::size_t>(200, 1024 - deep.size() - 1), 'd');
    EXPECT_EQ(deep.size(), 1024u);
    EXPECT_FALSE(RezozeDirectory(deep).openRoot());
}

TEST_F(RezozeDirectoryTest, ScanListsValidSessionsOnly) {
    session("a");
    session(std::string(48, 'b'));
    session(std::string(49, 'c'));
    session(".hidden");
    session("-dash");
    session("x..y");
    session("open", 0755);
    session("loose", 0700, 0666);
    fs::create_directory(root / "file");
    ::chmod((root / "file").c_str(), 0700);
    std::ofstream(root / "file" / "rezoze.v1") << "x";
    fs::path linked = session("linked");
    fs::remove(linked / "rezoze.v1");
    fs::create_symlink(root / "a" / "rezoze.v1", linked / "rezoze.v1");
    fs::path history = session("hist");
    fs::create_hard_link(history / "rezoze.v1", history / "history.v1");
    fs::path separate = session("separate");
    std::ofstream(separate / "history.v1") << "x";

    auto found = RezozeDirectory(root.string()).scan(0, 16);
    ASSERT_TRUE(found);
    std::vector<std::string> names;
    for (const auto& [name, endpoint] : *found) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", std::string(48, 'b'), "hist", "separate"}));
    EXPECT_TRUE(found->at("hist").hasHistory);
    EXPECT_FALSE(found->at("separate").hasHistory);
    EXPECT_EQ(found->at("a").path, root.string() + "/a/rezoze.v1");

    EXPECT_TRUE(RezozeDirectory(root.string()).scan(0, 4));
    EXPECT_FALSE(RezozeDirectory(root.string()).scan(0, 3));  // one valid session too many
    EXPECT_FALSE(RezozeDirectory(root.string()).scan(256, 16));
}

TEST_F(RezozeDirectoryTest, EntryBudgetCountsEveryEntry) {
    for (int i = 0; i < 253; ++i) std::ofstream(root / ("f" + std::to_string(i))) << "";
    session("a");  // with "." and "..": 256 entries
    EXPECT_FALSE(RezozeDirectory(root.string()).scan(0, 16));
    fs::remove(root / "f0");
    EXPECT_TRUE(RezozeDirectory(root.string()).scan(0, 16));
    EXPECT_FALSE(RezozeDirectory(root.string()).scan(1, 16));
}

TEST_F(RezozeDirectoryTest, ReplacedSocketIsNoLongerTheSameEndpoint) {
    fs::path dir = session("web");
    RezozeDirectory directory(root.string());
    auto before = directory.scan(0, 16)->at("web");
    EXPECT_TRUE(directory.contains(before, "web"));
    // The new socket exists before the old one goes, so it cannot reuse the inode.
    sockets.push_back(bindSocket(dir / "next.sock"));
    fs::rename(dir / "next.sock", dir / "rezoze.v1");
    EXPECT_FALSE(directory.contains(before, "web"));
    EXPECT_FALSE(directory.connect(before, "web", RezozeDirectory::Request::screen()));
    auto after = directory.scan(0, 16)->at("web");
    EXPECT_TRUE(directory.connect(after, "web", RezozeDirectory::Request::screen()));
    // A socket nobody listens on any more refuses, which marks a dead keeper.
    ::close(sockets.back());
    sockets.pop_back();
    EXPECT_TRUE(directory.refusesConnection(after));
    EXPECT_FALSE(directory.connect(after, "web", RezozeDirectory::Request::screen()));
}

TEST_F(RezozeDirectoryTest, RequestHeaders) {
    using R = RezozeDirectory::Request;
    using M = RezozeDirectory::WatchMode;
    EXPECT_EQ(R::watch(M::keyboardNotify).fixedHeader(), std::string("\x01W\x01\x04", 4));
    EXPECT_EQ(R::statusWatch().fixedHeader(), std::string("\x01W\x00\x00", 4));
    EXPECT_EQ(R::screen().fixedHeader(), std::string("\x01S\x00\x00", 4));
    EXPECT_EQ(R::screenFollow().fixedHeader(), std::string("\x01S\x00\x01", 4));
    EXPECT_FALSE(R::promptStatus({}).fixedHeader());
}

}  // namespace
}  // namespace nuvik::host
