// The keeper with its real program-status and history modules, seen only
// through the viewer socket and the keeper's own command line.

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <memory>
#include <regex>
#include <thread>

#include "Support/KeeperHarness.hpp"

namespace nuvik::keeper::test {
namespace {

namespace fs = std::filesystem;

std::string cursorBytes(std::uint64_t cursor) {
    std::string out;
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((cursor >> shift) & 0xFF);
    return out;
}

struct HistoryReply {
    bool replied = false;
    std::uint8_t columns = 0;
    std::uint64_t next = 0;
    std::string bytes;
};

// The row numbers of "row-NNNNN" lines, in order.
std::vector<int> rowNumbers(const std::string& text) {
    static const std::regex row("^row-([0-9]{5}) ");
    std::vector<int> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::smatch match;
        const std::string line = text.substr(start, end - start);
        if (std::regex_search(line, match, row)) out.push_back(std::stoi(match[1]));
        start = end + 1;
    }
    return out;
}

bool consecutive(const std::vector<int>& numbers, int first, int last) {
    if (numbers.size() != static_cast<std::size_t>(last - first + 1)) return false;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i] != first + static_cast<int>(i)) return false;
    }
    return true;
}

class KeeperWithServices : public ::testing::Test {
protected:
    void start(std::map<std::string, std::string> extra = {}) {
        auto env = keeperEnvironment(home_.path());
        env.insert(extra.begin(), extra.end());
        keeper_ = std::make_unique<Process>(keeperExecutable(), std::vector<std::string>{"--shell"}, session_.path(), env);
        ASSERT_TRUE(eventually([&] { return screen().find("tevra$") != std::string::npos; }));
    }

    fs::path socket() const { return session_ / "rezoze.v1"; }

    void type(const std::string& text) {
        ViewerClient viewer(socket());
        ASSERT_TRUE(viewer.request('R', static_cast<std::uint8_t>(text.size() >> 8), static_cast<std::uint8_t>(text.size()), text));
        ASSERT_EQ(viewer.read(4), frame('T'));
    }

    std::string screen() {
        return readScreen(socket());
    }

    bool screenShows(const std::string& text) {
        return eventually([&] { return screen().find(text) != std::string::npos; });
    }

    HistoryReply history(std::uint64_t cursor) {
        ViewerClient viewer(socket());
        HistoryReply reply;
        if (!viewer.request('H') || !viewer.send(cursorBytes(cursor))) return reply;
        const std::string header = viewer.read(16, 5s);
        if (header.size() != 16) return reply;
        EXPECT_EQ(header.substr(0, 2), std::string("\x01H"));
        reply.replied = true;
        reply.columns = static_cast<std::uint8_t>(header[2]);
        reply.next = beU64(header, 4);
        reply.bytes = viewer.read(beU32(header, 12), 5s);
        EXPECT_TRUE(viewer.closedByKeeper());
        return reply;
    }

    // Every kept row and the screen, oldest first, read page by page.
    std::string wholeHistory(std::size_t* pages = nullptr) {
        std::vector<std::string> read;
        std::uint64_t cursor = 0;
        do {
            auto reply = history(cursor);
            if (!reply.replied) return {};
            read.push_back(reply.bytes);
            cursor = reply.next;
        } while (cursor != 0 && read.size() < 10000);
        if (pages) *pages = read.size();
        std::string text;
        for (auto it = read.rbegin(); it != read.rend(); ++it) text += *it;
        return text;
    }

    // Prints rows "row-00001 ..." to "row-NNNNN ..." and waits for the prompt after them.
    void printRows(int count) {
        type("seq -f 'row-%05g abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789' 1 " + std::to_string(count) +
             "; echo rows-$((40+2))\r");
        ASSERT_TRUE(screenShows("rows-42"));
    }

    TempDir home_{"keeper-home-"};
    TempDir session_;
    std::unique_ptr<Process> keeper_;
};

