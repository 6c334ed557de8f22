#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScreenDialogs/ScreenDialog.hpp"
#include "ScreenDialogs/ScreenFixtures.hpp"

namespace nuvik::host {
namespace {

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t k = 0; k < count; ++k) out += piece;
    return out;
}

std::string joined(const std::vector<std::string>& rows) {
    std::string out;
    for (std::size_t k = 0; k < rows.size(); ++k) out += (k ? "\n" : "") + rows[k];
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

// A Claude Code box around the given rows, as the agent draws it.
std::string box(const std::vector<std::string>& rows, std::size_t rule = 40) {
    std::vector<std::string> out{"╭" + repeated("─", rule) + "╮"};
    for (const auto& row : rows) out.push_back("│ " + row + " │");
    out.push_back("╰" + repeated("─", rule) + "╯");
    return joined(out);
}

std::vector<std::string> commandRows(std::string command) {
    return {"Bash command", "", "  " + std::move(command), "", "Do you want to proceed?", "❯ 1. Yes", "  2. No"};
}

const std::vector<std::string> yesNo = {"Yes", "No"};

struct Case {
    const char* name;
    std::string screen;
    std::vector<std::string> options;
    std::optional<std::string> evidence;
};

void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScreenDialog::completeEvidence(c.screen, c.options), c.evidence);
    }
}

TEST(ScreenDialogEvidence, TakesAClaudeCodeCommandBoxOnlyWhenItIsWholeAndLast) {
    const std::string plain = box(commandRows("ls -la /work"));
    check({
        {"the box alone", plain, yesNo, plain},
        {"under other output", "⏺ Listing files\n\n" + plain, yesNo, plain},
        {"empty lines after it", plain + "\n\n\n", yesNo, plain},
        {"a line of spaces after it", plain + "\n   \n", yesNo, std::nullopt},
        {"output after it", plain + "\n  ? for shortcuts", yesNo, std::nullopt},
        {"indented box", "  " + box(commandRows("ls")) + "  ", yesNo, "  " + box(commandRows("ls")) + "  "},
        {"two boxes", box(commandRows("pwd")) + "\n" + plain, yesNo, std::nullopt},
        {"top border of one rule", "╭─╮" + plain.substr(plain.find('\n')), yesNo, std::nullopt},
        {"top border of two rules", box(commandRows("ls"), 2), yesNo, box(commandRows("ls"), 2)},
        {"top border scrolled away", plain.substr(plain.find('\n') + 1), yesNo, std::nullopt},
        {"another tool", box({"Edit file", "  src/main.cpp", "Do you want to proceed?", "❯ 1. Yes", "  2. No"}),
         yesNo, std::nullopt},
        {"no question", box({"Bash command", "  ls", "❯ 1. Yes", "  2. No"}), yesNo, std::nullopt},
        {"no command", box({"Bash command", "", "Do you want to proceed?", "❯ 1. Yes", "  2. No"}), yesNo,
         std::nullopt},
        {"a row without its right bar", joined({"╭────╮", "│ Bash command │", "│ ls", "│ Do you want to proceed? │",
                                                "│ ❯ 1. Yes │", "│ 2. No │", "╰────╯"}),
         yesNo, std::nullopt},
        {"an empty row inside", joined({"╭────╮", "│ Bash command │", "│ ls │", "", "│ Do you want to proceed? │",
                                        "│ ❯ 1. Yes │", "│ 2. No │", "╰────╯"}),
         yesNo, std::nullopt},
    });
}

