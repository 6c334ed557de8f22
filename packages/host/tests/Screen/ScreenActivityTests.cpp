#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Screen/ScreenActivity.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace {

using Text = std::optional<std::string>;

std::string repeated(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

std::string screen(const std::vector<std::string>& lines, std::string_view end = "\n") {
    std::string out;
    for (const auto& l : lines) out += l + std::string(end);
    return out;
}

TEST(ScreenActivity, StatusLines) {
    const std::vector<std::pair<std::string, Text>> cases = {
        {"✻ Pondering… (12s · ↑ 1.2k tokens · esc to interrupt)", "Pondering… · 12s · ↑ 1.2k tokens"},
        {"✻ Pondering…", "Pondering…"},
        {"   ✶ Pondering…", "Pondering…"},
        {"✻ Pondering", std::nullopt},
        {"✻ Working (3s)", "Working · 3s"},
        {"✻ Thinking", std::nullopt},
        {"✻ Thinking (esc to interrupt)", "Thinking"},
        {"• Working (12s • esc to interrupt)", "Working · 12s"},
        {"• Working", std::nullopt},
        {"• Fixed the parser", std::nullopt},
        {"◦ Running tests (no time yet)", std::nullopt},
        {"◦ Running tests (1m 3s)", "Running tests · 1m 3s"},
        {"⏺ Running (3s)", "Running · 3s"},
        {"* Compacting conversation… (7s)", "Compacting conversation… · 7s"},
        {"✻ Pondering… · ctrl+t to view todos", "Pondering…"},
        {"✶ Reading files… (2m · esc to interrupt) · ctrl+o to close", "Reading files… · 2m"},
        {"✻ Pondering… (5s) · /compact · 12k tokens left", "Pondering… · 5s · 12k tokens left"},
        {"✻ Pondering…   spread   out  ", "Pondering… · spread out"},
        {"✻ (3s)", std::nullopt},
        {"Working (3s)", std::nullopt},
        {"✻Pondering…", std::nullopt},
        {"", std::nullopt},
        {"⠋ Thinking about it...", "Thinking about it..."},
        {"⣾   Reading   the   files…", "Reading the files…"},
        {"⠋ Thinking about it... and more", std::nullopt},
        {"⠋ ...", std::nullopt},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(ScreenActivity::parse(line), expected) << line;
}

TEST(ScreenActivity, GeminiSpinnerTextIsTrimmedButNotCollapsed) {
    EXPECT_EQ(ScreenActivity::geminiSpinnerText("  ⠙  Reading   the   files…"), "Reading   the   files…");
    EXPECT_EQ(ScreenActivity::geminiSpinnerText("✻ Reading…"), std::nullopt);
    EXPECT_EQ(ScreenActivity::geminiSpinnerText("⠙ Reading… "), std::nullopt);  // must end with the dots
}

TEST(ScreenActivity, RepetitionsCountCharactersNotCodePoints) {
    // Letters with combining accents: one character, two code points each.
    const std::string letter = "e\u0301";
    // The verb: one character, then at most 60 more, then the ellipsis.
    EXPECT_EQ(ScreenActivity::parse("✻ " + repeated(letter, 61) + "…"), repeated(letter, 61) + "…");
    EXPECT_EQ(ScreenActivity::parse("✻ " + repeated(letter, 62) + "…"), std::nullopt);
    // A Gemini text: one character and at most 120 more before the dots.
    const Text gemini = ScreenActivity::geminiSpinnerText("⠋ " + repeated(letter, 121) + "...");
    EXPECT_EQ(gemini, repeated(letter, 121) + "...");
    EXPECT_EQ(ScreenActivity::geminiSpinnerText("⠋ " + repeated(letter, 122) + "..."), std::nullopt);
}

TEST(ScreenActivity, ResultsAreCutTo120Characters) {
    const Text long_ = ScreenActivity::parse("✻ " + repeated("a", 59) + "… · " + repeated("b", 100));
    ASSERT_TRUE(long_);
    EXPECT_EQ(nuvik::text::graphemeCount(*long_), 120u);
    EXPECT_EQ(*long_, repeated("a", 59) + "… · " + repeated("b", 56) + "…");

    const Text gemini = ScreenActivity::parse("⠋ " + repeated("x", 121) + "...");
    ASSERT_TRUE(gemini);
    EXPECT_EQ(*gemini, repeated("x", 119) + "…");

    const Text fits = ScreenActivity::parse("⠋ " + repeated("x", 117) + "...");
    EXPECT_EQ(fits, repeated("x", 117) + "...");
}

TEST(ScreenActivity, StatusLineIsTheLowestOneWithin25Lines) {
    const std::string upper = "✻ Pondering… (1s)";
    const std::string lower = "✶ Reading… (2s)";
    EXPECT_EQ(ScreenActivity::statusLine(screen({"output", upper, "more output", lower, "> prompt"})), "Reading… · 2s");
    EXPECT_EQ(ScreenActivity::statusLine(screen({"output", upper, "more output", lower, "> prompt"}, "\r\n")),
              "Reading… · 2s");
    EXPECT_EQ(ScreenActivity::statusLine("plain text\nno status\n"), std::nullopt);

    // The screen's last line is the empty one after the final line feed, and
    // empty lines count: 24 lines below the status line keep it in view.
    std::vector<std::string> lines = {upper};
    for (int i = 0; i < 23; ++i) lines.push_back(i % 2 ? "" : "text");
    EXPECT_EQ(ScreenActivity::statusLine(screen(lines)), "Pondering… · 1s");
    lines.push_back("");
    EXPECT_EQ(ScreenActivity::statusLine(screen(lines)), std::nullopt);

    // Only the first 400 characters of a line are read.
    EXPECT_EQ(ScreenActivity::statusLine(std::string(399, ' ') + "✻ Pondering…"), std::nullopt);
    EXPECT_EQ(ScreenActivity::parse(std::string(399, ' ') + "✻ Pondering…"), "Pondering…");
    EXPECT_EQ(ScreenActivity::statusLine(std::string(386, ' ') + "✻ Pondering…"), "Pondering…");
}

TEST(ScreenActivity, CodexWorkingLineStandsRightAboveTheComposer) {
    const std::string working = "• Working (12s • esc to interrupt)";
    EXPECT_EQ(ScreenActivity::codexWorkingLine(screen({"earlier output", working, "", "  └ running tests", "",
                                                       "› Ask Codex to do anything", "  ⏎ send"})),
              "Working · 12s");
    EXPECT_EQ(ScreenActivity::codexWorkingLine(screen({working, "  └ sub", "› compose"}, "\r\n")), "Working · 12s");
    EXPECT_EQ(ScreenActivity::codexWorkingLine(
                  screen({"◦ Waiting for background terminal (1m 2s • esc to interrupt)", "› compose"})),
              "Waiting for background terminal · 1m 2s");
    // Without a composer the lowest lines are searched.
    EXPECT_EQ(ScreenActivity::codexWorkingLine(screen({"text", working, "   "})), "Working · 12s");

    // Other output between the working line and the composer.
    EXPECT_EQ(ScreenActivity::codexWorkingLine(screen({working, "Ran the tests", "› compose"})), std::nullopt);
    // A working line below the lowest composer is not looked at.
    EXPECT_EQ(ScreenActivity::codexWorkingLine(screen({"› compose", working})), std::nullopt);
    // Only Codex's own working line counts, not any status line.
    EXPECT_EQ(ScreenActivity::codexWorkingLine(screen({"• Working (3s)", "› compose"})), std::nullopt);
    EXPECT_EQ(ScreenActivity::codexWorkingLine(screen({"✻ Pondering… (3s)", "› compose"})), std::nullopt);

    // At most 25 non-empty lines from the bottom.
    std::vector<std::string> lines = {working};
    for (int i = 0; i < 23; ++i) lines.insert(lines.end(), {"  detail", ""});
    lines.push_back("› compose");
    EXPECT_EQ(ScreenActivity::codexWorkingLine(screen(lines)), "Working · 12s");
    lines.insert(lines.end() - 1, "  one more");
    EXPECT_EQ(ScreenActivity::codexWorkingLine(screen(lines)), std::nullopt);
}

TEST(ScreenActivity, GeminiWorkingLineStandsAboveTheInputBox) {
    const std::vector<std::string> box = {"╭────────────────────╮", "│ > Type your message │",
                                          "╰────────────────────╯", "~/project   model"};
    auto with = [&](std::vector<std::string> above, std::vector<std::string> below = {}) {
        above.insert(above.end(), box.begin(), box.end());
        above.insert(above.end(), below.begin(), below.end());
        return screen(above);
    };
    EXPECT_EQ(ScreenActivity::geminiWorkingLine(with({"answer text", "⠼ Reading   the files (esc to cancel, 3s)..."})),
              "Reading the files (esc to cancel, 3s)...");
    EXPECT_EQ(ScreenActivity::geminiWorkingLine(with({"⠼ Reading…", "", "plain line"})), "Reading…");
    EXPECT_EQ(ScreenActivity::geminiWorkingLine(with({"answer text"})), std::nullopt);
    // A spinner inside the input box is below its border.
    EXPECT_EQ(ScreenActivity::geminiWorkingLine(screen({"answer", "╭──────╮", "⠋ Thinking...", "╰──────╯"})),
              std::nullopt);

    // The box is looked for among the lowest 12 lines only: a border higher
    // up is ordinary output.
    std::vector<std::string> lines = {"╭──────╮", "⠋ Thinking..."};
    for (int i = 0; i < 10; ++i) lines.push_back("line");
    EXPECT_EQ(ScreenActivity::geminiWorkingLine(screen(lines)), std::nullopt);
    lines.push_back("line");
    EXPECT_EQ(ScreenActivity::geminiWorkingLine(screen(lines)), "Thinking...");
}

TEST(ScreenActivity, ConcurrentCallersGetTheSameAnswers) {
    const std::string status = "✻ Pondering… (12s · ↑ 1.2k tokens · esc to interrupt)";
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                if (ScreenActivity::parse(status) != "Pondering… · 12s · ↑ 1.2k tokens") ++wrong[t];
                if (ScreenActivity::parse("⠋ Thinking about it...") != "Thinking about it...") ++wrong[t];
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace nuvik::host
