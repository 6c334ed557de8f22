#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>
#include <set>

#include "Support/KeeperHarness.hpp"

namespace nuvik::keeper::test {
namespace {

namespace fs = std::filesystem;

class ShellSession : public ::testing::Test {
protected:
    void SetUp() override {
        keeper_ = std::make_unique<Process>(keeperExecutable(), std::vector<std::string>{"--shell"}, session_.path(),
                                            keeperEnvironment(home_.path()));
        ASSERT_TRUE(eventually([&] { return screen().find("tevra$") != std::string::npos; }));
    }

    fs::path socket() const { return session_ / "rezoze.v1"; }

    void type(const std::string& text) {
        ViewerClient viewer(socket());
        ASSERT_TRUE(viewer.request('R', 0, static_cast<std::uint8_t>(text.size()), text));
        EXPECT_EQ(viewer.read(4), frame('T'));
        EXPECT_TRUE(viewer.closedByKeeper());
    }

    // The visible screen from a grid frame.
    std::string screen() {
        return readScreen(socket());
    }

    bool screenShows(const std::string& text) {
        return eventually([&] { return screen().find(text) != std::string::npos; });
    }

    TempDir home_{"keeper-home-"};
    TempDir session_;
    std::unique_ptr<Process> keeper_;
};

TEST_F(ShellSession, TypedCommandsRunAndTheKeeperEndsWithTheShellsStatus) {
    type("echo $((6*7))-done\r");
    EXPECT_TRUE(screenShows("42-done"));
    EXPECT_TRUE(fs::exists(session_ / "history.v1"));
    type("exit 3\r");
    auto result = keeper_->wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 3);
    EXPECT_FALSE(fs::exists(session_ / "rezoze.v1"));
    EXPECT_FALSE(fs::exists(session_ / "history.v1"));
    EXPECT_TRUE(fs::exists(session_.path()));
}

TEST_F(ShellSession, ShellEnvironmentIsExactlyTheKeepersTable) {
    type("env > env.tmp && mv env.tmp env.txt\r");
    ASSERT_TRUE(eventually([&] { return fs::exists(session_ / "env.txt"); }));
    std::ifstream in(session_ / "env.txt");
    std::set<std::string> entries;
    for (std::string line; std::getline(in, line);) entries.insert(line);
    const std::string dir = session_.path().string();
    for (const std::string& expected : {"HOME=" + dir, std::string("PATH=/bin:/usr/bin"), std::string("TERM=xterm-256color"),
                                        std::string("LC_ALL=C"), std::string("HISTFILE=/dev/null"),
                                        std::string("BASH_SILENCE_DEPRECATION_WARNING=1"), "NUVIK_REZOZE_INITIAL_HOME=" + dir})
        EXPECT_TRUE(entries.contains(expected)) << expected;
    // Bash adds its own PWD, SHLVL and _; nothing of the keeper's environment is inherited.
    for (const auto& entry : entries) {
        const std::string key = entry.substr(0, entry.find('='));
        EXPECT_TRUE(std::set<std::string>({"HOME", "PATH", "TERM", "LC_ALL", "HISTFILE", "PS1", "BASH_SILENCE_DEPRECATION_WARNING",
                                           "NUVIK_REZOZE_INITIAL_HOME", "PWD", "SHLVL", "_", "OLDPWD"})
                        .contains(key))
            << entry;
    }
}

TEST_F(ShellSession, AttachedViewersReceiveOutputAndDisplayText) {
    ViewerClient raw(socket());
    ASSERT_TRUE(raw.request('A'));
    EXPECT_NE(raw.readUntil("tevra$").find("tevra$"), std::string::npos) << "the snapshot comes first";
    ViewerClient framed(socket());
    ASSERT_TRUE(framed.request('F'));
    std::string start = framed.read(8);
    ASSERT_EQ(start.substr(0, 4), frame('V', 120, 40));
    EXPECT_NE(framed.read(beU32(start, 4)).find("tevra$"), std::string::npos);
    std::string origin = framed.read(20);
    ASSERT_EQ(origin.substr(0, 4), frame('Y', 0, 0));
    EXPECT_EQ(beU64(origin, 12), 0u) << "no history kept yet";
    std::string end = framed.read(12);
    EXPECT_EQ(end.substr(0, 4), frame('E', 0, 0));
    EXPECT_EQ(beU64(end, 4), 0u);

    type("echo out-$((1+1))\r");
    EXPECT_NE(raw.readUntil("out-2").find("out-2"), std::string::npos);
    std::string output = framed.readUntil("out-2");
    ASSERT_GE(output.size(), 8u);
    EXPECT_EQ(output.substr(0, 4), frame('O'));

    ViewerClient display(socket());
    const std::string note = "[note from a viewer]";
    ASSERT_TRUE(display.request('M', 0, static_cast<std::uint8_t>(note.size()), note));
    EXPECT_EQ(display.read(4), frame('T'));
    EXPECT_TRUE(display.closedByKeeper());
    EXPECT_NE(raw.readUntil(note).find(note), std::string::npos);
    EXPECT_TRUE(screenShows(note));
}

TEST_F(ShellSession, GrantHolderBlocksSizedAttachUntilDetached) {
    ViewerClient holder(socket());
    ASSERT_TRUE(holder.request('L', 100, 30));
    EXPECT_EQ(holder.read(4), frame('G'));
    holder.readUntil("tevra$");
    type("stty size\r");
    EXPECT_NE(holder.readUntil("30 100").find("30 100"), std::string::npos);

    // Resizing beyond 160 columns changes nothing.
    ASSERT_TRUE(holder.request('R', 161, 30));
    type("stty size\r");
    EXPECT_TRUE(eventually([&] {
        std::string s = screen();
        std::size_t first = s.find("30 100");
        return first != std::string::npos && s.find("30 100", first + 1) != std::string::npos;
    }));

    ViewerClient second(socket());
    ASSERT_TRUE(second.request('L', 80, 24));
    EXPECT_EQ(second.read(4), frame('B'));
    EXPECT_TRUE(second.closedByKeeper());

    ViewerClient detach(socket());
    ASSERT_TRUE(detach.request('X'));
    EXPECT_EQ(detach.read(4), frame('T'));
    EXPECT_TRUE(holder.closedByKeeper());

    ViewerClient third(socket());
    ASSERT_TRUE(third.request('L', 80, 24));
    EXPECT_EQ(third.read(4), frame('G'));
}

TEST_F(ShellSession, RepliesOfOneShotRequests) {
    struct Case {
        std::string request;
        std::string reply;
    };
    const Case cases[] = {
        {frame('W', 1, 0), "screen-v1\nnone\n"},
        {frame('W', 1, 1), "screen-v1\nnone\n"},
        {frame('W', 1, 2), "none\n"},
        {frame('W', 1, 4), "screen-notify-v1\nnone\n"},
        {frame('W', 0, 1), "none\n"},
        {frame('W', 1, 5), "none\n"},
        {frame('D', 0, 0), "none\n"},
        {frame('P', 0, 0), std::string("\x01P\0\0\0\0\0\0", 8)},
    };
    for (const auto& c : cases) {
        ViewerClient viewer(socket());
        ASSERT_TRUE(viewer.send(c.request));
        EXPECT_EQ(viewer.read(c.reply.size()), c.reply) << toHex(c.request);
        if (c.request[1] != 'W') {
            EXPECT_TRUE(viewer.closedByKeeper()) << toHex(c.request);
        } else {
            EXPECT_EQ(viewer.read(1, 100ms), "") << "a watch stays open";
        }
    }
}

TEST_F(ShellSession, HistoryReplyForTheNewestPage) {
    ViewerClient newest(socket());
    ASSERT_TRUE(newest.request('H'));
    ASSERT_TRUE(newest.send(std::string(8, '\0')));
    std::string reply = newest.read(16);
    ASSERT_EQ(reply.size(), 16u);
    EXPECT_EQ(reply.substr(0, 4), frame('H', 120, 0));
    EXPECT_EQ(beU64(reply, 4), 0u);
    EXPECT_EQ(beU32(reply, 12), 0u);
    EXPECT_TRUE(newest.closedByKeeper());

    ViewerClient outside(socket());
    ASSERT_TRUE(outside.request('H'));
    ASSERT_TRUE(outside.send(std::string("\0\0\0\0\0\0\0\x05", 8)));
    EXPECT_TRUE(outside.closedByKeeper());
    EXPECT_EQ(outside.received(), "");

    type("printf '\\033[?1049h'; read -r held\r");
    ASSERT_TRUE(eventually([&] {
        ViewerClient alternate(socket());
        alternate.request('H');
        alternate.send(std::string(8, '\0'));
        return alternate.read(16) == frame('H', 0, 0) + std::string(12, '\0');
    }));
}

TEST_F(ShellSession, RequestsOutsideTheirStateOrModeCloseWithoutReply) {
    const std::string cases[] = {
        frame('C', 0, 1) + "x",  // managed sessions only
        frame('J', 0, 0),        // managed sessions only
        frame('Z', 0, 0),        // size-controlled sessions only
        frame('Q', 0, 0),        // unknown letter
        std::string("\x02S\0\0", 4),
        frame('S', 1, 0),
        frame('D', 0, 1),
        frame('F', 0, 24),
        frame('R', 0, 0),  // empty input
        frame('A') + frame('K', 'T'),  // fixture keys in the fixture only
    };
    for (const auto& request : cases) {
        ViewerClient viewer(socket());
        ASSERT_TRUE(viewer.send(request));
        EXPECT_TRUE(viewer.closedByKeeper()) << toHex(request);
        if (request[1] != 'A') {
            EXPECT_EQ(viewer.received(), "") << toHex(request);
        }
    }
}

TEST_F(ShellSession, SeventhViewerIsClosedAtOnce) {
    std::vector<std::unique_ptr<ViewerClient>> watchers;
    for (int i = 0; i < 6; ++i) {
        watchers.push_back(std::make_unique<ViewerClient>(socket()));
        ASSERT_TRUE(watchers.back()->request('W'));
        EXPECT_EQ(watchers.back()->read(5), "none\n");
    }
    ViewerClient seventh(socket());
    EXPECT_TRUE(seventh.closedByKeeper());
    watchers.pop_back();
    EXPECT_TRUE(eventually([&] {
        ViewerClient again(socket());
        again.request('D');
        return again.read(5, 1s) == "none\n";
    }));
}

TEST_F(ShellSession, ViewerThatStopsReadingIsDroppedWhileOthersContinue) {
    ViewerClient stalled(socket());
    int small = 4096;
    ::setsockopt(stalled.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(stalled.request('A'));
    ViewerClient reader(socket());
    ASSERT_TRUE(reader.request('A'));
    reader.readUntil("tevra$");
    type("for i in $(seq 1 4000); do echo line-$i-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx; done; echo all-$((1+1))-done\r");
    EXPECT_NE(reader.readUntil("all-2-done", 30s).find("line-4000-"), std::string::npos);
    EXPECT_TRUE(stalled.closedByKeeper());
    EXPECT_EQ(stalled.received().find("line-4000-"), std::string::npos);
}

TEST_F(ShellSession, GridFollowerGetsOneNoticePerGrid) {
    ViewerClient follower(socket());
    ASSERT_TRUE(follower.request('S', 0, 1));
    std::string header = follower.read(8);
    ASSERT_EQ(header.substr(0, 4), frame('S', 120, 40));
    follower.read(beU32(header, 4));
    type("echo one\r");
    EXPECT_EQ(follower.read(4), frame('U'));
    type("echo two\r");
    EXPECT_EQ(follower.read(4, 300ms), "") << "no second notice before the next grid";
    ASSERT_TRUE(follower.request('S'));
    header = follower.read(8);
    ASSERT_EQ(header.substr(0, 4), frame('S', 120, 40));
    EXPECT_NE(follower.read(beU32(header, 4)).find("two"), std::string::npos);
    type("echo three\r");
    EXPECT_EQ(follower.read(4), frame('U'));
}

}  // namespace
}  // namespace nuvik::keeper::test