TEST_F(KeeperWithServices, ProgramStatusReportsBecomeTheStatusRow) {
    start();
    ViewerClient watcher(socket());
    ASSERT_TRUE(watcher.request('W'));
    EXPECT_EQ(watcher.readUntil("\n"), "none\n");

    // "QnVpbGQ=" is Build.
    type("printf '\\033]7501;state=working:title=QnVpbGQ=\\007'\r");
    EXPECT_EQ(watcher.readUntil("\n"), "working\t\t\t\tBuild\t\n");
    {
        ViewerClient describe(socket());
        ASSERT_TRUE(describe.request('D', 0));
        EXPECT_EQ(describe.readUntil("\n"), "\tworking\t\t\t\tBuild\t\n");
    }
    type("printf '\\033]7501;id=a:state=blocked:kind=question:app=codex\\033\\\\'\r");
    EXPECT_EQ(watcher.readUntil("\n"), "blocked\tquestion\t\tcodex\t\t\n");

    // A prompt mark drops working and blocked records.
    type("printf '\\033]133;A\\007'\r");
    EXPECT_EQ(watcher.readUntil("\n"), "none\n");

    // An anonymous idle report naming an agent is an announcement.
    type("printf '\\033]7501;state=idle:app=claude\\007'\r");
    EXPECT_EQ(watcher.readUntil("\n"), "idle\t\t\tclaude\t\t\n");
    ViewerClient probe(socket());
    ASSERT_TRUE(probe.request('P'));
    EXPECT_EQ(probe.read(8), std::string("\x01P\x01\x00\x00\x00\x00\x01", 8));
}

TEST_F(KeeperWithServices, TerminalQueriesAreAnsweredToTheProgram) {
    start();
    // The answers arrive as the program's input.
    type("printf '\\033[c'; IFS= read -rs -t 5 -d c da; echo \"DA=${da:1}c\"\r");
    EXPECT_TRUE(screenShows("DA=[?62;22c"));
    type("printf '\\033]7501;?\\007'; IFS= read -rs -t 5 -d $'\\a' caps; echo \"CAPS=${caps:2}\"\r");
    EXPECT_TRUE(screenShows("CAPS=7501;?:states=idle,working,done,blocked,error:kinds=permission,question,auth"));
}

TEST_F(KeeperWithServices, LongHistoryIsReadBackPageByPageAndProgressively) {
    start();
    constexpr int kRows = 8000;  // about 600 KB: old pages are compressed while the keeper idles
    printRows(kRows);
    std::this_thread::sleep_for(500ms);

    std::size_t pages = 0;
    const std::string text = wholeHistory(&pages);
    EXPECT_TRUE(consecutive(rowNumbers(text), 1, kRows)) << "every row once, in order";
    EXPECT_GT(pages, static_cast<std::size_t>(kRows / 256));

    // A progressive attach sends the same history as 'B' pages, newest first.
    ViewerClient viewer(socket());
    ASSERT_TRUE(viewer.request('F'));
    std::string header = viewer.read(8);
    ASSERT_EQ(header.substr(0, 2), "\x01V");
    EXPECT_EQ(static_cast<std::uint8_t>(header[2]), 120);
    const std::string visible = viewer.read(beU32(header, 4));
    const std::string origin = viewer.read(20);
    ASSERT_EQ(origin.substr(0, 4), std::string("\x01Y\x00\x00", 4));
    const std::uint64_t kept = beU64(origin, 12);
    std::vector<std::string> received;
    std::uint32_t sequence = 0;
    for (;;) {
        std::string frameHeader = viewer.read(4);
        ASSERT_EQ(frameHeader.size(), 4u);
        if (frameHeader[1] == 'E') {
            EXPECT_EQ(frameHeader[2], 0) << "nothing changed during the transfer";
            EXPECT_EQ(beU64(viewer.read(8), 0), kept);
            break;
        }
        ASSERT_EQ(frameHeader, frame('B'));
        const std::string rest = viewer.read(16);
        EXPECT_EQ(beU32(rest, 8), sequence++);
        received.push_back(viewer.read(beU32(rest, 12)));
    }
    std::string pagesText;
    for (auto it = received.rbegin(); it != received.rend(); ++it) pagesText += *it;
    EXPECT_EQ(pagesText.size(), kept);
    auto numbers = rowNumbers(pagesText);
    ASSERT_FALSE(numbers.empty());
    EXPECT_TRUE(consecutive(numbers, 1, numbers.back()));
    auto onScreen = rowNumbers(visible.substr(visible.starts_with("\x1b[0m") ? 4 : 0));
    ASSERT_FALSE(onScreen.empty());
    EXPECT_EQ(onScreen.front(), numbers.back() + 1) << "the screen continues where the history ends";
}