TEST(ScreenDialogEvidence, RefusesADialogThatMayHideSomething) {
    const auto withCommand = [](std::string command) { return box(commandRows(std::move(command))); };
    const std::string plain = withCommand("ls");
    const std::string labelOf119 = repeated("y", 119);
    const std::string labelOf120 = repeated("y", 120);
    check({
        {"an ellipsis", withCommand("python3 -c 'print(1)' …"), yesNo, std::nullopt},
        {"three dots", withCommand("cat notes... | wc"), yesNo, std::nullopt},
        {"an expand hint", withCommand("… +12 lines (ctrl+r to expand)"), yesNo, std::nullopt},
        {"an expand hint in capitals", withCommand("+12 lines (CTRL+R to expand)"), yesNo, std::nullopt},
        {"truncated", withCommand("[Output Truncated]"), yesNo, std::nullopt},
        {"hidden lines", withCommand("3 Lines Hidden"), yesNo, std::nullopt},
        {"a tab", withCommand("printf 'a\tb'"), yesNo, std::nullopt},
        {"carriage returns", withCRLF(plain), yesNo, std::nullopt},
        {"an escape sequence", withCommand("echo \x1b[8mhidden\x1b[0m"), yesNo, std::nullopt},
        {"a zero-width joiner", withCommand("echo 👨‍💻"), yesNo, std::nullopt},
        {"a right-to-left override", withCommand("echo \u202Etxt.exe"), yesNo, std::nullopt},
        {"ill-formed UTF-8", withCommand("echo \xFF"), yesNo, std::nullopt},
        {"a label not in the box", plain, {"Yes", "Nope"}, std::nullopt},
        {"equal labels", plain, {"Yes", "Yes"}, std::nullopt},
        // Both spellings are on screen; to a reader they are one label.
        {"labels equal once composed",
         box({"Bash command", "  ls", "Do you want to proceed?", "1. Caf\u00e9", "2. Cafe\u0301"}),
         {"Caf\u00e9", "Cafe\u0301"}, std::nullopt},
        {"a label of 120 characters",
         box({"Bash command", "  ls", "Do you want to proceed?", "1. " + labelOf120, "2. No"}, 130),
         {labelOf120, "No"}, std::nullopt},
        {"a long label that fits",
         box({"Bash command", "  ls", "Do you want to proceed?", "1. " + labelOf119, "2. No"}, 130),
         {labelOf119, "No"}, box({"Bash command", "  ls", "Do you want to proceed?", "1. " + labelOf119, "2. No"}, 130)},
    });
}

TEST(ScreenDialogEvidence, ExaminesScreensUpToSixtyFourKibibytes) {
    const std::string dialog = box(commandRows("ls"));
    // Wide characters above the box: the limit is in bytes, not characters.
    const auto padded = [&](std::size_t bytes) {
        const std::size_t free = bytes - dialog.size() - 1;
        return repeated("漢", free / 3) + std::string(free % 3, 'x') + "\n" + dialog;
    };
    ASSERT_EQ(padded(65'536).size(), 65'536u);
    EXPECT_EQ(ScreenDialog::completeEvidence(padded(65'536), yesNo), dialog);
    EXPECT_EQ(ScreenDialog::completeEvidence(padded(65'537), yesNo), std::nullopt);
}

TEST(ScreenDialogEvidence, TakesACodexCommandPromptFromItsQuestionToItsFooter) {
    const std::vector<std::string> labels = {"Yes, proceed (y)", "No, and tell Codex what to do differently (esc)"};
    const auto prompt = [](std::vector<std::string> commandLines, std::string footer =
                                                                      "Press enter to confirm or esc to cancel") {
        std::vector<std::string> rows{"Would you like to run the following command?", ""};
        rows.insert(rows.end(), commandLines.begin(), commandLines.end());
        rows.insert(rows.end(), {"", "› 1. Yes, proceed (y)", "  2. No, and tell Codex what to do differently (esc)",
                                 "", std::move(footer)});
        return joined(rows);
    };
    const std::string block = prompt({"  $ make check"});
    check({
        {"the prompt alone", block, labels, block},
        {"under other output", "• Running the checks now\n\n" + block + "\n", labels, block},
        {"a footer with trailing spaces", prompt({"  $ make"}, "Press enter to confirm or esc to cancel   "), labels,
         prompt({"  $ make"}, "Press enter to confirm or esc to cancel   ")},
        {"a command over several lines", prompt({"  $ cmake -S . -B build \\", "      -G Ninja"}), labels,
         prompt({"  $ cmake -S . -B build \\", "      -G Ninja"})},
        {"output after the footer", block + "\nmore", labels, std::nullopt},
        {"no command line", prompt({"  make check"}), labels, std::nullopt},
        {"a dollar without a space", prompt({"  $make"}), labels, std::nullopt},
        {"the question twice", "Would you like to run the following command?\n" + block, labels, std::nullopt},
        {"the question scrolled away", block.substr(block.find('\n') + 1), labels, std::nullopt},
        {"an elided command", prompt({"  $ make check ..."}), labels, std::nullopt},
        {"a hidden-lines marker", prompt({"  $ make", "  (4 lines hidden)"}), labels, std::nullopt},
        {"a label missing", block, {"Yes, proceed (y)", "Cancel"}, std::nullopt},
    });
    EXPECT_EQ(ScreenDialog::completeEvidence(screens::codexPrompt,
                                             {"Yes, proceed (y)", "Yes, and don't ask again for this command (a)",
                                              "No, and tell Codex what to do differently (esc)"}),
              screens::codexBlock);
}

}  // namespace
}  // namespace nuvik::host
