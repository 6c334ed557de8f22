#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Rezoze/RezozeHistory.hpp"
#include "Rezoze/RezozeInput.hpp"
#include "Rezoze/RezozeScreen.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {
namespace asio = boost::asio;
using testing::IoPool;

// A non-blocking socket pair: the test writes the keeper's side by hand.
struct Pair {
    int ours = -1, keeper = -1;
    Pair() {
        int fds[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds);
        ours = fds[0], keeper = fds[1];
    }
    ~Pair() {
        ::close(ours);
        if (keeper >= 0) ::close(keeper);
    }
    void write(std::string_view bytes) const { ASSERT_EQ(::send(keeper, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
    void hangUp() {
        ::close(keeper);
        keeper = -1;
    }
};

std::string frame(char kind, int columns, int rows, std::string payload, std::uint32_t length) {
    std::string bytes{'\x01', kind, static_cast<char>(columns), static_cast<char>(rows)};
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((length >> shift) & 0xFF);
    return bytes + payload;
}
std::string frame(std::string payload, int columns = 80, int rows = 24) {
    const auto length = static_cast<std::uint32_t>(payload.size());
    return frame('S', columns, rows, std::move(payload), length);
}

auto soon() { return RezozeScreen::Clock::now() + std::chrono::seconds(2); }

TEST(RezozeScreen, RejectsHeadersOutsideTheFrameRules) {
    for (auto bad : {frame('S', 0, 24, "", 0), frame('S', 161, 24, "", 0), frame('S', 80, 0, "", 0),
                     frame('S', 80, 65, "", 0), frame('V', 80, 24, "", 0), frame('U', 80, 24, "", 0),
                     frame('S', 80, 24, "", 65'537)})
        EXPECT_FALSE(RezozeScreen::frameLength(bad)) << bad.size();
    EXPECT_EQ(RezozeScreen::frameLength(frame('S', 160, 64, "", 65'536)), 65'544u);
}

TEST(RezozeScreen, ReadsGridsInBothModes) {
    IoPool pool;
    {  // Streaming stops at the frame's end and leaves the next bytes unread.
        Pair pair;
        pair.write(std::string(RezozeScreen::noticeFrame) + std::string(RezozeScreen::noticeFrame) + frame("ab") + "Z");
        auto grid = pool.run([&]() { return RezozeScreen::grid(pair.ours, false, true, soon()); });
        ASSERT_TRUE(grid);
        EXPECT_EQ(grid->columns, 80);
        EXPECT_EQ(grid->vt.toString(), "ab");
        char left = 0;
        EXPECT_EQ(::recv(pair.ours, &left, 1, 0), 1);
        EXPECT_EQ(left, 'Z');
    }
    {  // Without notices allowed a leading notice is an error.
        Pair pair;
        pair.write(std::string(RezozeScreen::noticeFrame) + frame("ab"));
        EXPECT_FALSE(pool.run([&]() { return RezozeScreen::grid(pair.ours, false, false, soon()); }));
    }
    {  // One-shot: an empty payload counts once the keeper closes; a byte after the frame fails.
        Pair pair;
        pair.write(frame(""));
        pair.hangUp();
        auto grid = pool.run([&]() { return RezozeScreen::grid(pair.ours, true, false, soon()); });
        ASSERT_TRUE(grid);
        EXPECT_TRUE(grid->vt.empty());
        Pair extra;
        extra.write(frame("x") + "!");
        extra.hangUp();
        EXPECT_FALSE(pool.run([&]() { return RezozeScreen::grid(extra.ours, true, false, soon()); }));
    }
    {  // A frame that arrives in pieces while the reader waits.
        Pair pair;
        std::string whole = frame(std::string(10'000, 'q'));
        pair.write(whole.substr(0, 5));
        std::thread later([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            pair.write(whole.substr(5));
        });
        auto grid = pool.run([&]() { return RezozeScreen::grid(pair.ours, false, false, soon()); });
        later.join();
        ASSERT_TRUE(grid);
        EXPECT_EQ(grid->vt.size(), 10'000u);
    }
    {  // A deadline in the past fails at once; a one-shot screen must be UTF-8.
        Pair pair;
        pair.write(frame("ok"));
        EXPECT_FALSE(pool.run([&]() { return RezozeScreen::grid(pair.ours, false, false, RezozeScreen::Clock::now()); }));
        Pair bad;
        bad.write(frame("\xFF"));
        bad.hangUp();
        EXPECT_FALSE(pool.run([&]() { return RezozeScreen::read(bad.ours, "web"); }));
    }
}

TEST(RezozeScreen, NoticesAreExactOrFail) {
    IoPool pool;
    Pair pair;
    auto quiet = pool.run([&]() { return RezozeScreen::notice(pair.ours, RezozeScreen::Clock::now() + std::chrono::milliseconds(30)); });
    ASSERT_TRUE(quiet);
    EXPECT_FALSE(*quiet);
    pair.write(RezozeScreen::noticeFrame);
    EXPECT_EQ(pool.run([&]() { return RezozeScreen::notice(pair.ours, soon()); }).value_or(false), true);
    pair.write(std::string_view("\x01T\x00\x00", 4));
    EXPECT_FALSE(pool.run([&]() { return RezozeScreen::notice(pair.ours, soon()); }));
    pair.hangUp();
    EXPECT_FALSE(pool.run([&]() { return RezozeScreen::notice(pair.ours, soon()); }));
}

TEST(RezozeInput, PayloadRulesAndMessages) {
    EXPECT_TRUE(RezozeInput::payload(std::string(1023, 'a')));
    auto large = RezozeInput::payload(std::string(1024, 'a'));
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().code, WireErrorCode::tooLarge);
    EXPECT_EQ(large.error().message, "Managed shell commands may contain up to 1023 UTF-8 bytes.");
    EXPECT_EQ(large.error().noSessionInput, true);
    for (std::string bad : {std::string(""), std::string("ls\r"), std::string("a\x1b[A"), std::string("a\0b", 3),
                            std::string("x\x7f")}) {
        auto refused = RezozeInput::payload(bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "Managed Send permits text, tabs and newlines only.");
    }
    EXPECT_TRUE(RezozeInput::payload("echo\t\"h\xC3\xA9\"\nls"));
}

TEST(RezozeInput, DeliveryMapsEveryReceipt) {
    IoPool pool;
    auto current = [] { return true; };
    struct Case {
        std::string reply;
        std::optional<std::string> message;  // none: delivered
    };
    for (const Case& c : {Case{std::string("\x01G\x00\x00\x01T\x00\x00", 8), std::nullopt}, Case{std::string("\x01G\x00\x00\x01" "F\x00\x00", 8), "Tevra could not write to the shell."},
                          Case{std::string("\x01G\x00\x00\x01U\x00\x00", 8), "Delivery is unconfirmed. Check the shell before sending again."},
                          Case{std::string("\x01" "B\x00\x00", 4), "Tevra did not grant control. Your text was not sent."}}) {
        Pair pair;
        pair.write(c.reply);
        auto result = pool.run([&]() { return RezozeInput::deliver("ls", pair.ours, current, {}); });
        if (!c.message) {
            EXPECT_TRUE(result);
            char sent[2];
            EXPECT_EQ(::recv(pair.keeper, sent, 2, 0), 2);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(clientError(result.error()).message, *c.message);
        }
    }
    // A keeper replaced between grant and payload: no grant, nothing sent.
    Pair pair;
    pair.write(std::string("\x01G\x00\x00", 4));
    auto stale = pool.run([&]() { return RezozeInput::deliver("ls", pair.ours, [] { return false; }, {}); });
    ASSERT_FALSE(stale);
    EXPECT_EQ(clientError(stale.error()).noSessionInput, true);
    char none;
    EXPECT_EQ(::recv(pair.keeper, &none, 1, 0), -1);
}

std::string page(int columns, std::uint64_t older, std::string text) {
    std::string bytes{'\x01', 'H', static_cast<char>(columns), 0};
    for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>((older >> shift) & 0xFF);
    const auto length = static_cast<std::uint32_t>(text.size());
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((length >> shift) & 0xFF);
    return bytes + text;
}

TEST(RezozeHistory, DecodesAndChecksPages) {
    const std::string instance(64, 'a');
    auto first = RezozeHistory::decode(page(80, 300, "one\ntwo\n"), instance, std::nullopt);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->columns, 80);
    EXPECT_EQ((*first)->older, (TerminalHistoryCursor{instance, 300}));
    auto last = RezozeHistory::decode(page(0, 0, "old\n"), instance, 300);
    ASSERT_TRUE(last && *last);
    EXPECT_FALSE((*last)->columns);
    EXPECT_FALSE((*last)->older);
    auto empty = RezozeHistory::decode(page(80, 0, ""), instance, std::nullopt);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);
    EXPECT_FALSE(RezozeHistory::decode(page(80, 300, "x\n"), instance, 300));     // not older
    EXPECT_FALSE(RezozeHistory::decode(page(80, 3, "a\tb\n"), instance, std::nullopt));
    EXPECT_FALSE(RezozeHistory::decode(page(80, 3, "a\x1b[m\n"), instance, std::nullopt));
    EXPECT_FALSE(RezozeHistory::decode(page(161, 3, "a\n"), instance, std::nullopt));
    EXPECT_FALSE(RezozeHistory::decode(page(80, 3, "a\n").substr(0, 17), instance, std::nullopt));
    EXPECT_EQ(RezozeHistory::expired().message, "History changed. Read the latest window again.");
    EXPECT_EQ(RezozeHistory::instance(RezozePeer::Token{}).size(), 64u);
}

TEST(RezozeHistory, ReadsUntilTheKeeperCloses) {
    IoPool pool;
    {
        Pair pair;
        pair.hangUp();
        auto gone = pool.run([&]() { return RezozeHistory::read(pair.ours, std::string(64, 'a'), 40); });
        ASSERT_FALSE(gone);
        EXPECT_EQ(clientError(gone.error()).message, "History changed. Read the latest window again.");
    }
    {
        Pair pair;
        pair.hangUp();
        auto newest = pool.run([&]() { return RezozeHistory::read(pair.ours, std::string(64, 'a'), std::nullopt); });
        ASSERT_FALSE(newest);
        EXPECT_NE(clientError(newest.error()).code, WireErrorCode::stalePrompt);
    }
    {
        Pair pair;
        std::thread keeper([&] {
            std::string big(65'537, 'x');
            std::size_t sent = 0;
            while (sent < big.size()) {
                ssize_t n = ::send(pair.keeper, big.data() + sent, big.size() - sent, MSG_NOSIGNAL);
                if (n > 0) sent += static_cast<std::size_t>(n);
                else if (n < 0 && errno != EAGAIN) break;
                else std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        EXPECT_FALSE(pool.run([&]() { return RezozeHistory::read(pair.ours, std::string(64, 'a'), std::nullopt); }));
        ::shutdown(pair.ours, SHUT_RDWR);
        keeper.join();
    }
}

}  // namespace
}  // namespace nuvik::host
