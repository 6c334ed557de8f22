#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScreenDialogs/ScreenDialog.hpp"
#include "ScreenDialogs/ScreenFixtures.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace {

std::string lines(const std::vector<std::string>& rows) {
    std::string out;
    for (const auto& row : rows) out += row + "\n";
    return out;
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t k = 0; k < count; ++k) out += piece;
    return out;
}

std::string withCRLF(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST(ScreenDialogRecognition, ReadsAClaudeCodeCommandPromptWithItsRefusalAndEvidence) {
    const auto dialog = ScreenDialog::parse(screens::claudeBashPrompt);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->question, "Do you want to proceed?");
    EXPECT_EQ(dialog->choices, (std::vector<std::string>{"Yes",
                                                         "Yes, and don't ask again for rm commands in /work/nuvik",
                                                         "No, and tell Claude what to do differently (esc)"}));
    EXPECT_EQ(dialog->selectedIndex, 0u);
    EXPECT_EQ(dialog->optionDetails, (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(dialog->refusalChoice, "No, and tell Claude what to do differently (esc)");
    EXPECT_EQ(dialog->completeDetail, screens::claudeBashBox);
    EXPECT_FALSE(dialog->questionHeader);
    EXPECT_FALSE(dialog->questionLines);
    // Context lines: the reply line and the box's text, without borders or empty rows.
    EXPECT_EQ(dialog->context, ScreenDialog::digest("⏺ I'll rebuild the project from scratch.\nBash command\n"
                                                    "rm -rf build && cmake -S . -B build -G Ninja\n"
                                                    "Rebuild from a clean build folder\nDo you want to proceed?"));
}

TEST(ScreenDialogRecognition, ReadsACodexCommandPrompt) {
    const auto dialog = ScreenDialog::parse(screens::codexPrompt);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->question, "$ cargo test --workspace --locked");
    EXPECT_EQ(dialog->choices.size(), 3u);
    EXPECT_EQ(dialog->choices.front(), "Yes, proceed (y)");
    EXPECT_EQ(dialog->selectedIndex, 0u);
    EXPECT_EQ(dialog->refusalChoice, "No, and tell Codex what to do differently (esc)");
    EXPECT_EQ(dialog->completeDetail, screens::codexBlock);
}

TEST(ScreenDialogRecognition, ReadsAMultipleChoiceQuestionWithHeaderAndDescriptions) {
    const auto dialog = ScreenDialog::parse(screens::databaseQuestion);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->questionHeader, "Database");
    EXPECT_EQ(dialog->question, "Which database should the service use?");
    EXPECT_EQ(dialog->questionLines, "Which database should the service use?");
    EXPECT_EQ(dialog->choices, (std::vector<std::string>{"PostgreSQL", "SQLite", "Type something."}));
    EXPECT_EQ(dialog->optionDetails,
              (std::vector<std::string>{"Relational, strong consistency", "Embedded, single file", ""}));
    EXPECT_FALSE(dialog->refusalChoice);  // the navigation hint is not a confirmation footer
    EXPECT_FALSE(dialog->completeDetail);

    // The smallest form of the same shape; the header line is not a question line.
    const auto small = ScreenDialog::parse(lines({"☐ Topic", "Which one?", "❯ 1. A", "A first", "2. B",
                                                  "3. Type something."}));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->questionHeader, "Topic");
    EXPECT_EQ(small->question, "Which one?");
    EXPECT_EQ(small->questionLines, "Which one?");
    EXPECT_EQ(small->optionDetails, (std::vector<std::string>{"A first", "", ""}));

    // Several question lines are joined; only the lowest header counts.
    const auto joined = ScreenDialog::parse(lines({"☐ Old", "◻ Topic", "First line", "second line", "❯ 1. A",
                                                   "2. Type something."}));
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->questionHeader, "Topic");
    EXPECT_EQ(joined->questionLines, "First line second line");

    // Without a header, every context line is a question line.
    const auto headless = ScreenDialog::parse(lines({"Pick one", "of these", "❯ 1. A", "2. Type something."}));
    ASSERT_TRUE(headless);
    EXPECT_FALSE(headless->questionHeader);
    EXPECT_EQ(headless->questionLines, "Pick one of these");

    // Without "Type something." it is not a multiple-choice question.
    const auto plain = ScreenDialog::parse(lines({"☐ Topic", "Which one?", "❯ 1. A", "2. B"}));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->questionHeader, "Topic");
    EXPECT_FALSE(plain->questionLines);
}

