#include <gtest/gtest.h>

#include "Connection/Outbox.hpp"
#include "Streams/StreamRig.hpp"
#include "Streams/SubscriptionStreams.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/transcript/TranscriptFrameBudget.hpp"

namespace nuvik::host {
namespace {

using testing::at;
using testing::entry;
using testing::Entries;
using Update = SubscriptionStreams::TranscriptUpdate;

TEST(SubscriptionStreams, TranscriptUpdateAppendsOnlyToAnUnchangedPrefix) {
    const auto a = entry("a"), b = entry("b"), c = entry("c"), x = entry("b", "changed");
    struct Case {
        std::string name;
        std::optional<Entries> previous;
        Entries current;
        std::optional<Update> expected;
    };
    const std::vector<Case> cases = {
        {"grown", Entries{a, b}, {a, b, c}, Update{{c}, false}},
        {"same", Entries{a, b}, {a, b}, std::nullopt},
        {"changed entry", Entries{a, b}, {a, x, c}, Update{{a, x, c}, true}},
        {"shrunk", Entries{a, b}, {a}, Update{{a}, true}},
        {"nothing sent yet", std::nullopt, {}, Update{{}, true}},
        {"window moved", Entries{a, b}, {b, c}, Update{{b, c}, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SubscriptionStreams::transcriptUpdate(c.previous, c.current), c.expected);
    }
}

TEST(SubscriptionStreams, SuffixKeepsTheLastWholeCharactersWithinTheLimit) {
    const std::string ascii(300'000, 'a');
    const auto cut = SubscriptionStreams::suffix(ascii + "END", 196'608);
    EXPECT_EQ(cut.size(), 196'608u);
    EXPECT_TRUE(cut.ends_with("END"));

    EXPECT_EQ(SubscriptionStreams::suffix("short", 10), "short");

    // Three-byte characters and a combining sequence never split.
    std::string wide;
    for (int i = 0; i < 1000; ++i) wide += "\u20ac" "e\u0301";
    const auto tail = SubscriptionStreams::suffix(wide, 1001);
    EXPECT_LE(tail.size(), 1001u);
    EXPECT_GT(tail.size(), 900u);
    EXPECT_TRUE(text::isValidUTF8(tail));
    EXPECT_TRUE(wide.ends_with(tail));
    EXPECT_TRUE(tail.starts_with("\u20ac") || tail.starts_with("e\u0301"));
}

TEST(SubscriptionStreams, FittedScreenFrameStaysWithinTheFrameLimitAndKeepsTheBottom) {
    ScreenSnapshot plain{"tmux:a", 80, 24, std::string(300'000, 'a') + "PROMPT", at(0)};
    const auto fittedPlain = SubscriptionStreams::fitted(plain);
    EXPECT_EQ(fittedPlain.vt.size(), 196'608u);
    EXPECT_TRUE(fittedPlain.vt.ends_with("PROMPT"));
    EXPECT_EQ(fittedPlain.columns, 80);

    // Escape characters encode as six bytes each: the text cut alone is not enough.
    ScreenSnapshot escapes{"tmux:a", 80, 24, std::string(150'000, '\x1b') + "PROMPT", at(0)};
    const auto fittedEscapes = SubscriptionStreams::fitted(escapes);
    auto text = Outbox::encode(ServerFrame(serverframe::screen{fittedEscapes}));
    ASSERT_TRUE(text);
    EXPECT_LE(text->size(), 262'144u);
    EXPECT_GT(text->size(), 262'144u / 2);
    EXPECT_TRUE(fittedEscapes.vt.ends_with("PROMPT"));
    EXPECT_TRUE(escapes.vt.ends_with(fittedEscapes.vt));
}

std::size_t encoded(const ServerFrame& frame) {
    auto text = Outbox::encode(frame);
    return text ? text->size() : 0;
}

TEST(SubscriptionStreams, TranscriptFramesSplitAReplacementAcrossFramesWithinTheLimit) {
    // About 600 KiB of entries.
    const auto list = testing::entries(60, "e", 10'000);
    const auto frames = SubscriptionStreams::transcriptFrames("tmux:a", list, true, 262'144);
    ASSERT_EQ(frames.size(), 3u);
    Entries carried;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& t = std::get<serverframe::transcript>(frames[i]);
        EXPECT_EQ(t.replace, i == 0);
        EXPECT_EQ(t.sessionId, "tmux:a");
        EXPECT_LE(encoded(frames[i]), 262'144u);
        carried.insert(carried.end(), t.entries.begin(), t.entries.end());
    }
    EXPECT_EQ(carried, list);

    // Nothing to send still makes one frame; an append never replaces.
    const auto empty = SubscriptionStreams::transcriptFrames("tmux:a", {}, false, 262'144);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(std::get<serverframe::transcript>(empty[0]).entries.empty());
    EXPECT_FALSE(std::get<serverframe::transcript>(empty[0]).replace);
}

TEST(SubscriptionStreams, AnEntryThatCannotBeFittedIsLeftOutOfEveryFrame) {
    // An id is never shortened; one this long fits no frame.
    Entries list{entry("a"), entry(std::string(300'000, 'i')), entry("c")};
    const auto frames = SubscriptionStreams::transcriptFrames("tmux:a", list, true, 262'144);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(std::get<serverframe::transcript>(frames[0]).entries, (Entries{entry("a"), entry("c")}));
    EXPECT_TRUE(std::get<serverframe::transcript>(frames[0]).replace);

    // A long text is shortened instead of dropped.
    Entries big{entry("big", std::string(400'000, 'y'))};
    const auto shortened = SubscriptionStreams::transcriptFrames("tmux:a", big, false, 262'144);
    ASSERT_EQ(shortened.size(), 1u);
    const auto& kept = std::get<serverframe::transcript>(shortened[0]).entries;
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].id, "big");
    EXPECT_LT(kept[0].text.size(), 262'144u);
    EXPECT_LE(encoded(shortened[0]), 262'144u);
}

TEST(SubscriptionStreams, NewestTakesTheNewestEntriesWithinTheBudgetUnfitted) {
    const auto list = testing::entries(10, "e", 100);
    const auto size = static_cast<std::size_t>(TranscriptFrameBudget::encodedSize(list[0])) + 1;
    const auto three = SubscriptionStreams::newest(list, size * 3 + size / 2);
    EXPECT_EQ(three, (Entries{list.begin() + 7, list.end()}));
    EXPECT_EQ(SubscriptionStreams::newest(list, size * 20), list);
    EXPECT_TRUE(SubscriptionStreams::newest(list, size - 1).empty());
}

}  // namespace
}  // namespace nuvik::host
