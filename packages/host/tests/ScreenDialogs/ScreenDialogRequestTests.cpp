#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScreenDialogs/ScreenDialog.hpp"
#include "ScreenDialogs/ScreenFixtures.hpp"
#include "nuvik/approval/ApprovalEvidence.hpp"
#include "nuvik/permission/PermissionRequest.hpp"
#include "nuvik/terminal/TerminalKey.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik::host {
namespace {

const Date asked = Date{std::chrono::seconds(1'800'000'000)};

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t k = 0; k < count; ++k) out += piece;
    return out;
}

ScreenDialog toolDialog(std::optional<std::string> completeDetail) {
    ScreenDialog dialog;
    dialog.question = "Do you want to proceed?";
    dialog.choices = {"Yes", "No"};
    dialog.optionDetails = {"", ""};
    dialog.refusalChoice = "No";
    dialog.completeDetail = std::move(completeDetail);
    return dialog;
}

TEST(ScreenDialogRequests, IdHashesTheCanonicalTextOfTheDialog) {
    ScreenDialog bare;
    bare.choices = {"Yes", "No"};
    // An empty first line stands for the missing question.
    EXPECT_EQ(bare.id(), "screen-266fc02bc219ce890efd2ceb46ee03aad6c403c1c7fd5e128ba7a5c81b50e4da");
    bare.question = "Proceed?";
    EXPECT_EQ(bare.id(), "screen-319c9ec863a8c306ee95c3235af0c7091ad312fc3a1409cabee7256198088607");

    // The evidence alone decides when present.
    auto withEvidence = bare;
    withEvidence.completeDetail = "╭──╮ evidence";
    EXPECT_EQ(withEvidence.id(), "screen-" + ApprovalEvidence::hash("╭──╮ evidence"));
    auto otherChoices = withEvidence;
    otherChoices.choices = {"Yes", "Maybe"};
    EXPECT_EQ(otherChoices.id(), withEvidence.id());

    // Equal texts from different screens share the id; any change of text gives a new one.
    const auto first = ScreenDialog::parse("Proceed?\n❯ 1. Yes\n2. No\n");
    const auto moved = ScreenDialog::parse("$ make\n\n│ Proceed? │\n│ 1. Yes │\n│ ❯ 2. No │\n");
    const auto changed = ScreenDialog::parse("Proceed?\n❯ 1. Yes\n2. Nope\n");
    ASSERT_TRUE(first && moved && changed);
    EXPECT_EQ(first->id(), bare.id());
    EXPECT_EQ(moved->id(), first->id());
    EXPECT_NE(changed->id(), first->id());
}

TEST(ScreenDialogRequests, ACommandPromptIsOfferedWithItsCompleteEvidence) {
    const auto dialog = ScreenDialog::parse(screens::claudeBashPrompt);
    ASSERT_TRUE(dialog);
    const auto request = dialog->permissionRequest(asked);
    EXPECT_TRUE(request.isScreenDialog());
    EXPECT_EQ(request.id, "screen-" + ApprovalEvidence::hash(screens::claudeBashBox));
    EXPECT_EQ(request.kind, PermissionRequest::Kind::question);
    EXPECT_EQ(request.tool, "Screen");
    EXPECT_EQ(request.summary, "Do you want to proceed?");
    EXPECT_EQ(request.detail, screens::claudeBashBox);
    EXPECT_EQ(request.choices, dialog->choices);
    EXPECT_EQ(request.evidenceComplete, true);
    EXPECT_EQ(request.refusalChoice, "No, and tell Claude what to do differently (esc)");
    EXPECT_FALSE(request.pages);
    EXPECT_FALSE(request.question);
    EXPECT_EQ(request.askedAt, asked);
    EXPECT_FALSE(request.requiresMacReview());

    EXPECT_EQ(dialog->permissionRequest(asked, "zmx-7").id, "zmx-7");
}

TEST(ScreenDialogRequests, EvidenceOverSixteenKibibytesIsOfferedAsPages) {
    struct Case {
        const char* name;
        std::optional<std::string> evidence;
        std::string detail;
        bool complete;
        bool pages;
    };
    const std::string atLimit = repeated("é", 8'192);  // 16,384 bytes, 8,192 characters
    const std::string overLimit = atLimit + "x";
    const std::vector<Case> cases = {
        {"at the limit", atLimit, atLimit, true, false},
        {"one byte over", overLimit, "Review the complete dialog.", false, true},
        {"no evidence", std::nullopt, "Open the live terminal to inspect this request.", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto request = toolDialog(c.evidence).permissionRequest(asked);
        EXPECT_EQ(request.detail, c.detail);
        EXPECT_EQ(request.evidenceComplete, c.complete);
        if (c.pages)
            EXPECT_EQ(request.pages, (ApprovalEvidence{16'385, ApprovalEvidence::hash(overLimit)}));
        else
            EXPECT_FALSE(request.pages);
        EXPECT_EQ(request.summary, "Do you want to proceed?");
    }

    // Read from a screen: a box with a long command.
    std::string screen = "╭──────╮\n│ Bash command │\n";
    for (int k = 0; k < 400; ++k) screen += "│   echo line " + std::to_string(k) + " >> /tmp/generated/file.txt │\n";
    screen += "│ Do you want to proceed? │\n│ ❯ 1. Yes │\n│ 2. No │\n╰──────╯\n";
    const auto dialog = ScreenDialog::parse(screen);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(dialog->completeDetail);
    ASSERT_GT(dialog->completeDetail->size(), 16'384u);
    const auto request = dialog->permissionRequest(asked);
    EXPECT_EQ(request.detail, "Review the complete dialog.");
    EXPECT_EQ(request.pages, ApprovalEvidence::of(*dialog->completeDetail));
}

TEST(ScreenDialogRequests, APromptWithHiddenPartsSendsTheUserToTheTerminal) {
    const std::vector<std::string> hidden = {
        // The command is cut short.
        "╭────╮\n│ Bash command │\n│   python3 build.py --target all … │\n│ Do you want to proceed? │\n"
        "│ ❯ 1. Yes │\n│ 2. No │\n╰────╯\n",
        // The top of the box has scrolled away.
        "│   rm -rf /tmp/cache │\n│ Do you want to proceed? │\n│ ❯ 1. Yes │\n│ 2. No │\n╰────╯\n",
        // Lines of the command are folded away.
        "╭────╮\n│ Bash command │\n│   make all │\n│   +8 lines (ctrl+r to expand) │\n│ Do you want to proceed? │\n"
        "│ ❯ 1. Yes │\n│ 2. No │\n╰────╯\n",
    };
    for (const auto& screen : hidden) {
        SCOPED_TRACE(screen);
        const auto dialog = ScreenDialog::parse(screen);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->refusalChoice, "No");
        EXPECT_FALSE(dialog->completeDetail);
        const auto request = dialog->permissionRequest(asked);
        EXPECT_EQ(request.detail, "Open the live terminal to inspect this request.");
        EXPECT_EQ(request.evidenceComplete, false);
        EXPECT_TRUE(request.requiresMacReview());
    }
}

TEST(ScreenDialogRequests, SummaryFallsBackAndIsCutToTwoHundredCharacters) {
    auto dialog = toolDialog(std::nullopt);
    dialog.question = repeated("ß", 250);
    EXPECT_EQ(dialog.permissionRequest(asked).summary, repeated("ß", 199) + "…");
    dialog.question.reset();
    EXPECT_EQ(dialog.permissionRequest(asked).summary, "Choose an option");
}

TEST(ScreenDialogRequests, AQuestionBecomesAQuestionCard) {
    const auto dialog = ScreenDialog::parse(screens::databaseQuestion);
    ASSERT_TRUE(dialog);
    const auto request = dialog->permissionRequest(asked);
    EXPECT_TRUE(request.isScreenDialog());
    EXPECT_EQ(request.id, dialog->id());
    ASSERT_TRUE(request.question);
    EXPECT_EQ(request.question->header, "Database");
    EXPECT_EQ(request.question->text, "Which database should the service use?");
    EXPECT_EQ(request.question->descriptions,
              (std::vector<std::string>{"Relational, strong consistency", "Embedded, single file", ""}));
    EXPECT_FALSE(request.question->offersChat);
    EXPECT_EQ(request.detail,
              "Database\n\nWhich database should the service use?\n\nPostgreSQL: Relational, strong consistency\n\n"
              "SQLite: Embedded, single file\n\nType something.: ");
    EXPECT_EQ(request.summary, "Which database should the service use?");
    EXPECT_EQ(request.choices, (std::vector<std::string>{"PostgreSQL", "SQLite", "Type something."}));
    EXPECT_EQ(request.evidenceComplete, false);
    EXPECT_FALSE(request.pages);
    EXPECT_FALSE(request.refusalChoice);
}

TEST(ScreenDialogRequests, AQuestionTooLongForItsCardKeepsACutDetail) {
    ScreenDialog dialog;
    dialog.question = "Which?";
    dialog.questionHeader = "Topic";
    dialog.questionLines = repeated("q", 16'000);
    dialog.choices = {"A", "Type something."};
    dialog.optionDetails = {repeated("d", 500), ""};
    const auto request = dialog.permissionRequest(asked);
    EXPECT_FALSE(request.question);
    EXPECT_EQ(text::graphemeCount(request.detail), 16'384u);
    EXPECT_TRUE(request.detail.starts_with("Topic\n\n" + repeated("q", 16'000) + "\n\nA: ddd"));
    EXPECT_TRUE(request.detail.ends_with("d…"));
    EXPECT_EQ(request.summary, repeated("q", 199) + "…");

    // Exactly at the limit the card stays.
    dialog.optionDetails = {repeated("d", 16'384 - 16'000 - 7 - 2 - 3 - 2 - 17), ""};
    const auto fits = dialog.permissionRequest(asked);
    EXPECT_EQ(text::graphemeCount(fits.detail), 16'384u);
    EXPECT_TRUE(fits.question);
}

TEST(ScreenDialogRequests, AQuestionWithoutHeaderOrLinesShowsAPlainDetail) {
    ScreenDialog dialog;
    dialog.question = "Which one?";
    dialog.questionLines = "Pick the storage engine";
    dialog.choices = {"A", "Type something."};
    dialog.optionDetails = {"", ""};
    auto request = dialog.permissionRequest(asked);
    EXPECT_FALSE(request.question);
    EXPECT_EQ(request.detail, "These choices were read from the visible terminal screen.");
    EXPECT_EQ(request.summary, "Pick the storage engine");

    dialog.questionLines.reset();
    dialog.questionHeader = "Storage";
    request = dialog.permissionRequest(asked);
    EXPECT_FALSE(request.question);
    EXPECT_EQ(request.summary, "Which one?");

    dialog.question.reset();
    EXPECT_EQ(dialog.permissionRequest(asked).summary, "Choose an option");
}

TEST(ScreenDialogRequests, AQuestionOverTheFrameBudgetIsReducedToAPlaceholder) {
    // Wide text: the card and the detail repeat it, past 64 KiB on the wire.
    ScreenDialog dialog;
    dialog.questionHeader = "トピック";
    dialog.questionLines = repeated("漢", 7'000);
    dialog.choices = {"A", "Type something."};
    dialog.optionDetails = {repeated("字", 7'000), ""};
    const auto request = dialog.permissionRequest(asked, "screen-x");
    EXPECT_EQ(request.summary, "Question pending");
    EXPECT_EQ(request.detail, "Read and answer the question in the terminal on the Mac.");
    EXPECT_TRUE(request.choices.empty());
    EXPECT_FALSE(request.question);
    EXPECT_EQ(request.id, "screen-x");
    EXPECT_TRUE(request.isScreenDialog());

    // A tool prompt is never reduced, whatever its size.
    auto large = toolDialog(repeated("漢", 5'000));
    large.choices = {repeated("a", 30'000), repeated("b", 30'000), "No"};
    const auto tool = large.permissionRequest(asked);
    EXPECT_EQ(tool.detail, repeated("漢", 5'000));
    EXPECT_EQ(tool.choices, large.choices);
}

TEST(ScreenDialogRequests, OnlyTheRefusalChoiceMapsToAKeystroke) {
    const auto dialog = ScreenDialog::parse(screens::claudeBashPrompt);
    ASSERT_TRUE(dialog);
    const auto refused = WireError(WireErrorCode::refused, "Approve this screen-only request on the Mac.");

    const auto refusal = dialog->key(PermissionDecisionAnswer{"No, and tell Claude what to do differently (esc)"});
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, TerminalKey::three);

    for (std::string approving : {"Yes", "Yes, and don't ask again for rm commands in /work/nuvik"}) {
        SCOPED_TRACE(approving);
        const auto answer = dialog->key(PermissionDecisionAnswer{approving});
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), refused);
    }

    const std::vector<std::pair<const char*, PermissionDecision>> silent = {
        {"not a choice", PermissionDecisionAnswer{"Maybe"}},
        {"another case", PermissionDecisionAnswer{"no, and tell claude what to do differently (esc)"}},
        {"allow", PermissionDecisionAllow{}},
        {"deny", PermissionDecisionDeny{"stop"}},
        {"own words naming the refusal", PermissionDecisionCustomAnswer{"No, and tell Claude what to do differently (esc)"}},
    };
    for (const auto& [name, decision] : silent) {
        SCOPED_TRACE(name);
        const auto answer = dialog->key(decision);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->has_value());
    }

    // A Codex prompt refuses with its third choice too; its first is refused.
    const auto codex = ScreenDialog::parse(screens::codexPrompt);
    ASSERT_TRUE(codex);
    EXPECT_EQ(codex->key(PermissionDecisionAnswer{"No, and tell Codex what to do differently (esc)"}).value(),
              TerminalKey::three);
    EXPECT_EQ(codex->key(PermissionDecisionAnswer{"Yes, proceed (y)"}).error(), refused);

    // Without a refusal choice no choice can be typed from a client.
    const auto question = ScreenDialog::parse(screens::databaseQuestion);
    ASSERT_TRUE(question);
    for (const auto& choice : question->choices) {
        SCOPED_TRACE(choice);
        EXPECT_EQ(question->key(PermissionDecisionAnswer{choice}).error(), refused);
    }
    const auto twoChoices = ScreenDialog::parse("Do you want to proceed?\n1. Yes\n❯ 2. No\n");
    ASSERT_TRUE(twoChoices);
    EXPECT_EQ(twoChoices->key(PermissionDecisionAnswer{"No"}).value(), TerminalKey::two);
}

}  // namespace
}  // namespace nuvik::host
