#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "Support/KeeperHarness.hpp"

namespace nuvik::keeper::test {
namespace {

namespace fs = std::filesystem;

std::string hex(const std::string& bytes) { return toHex(bytes); }

// A managed keeper run from a folder that holds the host it admits.
class ManagedSession : public ::testing::Test {
protected:
    void start(std::vector<std::string> args) {
        keeper_ = std::make_unique<Process>(install_.keeper(), args, session_.path(), keeperEnvironment(home_.path()));
        ASSERT_TRUE(eventually([&] { return fs::exists(session_ / "history.v1"); }));
    }
    fs::path socket() const { return session_ / "rezoze.v1"; }
    std::vector<std::string> peerOutput(const RunResult& result) {
        std::vector<std::string> lines;
        std::stringstream in(result.out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    HostInstall install_;
    TempDir home_{"keeper-home-"};
    TempDir session_;
    std::unique_ptr<Process> keeper_;
};

TEST_F(ManagedSession, PrivilegedRequestsAreAcceptedOnlyFromTheHost) {
    start({"--managed-shell"});
    const std::string input = "echo typed-by-host\r";
    const std::string request = hex(frame('R', 0, static_cast<std::uint8_t>(input.size())) + input);

    auto host = install_.runPeer(install_.host(), socket(), {"send:" + request, "recv:4", "eof"});
    EXPECT_EQ(peerOutput(host), (std::vector<std::string>{hex(frame('T')), "eof"}));

    // The same program file elsewhere, this process, and the host with
    // injected libraries are all refused without a reply.
    auto copy = install_.runPeer(testExecutable(), socket(), {"send:" + request, "recv:4", "eof"});
    EXPECT_EQ(peerOutput(copy), (std::vector<std::string>{"", "eof"}));
    auto preload = install_.runPeer(install_.host(), socket(), {"send:" + request, "recv:4", "eof"},
                                    {{"LD_LIBRARY_PATH", "/nonexistent"}});
    EXPECT_EQ(peerOutput(preload), (std::vector<std::string>{"", "eof"}));
    ViewerClient self(socket());
    ASSERT_TRUE(self.send(fromHex(request)));
    EXPECT_TRUE(self.closedByKeeper());
    EXPECT_EQ(self.received(), "");
}

TEST_F(ManagedSession, WatchCapabilitiesDependOnTheCheckedPeer) {
    start({"--managed-shell"});
    auto host = install_.runPeer(install_.host(), socket(), {"send:" + hex(frame('W', 1, 3)), "recv:21"});
    EXPECT_EQ(peerOutput(host), (std::vector<std::string>{hex("managed-keys-v1\nnone\n")}));
    auto hostNotify = install_.runPeer(install_.host(), socket(), {"send:" + hex(frame('W', 1, 4)), "recv:28"});
    EXPECT_EQ(peerOutput(hostNotify), (std::vector<std::string>{hex("managed-keys-notify-v1\nnone\n")}));

    ViewerClient other(socket());
    ASSERT_TRUE(other.request('W', 1, 3));
    EXPECT_EQ(other.read(15), "screen-v1\nnone\n");
    ViewerClient levelTwo(socket());
    ASSERT_TRUE(levelTwo.request('W', 1, 2));
    EXPECT_EQ(levelTwo.read(5), "none\n");
}

TEST_F(ManagedSession, KeyboardHolderTypesAndIsNotified) {
    start({"--managed-shell"});
    const std::string keys = "echo kb-$((2+3))\r";
    auto host = install_.runPeer(install_.host(), socket(),
                                 {"send:" + hex(frame('J', 0, 1)), "recv:4",
                                  "send:" + hex(frame('I', 0, static_cast<std::uint8_t>(keys.size())) + keys), "recv:4",
                                  "send:" + hex(frame('I', 0x20, 0x01)), "eof"});
    EXPECT_EQ(peerOutput(host), (std::vector<std::string>{hex(frame('G')), hex(frame('U')), "eof"}))
        << "8,193 bytes of input close the holder";
    ASSERT_TRUE(eventually([&] {
        ViewerClient grid(socket());
        grid.request('S');
        std::string header = grid.read(8, 1s);
        return header.size() == 8 && grid.read(beU32(header, 4), 1s).find("kb-5") != std::string::npos;
    }));
}

TEST_F(ManagedSession, ManagedSendTypesAPasteAndEnter) {
    start({"--managed-shell"});
    const std::string text = "echo sent-$((3*3))";
    auto host = install_.runPeer(install_.host(), socket(),
                                 {"send:" + hex(frame('C', 0, static_cast<std::uint8_t>(text.size())) + text), "recv:8", "eof"});
    EXPECT_EQ(peerOutput(host), (std::vector<std::string>{hex(frame('G') + frame('T')), "eof"}));
    ASSERT_TRUE(eventually([&] {
        ViewerClient grid(socket());
        grid.request('S');
        std::string header = grid.read(8, 1s);
        return header.size() == 8 && grid.read(beU32(header, 4), 1s).find("sent-9") != std::string::npos;
    }));

    // A program that turned on bracketed paste gets the text bracketed.
    const std::string catCommand = "printf '\\033[?2004h'; cat -v\r";
    auto prepare = install_.runPeer(install_.host(), socket(),
                                    {"send:" + hex(frame('R', 0, static_cast<std::uint8_t>(catCommand.size())) + catCommand),
                                     "recv:4"});
    EXPECT_EQ(peerOutput(prepare), (std::vector<std::string>{hex(frame('T'))}));
    ASSERT_TRUE(eventually([&] {
        auto paste = install_.runPeer(install_.host(), socket(), {"send:" + hex(frame('C', 0, 5) + "paste"), "recv:8"});
        ViewerClient grid(socket());
        grid.request('S');
        std::string header = grid.read(8, 1s);
        return header.size() == 8 && grid.read(beU32(header, 4), 1s).find("^[[200~paste^[[201~") != std::string::npos;
    }));

    // Text that could end a bracketed paste or act as keys is refused whole.
    const std::string escape = "a\x1b[201~b";
    auto refused = install_.runPeer(install_.host(), socket(),
                                    {"send:" + hex(frame('C', 0, static_cast<std::uint8_t>(escape.size())) + escape), "recv:8"});
    EXPECT_EQ(peerOutput(refused), (std::vector<std::string>{hex(frame('G') + frame('F'))}));
    auto tooLong = install_.runPeer(install_.host(), socket(), {"send:" + hex(frame('C', 4, 0)), "recv:4", "eof"});
    EXPECT_EQ(peerOutput(tooLong), (std::vector<std::string>{"", "eof"})) << "1,024 bytes are refused";
}

TEST_F(ManagedSession, SizeControlledSessionAdmitsOnlyTheHost) {
    start({"--managed-shell", "--size-control"});
    auto host = install_.runPeer(install_.host(), socket(),
                                 {"send:" + hex(frame('Z')), "recv:4", "send:" + hex(frame('R', 100, 30)), "recv:4",
                                  "send:" + hex(frame('R', 161, 30)), "recv:4"});
    EXPECT_EQ(peerOutput(host), (std::vector<std::string>{hex(frame('G')), hex(frame('T')), hex(frame('F'))}));

    ViewerClient other(socket());
    ASSERT_TRUE(other.connected());
    // The refusal may come before the request is even sent.
    (void)other.request('W');
    EXPECT_TRUE(other.closedByKeeper());
    EXPECT_EQ(other.received(), "") << "requests are not read before admission";

    // A size controller makes the session busy for another one.
    auto first = std::make_unique<Process>(install_.host(),
                                           std::vector<std::string>{"--as-peer", socket().string(), "send:" + hex(frame('Z')),
                                                                    "recv:4", "recv:4"},
                                           install_.folder(), std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(first->readOut(9), hex(frame('G')) + "\n");
    auto second = install_.runPeer(install_.host(), socket(), {"send:" + hex(frame('Z')), "recv:4", "eof"});
    EXPECT_EQ(peerOutput(second), (std::vector<std::string>{hex(frame('B')), "eof"}));
}

TEST_F(ManagedSession, KeyboardHolderLeavesRoomForASizeControllerButNotForManagedText) {
    start({"--managed-shell", "--size-control"});
    Process holder(install_.host(), {"--as-peer", socket().string(), "send:" + hex(frame('J')), "recv:4", "recv:4"},
                   install_.folder(), {{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(holder.readOut(9), hex(frame('G')) + "\n");
    auto sizer = install_.runPeer(install_.host(), socket(), {"send:" + hex(frame('Z')), "recv:4"});
    EXPECT_EQ(peerOutput(sizer), (std::vector<std::string>{hex(frame('G'))}));
    auto text = install_.runPeer(install_.host(), socket(), {"send:" + hex(frame('C', 0, 1) + "x"), "recv:4", "eof"});
    EXPECT_EQ(peerOutput(text), (std::vector<std::string>{"", "eof"})) << "the grant is held";
}

TEST(VerifyPeer, WithoutDescriptor3AnswersOther) {
    HostInstall install;
    TempDir dir;
    Process check(install.keeper(), {"--verify-peer"}, dir.path(), {});
    auto result = check.wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->out, "O");
}

}  // namespace
}  // namespace nuvik::keeper::test