TEST_F(KeeperWithServices, OldCursorsAreRefusedAfterAResizeAndTheRowsSurviveIt) {
    start();
    constexpr int kRows = 600;
    printRows(kRows);
    auto first = history(0);
    ASSERT_TRUE(first.replied);
    EXPECT_EQ(first.columns, 120);
    ASSERT_NE(first.next, 0u);
    ASSERT_TRUE(history(first.next).replied) << "the cursor is good before the resize";

    {
        ViewerClient sized(socket());
        ASSERT_TRUE(sized.request('L', 100, 30));
        EXPECT_EQ(sized.read(4), frame('G'));
    }
    ASSERT_TRUE(eventually([&] { return screen().size() > 0 && history(0).columns == 100; }));

    ViewerClient stale(socket());
    ASSERT_TRUE(stale.request('H'));
    ASSERT_TRUE(stale.send(cursorBytes(first.next)));
    EXPECT_TRUE(stale.closedByKeeper());
    EXPECT_EQ(stale.received(), "") << "an old cursor gets no reply";

    // The rows pushed off by the shorter screen join the history; none is lost or doubled.
    EXPECT_TRUE(consecutive(rowNumbers(wholeHistory()), 1, kRows));
    // Taller again: rows come back onto the screen and leave the history.
    {
        ViewerClient sized(socket());
        ASSERT_TRUE(sized.request('L', 120, 50));
        EXPECT_EQ(sized.read(4), frame('G'));
    }
    ASSERT_TRUE(eventually([&] { return history(0).columns == 120; }));
    EXPECT_TRUE(consecutive(rowNumbers(wholeHistory()), 1, kRows));
}

TEST_F(KeeperWithServices, RingSizeComesFromTheEnvironment) {
    for (const char* bad : {"32767", "+32768", "", "64k", "67108865"}) {
        TempDir session;
        auto env = keeperEnvironment(home_.path());
        env["NUVIK_REZOZE_HISTORY_BYTES"] = bad;
        Process keeper(keeperExecutable(), {"--shell"}, session.path(), env);
        auto result = keeper.wait();
        ASSERT_TRUE(result) << bad;
        EXPECT_EQ(result->status, 2) << bad;
        EXPECT_EQ(result->out + result->err, "") << bad;
        EXPECT_FALSE(fs::exists(session / "rezoze.v1")) << bad;
    }
    // The smallest ring keeps only the newest whole rows.
    start({{"NUVIK_REZOZE_HISTORY_BYTES", "32768"}});
    constexpr int kRows = 2000;
    printRows(kRows);
    auto reply = history(0);
    ASSERT_TRUE(reply.replied);
    const std::string text = wholeHistory();
    auto numbers = rowNumbers(text);
    ASSERT_FALSE(numbers.empty());
    EXPECT_GT(numbers.front(), 1) << "the oldest rows were dropped";
    EXPECT_TRUE(consecutive(numbers, numbers.front(), kRows));
    EXPECT_TRUE(text.starts_with("row-")) << "the ring drops whole rows";
}

TEST_F(KeeperWithServices, AnotherProcessReadsTheSpilledHistory) {
    TempDir store("keeper-store-");
    const std::string root = fs::canonical(store.path()).string();
    if (::setxattr(root.c_str(), "user.nuvik.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "the file system under " << root << " refuses user extended attributes";
    ::removexattr(root.c_str(), "user.nuvik.probe");
    start({{"NUVIK_REZOZE_HISTORY_ROOT", root}});
    constexpr int kRows = 4000;
    printRows(kRows);
    const std::string kept = wholeHistory();
    auto env = keeperEnvironment(home_.path());
    env["NUVIK_REZOZE_HISTORY_ROOT"] = root;

    Process reader(keeperExecutable(), {"--read-history", std::to_string(keeper_->pid())}, home_.path(), env);
    auto result = reader.wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0) << result->err;
    // The newest rows, at most four slots of 32 KiB, whole and in order.
    EXPECT_GT(result->out.size(), 64u * 1024);
    EXPECT_LE(result->out.size(), 128u * 1024);
    EXPECT_NE(kept.find(result->out), std::string::npos);
    auto numbers = rowNumbers(result->out);
    ASSERT_FALSE(numbers.empty());
    EXPECT_TRUE(consecutive(numbers, numbers.front(), numbers.back()));
    EXPECT_GT(numbers.back(), kRows - 50) << "the spill keeps up with the rows that left the screen";

    // Without the root, or for a keeper that has gone, there is nothing to read.
    env.erase("NUVIK_REZOZE_HISTORY_ROOT");
    Process noRoot(keeperExecutable(), {"--read-history", std::to_string(keeper_->pid())}, home_.path(), env);
    EXPECT_EQ(noRoot.wait()->status, 1);
    type("exit\r");
    ASSERT_TRUE(keeper_->wait());
    env["NUVIK_REZOZE_HISTORY_ROOT"] = root;
    Process gone(keeperExecutable(), {"--read-history", std::to_string(keeper_->pid())}, home_.path(), env);
    auto goneResult = gone.wait();
    ASSERT_TRUE(goneResult);
    EXPECT_EQ(goneResult->status, 1);
    EXPECT_EQ(goneResult->out, "");
}

}  // namespace
}  // namespace nuvik::keeper::test
