#include <gtest/gtest.h>

#include "nuvik/drafts/LiveDraft.hpp"

namespace nuvik {
namespace {

using namespace LiveDraftText;

const UUID kId = UUID::parse("0F8FAD5B-D9CB-469F-A165-70867728950E").value();
const UUID kInstance = UUID::parse("7C9E6679-7425-40DE-944B-E07FC1F90AE7").value();

TEST(LiveDraft, JSON) {
    LiveDraft draft{kId, kInstance, 3, "hi /there"};
    const std::string text = R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","instance":"7C9E6679-7425-40DE-944B-E07FC1F90AE7",)"
                             R"("seq":3,"text":"hi /there"})";
    EXPECT_EQ(WireCoding::wireEncoder().encode(draft).value(), text);
    auto back = WireCoding::decoder().decode<LiveDraft>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, draft);

    const std::string base = R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","instance":"7C9E6679-7425-40DE-944B-E07FC1F90AE7",)";
    for (std::string bad : {base + R"("seq":-1,"text":"x"})", base + R"("seq":1.5,"text":"x"})", base + R"("seq":1})",
                            base + R"("seq":1,"text":null})", base + R"("seq":18446744073709551616,"text":"x"})",
                            std::string(R"({"id":"x","instance":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","seq":1,"text":""})")})
        EXPECT_FALSE(WireCoding::decoder().decode<LiveDraft>(bad)) << bad;
}

TEST(LiveDraft, EqualityIsCanonicalButRulesAreNot) {
    LiveDraft composed{kId, kInstance, 1, "caf\xC3\xA9"};
    LiveDraft decomposed{kId, kInstance, 1, "cafe\xCC\x81"};
    EXPECT_EQ(composed, decomposed);
    EXPECT_FALSE(edit(composed.text, decomposed.text, 200).isEmpty());
    LiveDraft later = composed;
    later.seq = 2;
    EXPECT_NE(composed, later);
}

TEST(LiveDraft, Typeable) {
    for (char32_t c : {U'a', U' ', U'\u00A0', U'\u20AC', U'\uAC00', U'!', U'7'}) EXPECT_TRUE(isTypeable(c)) << int(c);
    for (char32_t c : {U'\n', U'\t', U'\r', U'\x1B', U'\x7F', U'\u00AD', U'\u200D', U'\u0301', U'\uFE0F', U'\u2028',
                       U'\uE000', U'\u1100', U'\uA960', U'\uD7B0', U'\u0D4E', U'\U0001F600', U'\u0378'})
        EXPECT_FALSE(isTypeable(c)) << std::hex << int(c);
}

TEST(LiveDraft, Mirrored) {
    struct Case {
        std::string text, mirror;
        bool full;
    } cases[] = {
        {"hello\nworld", "hello", false},
        {"ok\r\n", "ok", false},
        {"e\xCC\x81x", "", false},
        {"ab\xF0\x9F\x98\x80" "cd", "ab", false},
        {"", "", true},
        {"caf\xC3\xA9 \xEA\xB0\x80", "caf\xC3\xA9 \xEA\xB0\x80", true},
        {std::string(2000, 'a'), std::string(2000, 'a'), true},
        {std::string(2001, 'a'), std::string(2000, 'a'), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mirrored(c.text), c.mirror) << c.text;
        EXPECT_EQ(isFullyMirrored(c.text), c.full) << c.text;
    }
}

TEST(LiveDraft, EditsApplyAndType) {
    struct Case {
        std::string from, toward;
        std::int64_t maxInsert, deleteCount;
        std::string insert;
    } cases[] = {
        {"hello", "help", 200, 2, "p"},
        {"abc", "ab", 200, 1, ""},
        {"abcdef", "abXdef", 200, 4, "Xdef"},
        {"abc", "abc", 200, 0, ""},
        {"abc", "xyz", -5, 3, ""},
        {"ab", "abcd", 0, 0, ""},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9" "t", 200, 1, ""},  // scalars, not bytes
    };
    for (const auto& c : cases) {
        const LiveDraftEdit e = edit(c.from, c.toward, c.maxInsert);
        EXPECT_EQ(e, (LiveDraftEdit{c.deleteCount, c.insert})) << c.from << " -> " << c.toward;
    }
    EXPECT_TRUE(edit("ab", "abcd", 0).isEmpty());

    const std::string target(250, 'x');
    std::string typed;
    LiveDraftEdit first = edit(typed, target, maxInsertCharacters);
    EXPECT_EQ(first.insert.size(), 200u);
    typed = applying(first, typed);
    LiveDraftEdit second = edit(typed, target, maxInsertCharacters);
    EXPECT_EQ(second, (LiveDraftEdit{0, std::string(50, 'x')}));
    typed = applying(second, typed);
    EXPECT_EQ(typed, target);
    EXPECT_TRUE(edit(typed, target, maxInsertCharacters).isEmpty());

    EXPECT_EQ(applying(LiveDraftEdit{10, "z"}, "abc"), "z");
    EXPECT_EQ(applying(LiveDraftEdit{}, "any \xC3\xA9"), "any \xC3\xA9");
    EXPECT_EQ(applying(LiveDraftEdit{1, ""}, "a\xC3\xA9"), "a");
    EXPECT_EQ(bytes(LiveDraftEdit{2, "ab"}), "\x7F\x7F" "ab");
    EXPECT_EQ(bytes(LiveDraftEdit{}), "");

    // Any edit with a large enough insert budget reaches its target.
    for (auto [from, toward] : {std::pair<std::string, std::string>{"", "x"}, {"hello w", "hello, world"}, {"\xC3\xA9", "e\xCC\x81"}})
        EXPECT_EQ(applying(edit(from, toward, 1000), from), toward);
}

}  // namespace
}  // namespace nuvik