TEST(ScreenDialogRecognition, CountsWideCharactersAsCharacters) {
    const auto dialog = ScreenDialog::parse(screens::wideQuestion);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->questionHeader, "データベース");
    EXPECT_EQ(dialog->question, "サービスはどのデータベースを使いますか？");
    EXPECT_EQ(dialog->choices, (std::vector<std::string>{"ポストグレス", "エスキューライト", "Type something."}));
    EXPECT_EQ(dialog->optionDetails,
              (std::vector<std::string>{"リレーショナル・強い一貫性", "組み込み・単一ファイル", ""}));

    // A label of 130 wide characters keeps 119 of them and the ellipsis.
    const std::string wide = repeated("漢", 130);
    const auto cut = ScreenDialog::parse(lines({"Choose", "❯ 1. " + wide, "2. No"}));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->choices[0], repeated("漢", 119) + "…");
    EXPECT_EQ(text::graphemeCount(cut->choices[0]), 120u);
    // Characters made of several scalars are never split by the cut.
    const std::string family = "👨‍👩‍👧";
    const auto emoji = ScreenDialog::parse(lines({repeated(family, 125), "❯ 1. Yes", "2. No"}));
    ASSERT_TRUE(emoji);
    EXPECT_EQ(emoji->question, repeated(family, 119) + "…");
}

