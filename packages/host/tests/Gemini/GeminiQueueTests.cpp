#include <gtest/gtest.h>

#include "Gemini/GeminiQueue.hpp"
#include "Files/ISODate.hpp"

namespace nuvik::host {
namespace {

using Texts = std::vector<std::string>;

const std::string rule(std::size_t n = 40) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "\u2500";
    return out;
}

const std::string header = "\u280B Thinking about the change\u2026";
const std::string footer = "Press up to edit queued messages";

std::string screen(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

// A working header, the rows, the input box with one line, and a footer.
std::string queueScreen(const std::vector<std::string>& rows, std::string head = header, std::string foot = footer,
                        std::size_t ruleWidth = 40) {
    std::vector<std::string> lines{"earlier output", head};
    lines.insert(lines.end(), rows.begin(), rows.end());
    lines.push_back(rule(ruleWidth));
    lines.push_back("> draft");
    lines.push_back(rule(ruleWidth));
    lines.push_back(foot);
    return screen(lines);
}

TEST(GeminiQueue, ReadsTheQueueShape) {
    const std::string hint = " (alt+m to send immediately)";
    struct Case {
        std::string name;
        std::string screen;
        Texts texts;
    };
    std::vector<std::string> nine;
    for (int i = 0; i < 8; ++i) nine.push_back("\u25B8 row " + std::to_string(i));
    nine.push_back("\u25B8 last" + hint);
    std::vector<std::string> eight(nine.begin() + 1, nine.end());
    const Case cases[] = {
        {"two rows", queueScreen({"\u25B8 first  message", "\u25B8 second" + hint}), {"first  message", "second"}},
        {"hint in capitals", queueScreen({"\u25B8 only (ALT+M TO SEND IMMEDIATELY)"}), {"only"}},
        {"hint on upper rows too", queueScreen({"\u25B8 a" + hint, "\u25B8 b" + hint}), {"a", "b"}},
        {"no hint on the lowest", queueScreen({"\u25B8 a" + hint, "\u25B8 b"}), {}},
        {"result glyph", queueScreen({"\u23BF \u25B8 x" + hint}), {}},
        {"sending", queueScreen({"\u25B8 Sending to agent" + hint}), {}},
        {"header without dots", queueScreen({"\u25B8 a" + hint}, "\u280B Thinking"), {}},
        {"header without spinner", queueScreen({"\u25B8 a" + hint}, "Thinking..."), {}},
        {"ascii dots", queueScreen({"\u25B8 a" + hint}, "\u2819 Working..."), {"a"}},
        {"eight rows", queueScreen(eight), Texts{"row 1", "row 2", "row 3", "row 4", "row 5", "row 6", "row 7", "last"}},
        {"nine rows", queueScreen(nine), {}},
        {"rules of fifteen", queueScreen({"\u25B8 a" + hint}, header, footer, 15), {}},
        {"rules of sixteen", queueScreen({"\u25B8 a" + hint}, header, footer, 16), {"a"}},
        {"escape footer", queueScreen({"\u25B8 a" + hint}, header, "esc to cancel \u00B7 3s"), {"a"}},
        {"other footer", queueScreen({"\u25B8 a" + hint}, header, "? for shortcuts"), {}},
        {"empty row ends the walk", queueScreen({"\u25B8 a", "\u25B8", "\u25B8 b" + hint}), {}},
        {"rows reach the top", screen({"\u25B8 a", "\u25B8 b" + hint, rule(), "> x", rule(), footer}), {}},
        {"crlf and blank lines", "\r\n" + header + "\r\n\r\n\u25B8 q" + hint + "\r\n" + rule() + "\r\n> \r\n" + rule() +
                                     "\r\n" + footer + "\r\n",
         {"q"}},
    };
    for (const auto& c : cases) EXPECT_EQ(GeminiQueue::parse(c.screen), c.texts) << c.name;
}

TEST(GeminiQueue, RuleDistances) {
    const std::string hint = " (alt+m to send immediately)";
    // A bottom rule with eight lines below it is too far from the bottom.
    std::vector<std::string> far{header, "\u25B8 a" + hint, rule(), "> x", rule()};
    for (int i = 0; i < 7; ++i) far.push_back("note " + std::to_string(i));
    far.push_back(footer);
    EXPECT_TRUE(GeminiQueue::parse(screen(far)).empty());
    far.erase(far.begin() + 5);
    EXPECT_EQ(GeminiQueue::parse(screen(far)), Texts{"a"});

    // The top rule must be within ten lines above the bottom rule.
    std::vector<std::string> tall{header, "\u25B8 a" + hint, rule()};
    for (int i = 0; i < 10; ++i) tall.push_back("> line " + std::to_string(i));
    tall.push_back(rule());
    tall.push_back(footer);
    EXPECT_TRUE(GeminiQueue::parse(screen(tall)).empty());
    tall.erase(tall.begin() + 3);
    EXPECT_EQ(GeminiQueue::parse(screen(tall)), Texts{"a"});
}

TEST(GeminiQueue, StableIdsAndReconcile) {
    const auto when = ISODate::parse("2026-01-01T10:00:00Z");
    const auto first = GeminiQueue::entries({"same", "same"}, when);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NE(first[0].id, first[1].id);
    EXPECT_EQ(GeminiQueue::entries({"same", "same"}, when), first);
    EXPECT_TRUE(first[0].id.starts_with("gemini-queue:"));
    EXPECT_EQ(first[0].id.size(), 13u + 16u);
    EXPECT_EQ(first[0].kind, TranscriptEntry::Kind::queued);
    EXPECT_EQ(first[0].role, TranscriptEntry::Role::user);
    EXPECT_EQ(first[0].timestamp, when);

    auto user = [](std::string text) {
        return TranscriptEntry::make("u", TranscriptEntry::Role::user, std::move(text));
    };
    auto assistant = TranscriptEntry::make("a", TranscriptEntry::Role::assistant, "reply");
    const auto queued = GeminiQueue::entries(
        {"fix  the\tbuild", "please refactor the parser…", "short one…", "unrelated", "two words..."}, when);

    const auto left = GeminiQueue::reconcile(
        queued, {assistant, user("fix the build"), user("please refactor the parser and its tests"),
                 user("short one and more"), user("two words and more")});
    std::vector<std::string> texts;
    for (const auto& entry : left) texts.push_back(entry.text);
    EXPECT_EQ(texts, (Texts{"short one…", "unrelated", "two words..."}));

    // Only the trailing user messages count.
    EXPECT_EQ(GeminiQueue::reconcile(queued, {user("fix the build"), assistant}), queued);
    EXPECT_TRUE(GeminiQueue::reconcile({}, {user("x")}).empty());
}

}  // namespace
}  // namespace nuvik::host
