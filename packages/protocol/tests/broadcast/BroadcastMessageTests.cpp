#include <gtest/gtest.h>

#include "nuvik/broadcast/BroadcastMessage.hpp"

namespace nuvik {
namespace {

using namespace BroadcastMessage;

enum class Verdict { valid, dialog, prefix, invalidQuietly };

TEST(BroadcastMessage, TextRules) {
    const std::string dialog(dialogAnswerReason), prefix(commandPrefixReason);
    struct Case {
        std::string text;
        Verdict verdict;
    } cases[] = {
        {"", Verdict::invalidQuietly},
        {"   ", Verdict::invalidQuietly},
        {"\t\n\u3000", Verdict::invalidQuietly},
        {"Please rebase on main and rerun the tests.", Verdict::valid},
        {"y", Verdict::dialog},
        {"Y", Verdict::dialog},
        {" 3 ", Verdict::dialog},
        {"\xEF\xBC\x91\xEF\xBC\x92", Verdict::dialog},  // full-width 12
        {"-1.5", Verdict::dialog},
        {"1,5", Verdict::dialog},
        {"(3)", Verdict::dialog},
        {"Yes!", Verdict::dialog},
        {"OK.", Verdict::dialog},
        {"yes, allow", Verdict::dialog},
        {"Allow Always", Verdict::dialog},
        {"...", Verdict::dialog},
        {"\xE4\xB8\x80\xE4\xBA\x8C", Verdict::dialog},  // 一二: numeric type, not \p{N}
        {"\xEF\xBC\xB9\xEF\xBD\x85\xEF\xBD\x93", Verdict::dialog},  // full-width Yes
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", Verdict::dialog},  // one character, two scalars
        {"!", Verdict::dialog},
        {"/", Verdict::dialog},
        {"1.000.000", Verdict::valid},
        {"yes please", Verdict::valid},
        {"\xC2\xBD", Verdict::valid},  // ½ becomes 1⁄2 under NFKC
        {"/compact", Verdict::prefix},
        {"  !ls", Verdict::prefix},
        {"\n\u2003/clear", Verdict::prefix},
        {"!\xE2\x80\x8Dls", Verdict::prefix},   // "!" then a zero-width joiner
        {"/\xCC\x81" "compact", Verdict::prefix},  // "/" then a combining accent
        {"a/b", Verdict::valid},
        {"hello!", Verdict::valid},
        {"first line\nsecond line", Verdict::valid},
        {"with\ta tab", Verdict::valid},
        {"first line\r\nsecond line", Verdict::invalidQuietly},
        {"bell \x07 inside", Verdict::invalidQuietly},
        {"escape \x1B[31m", Verdict::invalidQuietly},
        {std::string("nul \0 inside", 12), Verdict::invalidQuietly},
        {"next line \xC2\x85 inside", Verdict::invalidQuietly},
        {"bad \xFF byte", Verdict::invalidQuietly},
    };
    for (const auto& c : cases) {
        const auto warning = contentWarning(c.text);
        switch (c.verdict) {
            case Verdict::valid:
                EXPECT_TRUE(isValid(c.text)) << c.text;
                EXPECT_EQ(warning, std::nullopt) << c.text;
                break;
            case Verdict::dialog:
                EXPECT_FALSE(isValid(c.text)) << c.text;
                EXPECT_EQ(warning, dialog) << c.text;
                EXPECT_TRUE(looksLikeDialogAnswer(c.text)) << c.text;
                break;
            case Verdict::prefix:
                EXPECT_FALSE(isValid(c.text)) << c.text;
                EXPECT_EQ(warning, prefix) << c.text;
                break;
            case Verdict::invalidQuietly:
                EXPECT_FALSE(isValid(c.text)) << c.text;
                EXPECT_EQ(warning, std::nullopt) << c.text;
                break;
        }
    }
}

TEST(BroadcastMessage, ByteBoundComesFirst) {
    const std::string atLimit(32'768, 'a');
    EXPECT_TRUE(isValid(atLimit));
    std::string over = "/" + std::string(32'768, 'a');
    EXPECT_FALSE(isValid(over));
    EXPECT_EQ(contentWarning(over), std::nullopt);
    EXPECT_FALSE(looksLikeDialogAnswer(std::string(32'769, '1')));
    EXPECT_TRUE(looksLikeDialogAnswer(std::string(32'768, '1')));
}

TEST(BroadcastMessage, ConfirmationWordsAreExact) {
    EXPECT_EQ(confirmationWords.size(), 20u);
    for (auto word : confirmationWords) EXPECT_TRUE(looksLikeDialogAnswer(std::string(word))) << word;
    EXPECT_FALSE(looksLikeDialogAnswer("allowance"));
    EXPECT_FALSE(looksLikeDialogAnswer("yes,allow"));
}

}  // namespace
}  // namespace nuvik