TEST(ScreenDialogRecognition, TheWindowIsTheLastCharactersNotBytes) {
    // 30,000 wide characters (90,000 bytes) between the choices: the first
    // choice is within the last 65,536 characters though not the last 65,536 bytes.
    const std::string wideRow = repeated("漢", 30'000);
    const auto wide = ScreenDialog::parse(lines({"Proceed?", "❯ 1. Yes", wideRow, "2. No"}));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->optionDetails[0], wideRow);
    EXPECT_EQ(wide->question, "Proceed?");

    // 70,000 plain characters push the first choice out of the window.
    EXPECT_FALSE(ScreenDialog::parse(lines({"❯ 1. Yes", repeated("a", 70'000), "2. No"})));
}

TEST(ScreenDialogRecognition, OnlyTheLastFortyLinesCount) {
    const auto screen = [](std::size_t filler) {
        std::vector<std::string> rows{"❯ 1. Yes"};
        for (std::size_t k = 0; k < filler; ++k) rows.push_back("");
        rows.push_back("2. No");
        return lines(rows);  // the final line feed adds one empty line at the end
    };
    // 1 + 37 + 1 lines and the empty last one: 40 in all.
    EXPECT_TRUE(ScreenDialog::parse(screen(37)));
    EXPECT_FALSE(ScreenDialog::parse(screen(38)));
}

struct ShapeCase {
    const char* name;
    std::vector<std::string> rows;
    bool found;
};

TEST(ScreenDialogRecognition, RefusesListsThatAreNotOneNumberedSelection) {
    const std::vector<ShapeCase> cases = {
        {"one marked choice of two", {"Proceed?", "❯ 1. Yes", "2. No"}, true},
        {"mark on the second choice", {"Proceed?", "1. Yes", "❯ 2. No"}, true},
        {"▶ is a mark too", {"1. Yes", "▶ 2. No"}, true},
        {"mark without a space", {"❯1. Yes", "2. No"}, true},
        {"closing parenthesis numbering", {"❯ 1) Yes", "2) No"}, true},
        {"> is a choice but never selected", {"> 1. Yes", "2. No"}, false},
        {"> beside a real mark", {"> 1. Yes", "❯ 2. No"}, true},
        {"two marks", {"❯ 1. Yes", "❯ 2. No"}, false},
        {"no mark", {"1. Yes", "2. No"}, false},
        {"a gap in the numbers", {"❯ 1. A", "2. B", "4. C"}, false},
        {"a single choice", {"❯ 1. Continue"}, false},
        {"nine choices", {"❯ 1. a", "2. b", "3. c", "4. d", "5. e", "6. f", "7. g", "8. h", "9. i"}, true},
        {"no space after the number", {"❯ 1.Yes", "2.No"}, false},
        {"a number and nothing else", {"❯ 1. Yes", "2."}, false},
        {"the list starts at 2", {"❯ 2. Yes", "3. No"}, false},
        {"a digit from another script", {"❯ 1. Yes", "٢. No"}, false},
        {"full-width digits", {"❯ １. Yes", "２. No"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScreenDialog::parse(lines(c.rows)).has_value(), c.found);
    }
}

TEST(ScreenDialogRecognition, ChoosesTheSelectionAndTheNewestList) {
    const auto second = ScreenDialog::parse(lines({"Proceed?", "1. Yes", "❯ 2. No"}));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->selectedIndex, 1u);

    // A line numbered 10 is not a choice: here it is a line below the list.
    const auto ten = ScreenDialog::parse(lines({"❯ 1. A", "2. B", "10. C"}));
    ASSERT_TRUE(ten);
    EXPECT_EQ(ten->choices, (std::vector<std::string>{"A", "B"}));

    const auto newest = ScreenDialog::parse(lines({"1. A", "2. B", "Next question", "❯ 1. C", "2. D", "3. E"}));
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->choices, (std::vector<std::string>{"C", "D", "E"}));
    EXPECT_EQ(newest->question, "Next question");
}

TEST(ScreenDialogRecognition, AtMostEightLinesMayFollowTheChoices) {
    const auto screen = [](std::size_t below) {
        std::vector<std::string> rows{"Proceed?", "❯ 1. Yes", "2. No", ""};
        for (std::size_t k = 0; k < below; ++k) rows.push_back("note " + std::to_string(k));
        rows.push_back("");  // empty lines do not count
        return lines(rows);
    };
    EXPECT_TRUE(ScreenDialog::parse(screen(8)));
    EXPECT_FALSE(ScreenDialog::parse(screen(9)));
}

TEST(ScreenDialogRecognition, ABoxAroundTheDialogChangesNothingButTheRefusal) {
    const auto bare = ScreenDialog::parse(lines({"Do you want to proceed?", "❯ 1. Yes", "2. No", "a free footer line"}));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->question, "Do you want to proceed?");
    EXPECT_EQ(bare->choices, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(bare->selectedIndex, 0u);
    EXPECT_FALSE(bare->refusalChoice);  // the free footer is no confirmation line
    EXPECT_EQ(bare->context, "59523b085914c2a1");  // SHA-256 of the one context line

    const auto boxed = ScreenDialog::parse(lines({"╭────────────────────────────╮",
                                                  "│ Do you want to proceed?    │",
                                                  "├────────────────────────────┤",
                                                  "│ ❯ 1. Yes                   │",
                                                  "│   2. No                    │",
                                                  "┃                            ┃",
                                                  "╰────────────────────────────╯"}));
    ASSERT_TRUE(boxed);
    EXPECT_EQ(boxed->question, bare->question);
    EXPECT_EQ(boxed->choices, bare->choices);
    EXPECT_EQ(boxed->optionDetails, bare->optionDetails);
    EXPECT_EQ(boxed->context, bare->context);
    // Only borders below the choices: a Claude Code prompt that can be refused,
    // though not one whose text is offered as evidence (no command box).
    EXPECT_EQ(boxed->refusalChoice, "No");
    EXPECT_FALSE(boxed->completeDetail);
}

TEST(ScreenDialogRecognition, RefusalNeedsTheExactPromptAndOnlyConfirmationLinesBelow) {
    const std::string refuse = "No, and tell Claude what to do differently (esc)";
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases = {
        {"Claude prompt with footers and borders",
         {"Do you want to proceed?", "❯ 1. Yes", "2. " + refuse, "──────", "Press enter to confirm"},
         refuse},
        {"Claude prompt, footer with cancel", {"Do you want to proceed?", "❯ 1. Yes", "2. No", "",
                                               "Press enter to confirm or esc to cancel"}, "No"},
        {"another question", {"Do you want to continue?", "❯ 1. Yes", "2. " + refuse}, std::nullopt},
        {"no question at all", {"❯ 1. Yes", "2. " + refuse}, std::nullopt},
        {"a hint below", {"Do you want to proceed?", "❯ 1. Yes", "2. No", "Esc to cancel"}, std::nullopt},
        {"first choice is not Yes", {"Do you want to proceed?", "❯ 1. Sure", "2. No"}, std::nullopt},
        {"refusal not last", {"Do you want to proceed?", "❯ 1. Yes", "2. No", "3. Maybe"}, std::nullopt},
        {"refusal label twice", {"Do you want to proceed?", "❯ 1. Yes", "2. No", "3. No"}, std::nullopt},
        {"Codex prompt, any question", {"Run it?", "› 1. Yes, proceed (y)",
                                        "2. No, and tell Codex what to do differently (esc)"},
         "No, and tell Codex what to do differently (esc)"},
        {"Codex prompt with a plain No", {"Run it?", "› 1. Yes, proceed (y)", "2. No"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dialog = ScreenDialog::parse(lines(c.rows));
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->refusalChoice, c.refusal);
        EXPECT_FALSE(dialog->completeDetail);  // none of these is an evidence shape
    }
}

TEST(ScreenDialogRecognition, LookAlikeTextInRepliesIsNoRefusableDialog) {
    EXPECT_FALSE(ScreenDialog::parse(screens::replyWithNumberedList));
    EXPECT_FALSE(ScreenDialog::parse(screens::replyQuotingADialog));
    EXPECT_FALSE(ScreenDialog::blocksTerminalInput(screens::replyWithNumberedList));

    // A quoted dialog that ends the reply still holds the screen, but the
    // composer under it means no answer may be typed as its refusal.
    const auto quoted = ScreenDialog::parse(screens::replyEndingInQuotedDialog);
    ASSERT_TRUE(quoted);
    EXPECT_FALSE(quoted->refusalChoice);
    EXPECT_FALSE(quoted->completeDetail);
}

TEST(ScreenDialogRecognition, NoDialogWhileTheAgentWorksButInputStaysBlocked) {
    const std::vector<std::string> dialogRows = {"Do you want to proceed?", "❯ 1. Yes", "2. No", ""};
    const std::vector<std::pair<const char*, std::string>> working = {
        {"esc to interrupt hint", "esc to interrupt"},
        {"status line with elapsed time", "✻ Pondering… (12s · ↑ 1.2k tokens)"},
        {"bare verb with ellipsis", "✶ Compiling…"},
        {"Codex bullet with time", "• Working (3s)"},
        {"Gemini spinner", "⠋ Thinking about the schema..."},
    };
    for (const auto& [name, line] : working) {
        SCOPED_TRACE(name);
        auto rows = dialogRows;
        rows.push_back(line);
        EXPECT_FALSE(ScreenDialog::parse(lines(rows)));
        EXPECT_TRUE(ScreenDialog::blocksTerminalInput(lines(rows)));
    }
    EXPECT_FALSE(ScreenDialog::parse(screens::workingUnderAList));
    EXPECT_TRUE(ScreenDialog::blocksTerminalInput(screens::workingUnderAList));

    // Output that merely resembles a status line does not hide the dialog.
    for (std::string line : {"• Fixed the parser", "✻ Pondering", "• Working", "⏺ Update(src/main.cpp)"}) {
        SCOPED_TRACE(line);
        auto rows = dialogRows;
        rows.push_back(line);
        EXPECT_TRUE(ScreenDialog::parse(lines(rows)));
    }
}

TEST(ScreenDialogRecognition, CarriageReturnsDoNotChangeTheDialog) {
    for (const auto* screen : {&screens::claudeBashPrompt, &screens::codexPrompt, &screens::databaseQuestion}) {
        const auto plain = ScreenDialog::parse(*screen);
        auto crlf = ScreenDialog::parse(withCRLF(*screen));
        ASSERT_TRUE(plain);
        ASSERT_TRUE(crlf);
        // Everything but the evidence, which must be the exact screen text.
        EXPECT_FALSE(crlf->completeDetail);
        crlf->completeDetail = plain->completeDetail;
        EXPECT_EQ(*crlf, *plain);
    }
}

TEST(ScreenDialogRecognition, ConfirmationLinesBlockInputWithoutAList) {
    struct Case {
        const char* name;
        std::string screen;
        bool blocks;
    };
    const auto withFiller = [](std::string top, std::size_t filler) {
        std::vector<std::string> rows{std::move(top)};
        for (std::size_t k = 0; k < filler; ++k) rows.push_back("output " + std::to_string(k));
        return lines(rows);
    };
    const std::vector<Case> cases = {
        {"question in a box", lines({"╭──────╮", "│ Do you want to proceed? │", "╰──────╯"}), true},
        {"Codex question", lines({"  Would you like to run the following command?", "  $ make"}), true},
        {"confirm footer", lines({"Press enter to confirm"}), true},
        {"confirm or cancel footer", lines({"┃ Press enter to confirm or esc to cancel ┃"}), true},
        {"question inside a sentence", lines({"I asked: Do you want to proceed? Yes."}), false},
        {"plain output", lines({"$ ls", "README.md"}), false},
        {"39 non-empty lines below", withFiller("Do you want to proceed?", 39), true},
        {"40 non-empty lines below", withFiller("Do you want to proceed?", 40), false},
        {"empty lines are not counted", lines({"Do you want to proceed?", "", "", ""}) + repeated("\n", 60), true},
        // A CR LF screen must not let typing through.
        {"CR LF screen", withCRLF(lines({"Do you want to proceed?", "  $ rm -rf /tmp/x"})), true},
        {"dialog with a working line", withCRLF(screens::workingUnderAList), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScreenDialog::blocksTerminalInput(c.screen), c.blocks);
    }
}

TEST(ScreenDialogRecognition, DigestIsTheFirstEightBytesOfSHA256) {
    EXPECT_EQ(ScreenDialog::digest(""), "e3b0c44298fc1c14");
    EXPECT_EQ(ScreenDialog::digest("Do you want to proceed?"), "59523b085914c2a1");
    const auto noContext = ScreenDialog::parse(lines({"❯ 1. Yes", "2. No"}));
    ASSERT_TRUE(noContext);
    EXPECT_EQ(noContext->context, "e3b0c44298fc1c14");
    EXPECT_FALSE(noContext->question);
}

TEST(ScreenDialogRecognition, IllFormedBytesAreReadAsReplacementCharacters) {
    const auto dialog = ScreenDialog::parse("Proceed \xFF?\n❯ 1. Yes\n2. N\xC3\n");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->question, "Proceed \xEF\xBF\xBD?");
    EXPECT_EQ(dialog->choices[1], "N\xEF\xBF\xBD");
}

}  // namespace
}  // namespace nuvik::host
