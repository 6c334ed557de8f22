#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Session/KeeperServices.hpp"
#include "Terminal/Terminal.hpp"

namespace nuvik::keeper {
namespace {

// Records what the terminal hands to the history.
class RecordingHistory : public KeeperHistory {
public:
    struct Row {
        std::string text;
        bool replaced;
    };
    void acceptRow(std::string_view row, bool replaced) override { rows.push_back({std::string(row), replaced}); }
    void replaceTail(std::size_t count) override { tails.push_back(count); }
    std::vector<Row> rows;
    std::vector<std::size_t> tails;
};

std::string numberedRows(int first, int last) {
    std::string text;
    for (int i = first; i <= last; ++i) text += "row " + std::to_string(i) + "\r\n";
    return text;
}

TEST(Terminal, RowsScrollingOffThePrimaryScreenGoToTheHistory) {
    RecordingHistory history;
    auto terminal = Terminal::create(120, 40, history);
    ASSERT_TRUE(terminal);
    terminal->feed(numberedRows(1, 45));
    ASSERT_EQ(history.rows.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(history.rows[static_cast<std::size_t>(i)].text, "row " + std::to_string(i + 1) + "\n");
        EXPECT_FALSE(history.rows[static_cast<std::size_t>(i)].replaced);
    }
    // The alternate screen keeps nothing.
    terminal->feed("\x1b[?1049h" + numberedRows(100, 200));
    EXPECT_TRUE(terminal->altScreen());
    EXPECT_EQ(history.rows.size(), 6u);
}

TEST(Terminal, ResizeReplacesTheHistoryTailWithTheScrollback) {
    RecordingHistory history;
    auto terminal = Terminal::create(120, 40, history);
    terminal->feed(numberedRows(1, 45));
    ASSERT_TRUE(terminal->resize(100, 30));
    EXPECT_EQ(terminal->columns(), 100);
    EXPECT_EQ(terminal->rows(), 30);
    ASSERT_EQ(history.tails, (std::vector<std::size_t>{6}));
    // Every scrollback row comes back as a replacement, oldest first.
    std::vector<std::string> replaced;
    for (const auto& row : history.rows)
        if (row.replaced) replaced.push_back(row.text);
    ASSERT_EQ(replaced.size(), terminal->scrollbackRows());
    ASSERT_GE(replaced.size(), 6u);
    for (std::size_t i = 0; i < replaced.size(); ++i) EXPECT_EQ(replaced[i], "row " + std::to_string(i + 1) + "\n");
    EXPECT_TRUE(terminal->resize(100, 30)) << "same size";
    EXPECT_EQ(history.tails.size(), 1u);
}

TEST(Terminal, ResizeOnTheAlternateScreenWaitsForThePrimaryScreen) {
    RecordingHistory history;
    auto terminal = Terminal::create(120, 40, history);
    terminal->feed(numberedRows(1, 45) + "\x1b[?1049h");
    ASSERT_TRUE(terminal->resize(80, 24));
    EXPECT_TRUE(history.tails.empty());
    terminal->feed("\x1b[?1049l");
    EXPECT_FALSE(terminal->altScreen());
    EXPECT_EQ(history.tails, (std::vector<std::size_t>{6}));
}

TEST(Terminal, BracketedPasteFollowsTheProgram) {
    RecordingHistory history;
    auto terminal = Terminal::create(120, 40, history);
    EXPECT_FALSE(terminal->bracketedPaste());
    terminal->feed("\x1b[?2004h");
    EXPECT_TRUE(terminal->bracketedPaste());
    terminal->feed("\x1b[?2004l");
    EXPECT_FALSE(terminal->bracketedPaste());
}

TEST(Terminal, ScreenTexts) {
    RecordingHistory history;
    auto terminal = Terminal::create(20, 3, history);
    terminal->feed("plain \x1b[1;31mred\x1b[0m\r\n\x1b[38;5;200mx\x1b[0m\r\n\x1b[?25l");
    auto screen = terminal->formatScreen(65536);
    ASSERT_TRUE(screen);
    EXPECT_NE(screen->find("plain \x1b[0;1;31mred\x1b[0m"), std::string::npos) << *screen;
    EXPECT_NE(screen->find("\x1b[0;38;5;200mx"), std::string::npos) << *screen;
    EXPECT_TRUE(screen->ends_with("\x1b[?25l"));
    EXPECT_FALSE(terminal->formatScreen(10));
    EXPECT_EQ(terminal->plainScreen(), "plain red\nx\n");
}

TEST(Terminal, RenderedRowsCarryNoControls) {
    VTermScreenCell cells[4]{};
    cells[0].chars[0] = 'a';
    cells[1].chars[0] = 0x4E2D;  // a wide character and its continuation cell
    cells[2].chars[0] = 0xFFFFFFFF;
    cells[3].chars[0] = 0;
    EXPECT_EQ(Terminal::renderRow(cells, 4), "a\xE4\xB8\xAD\n");
    cells[3].chars[0] = 0x9B;  // C1 control
    EXPECT_EQ(Terminal::renderRow(cells, 4), "[row exceeds history limits]\n");
    cells[3].chars[0] = 0x07;
    EXPECT_EQ(Terminal::renderRow(cells, 4), "[row exceeds history limits]\n");
}

}  // namespace
}  // namespace nuvik::keeper
