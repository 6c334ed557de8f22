#include <map>
#include <string>

#include <gtest/gtest.h>

#include "ScreenDialogs/ScreenFixtures.hpp"
#include "ScreenDialogs/ScreenParseCache.hpp"

namespace nuvik::host {
namespace {

// The real parser, counting the screens it is asked to read.
struct CountingParse {
    std::map<std::string, int> calls;
    ScreenParseCache::Parse function() {
        return [this](std::string_view screen) {
            ++calls[std::string(screen)];
            return ScreenDialog::parse(screen);
        };
    }
    int total() const {
        int sum = 0;
        for (const auto& [screen, n] : calls) sum += n;
        return sum;
    }
};

const std::string plainScreen = "$ ls\nREADME.md\n$ ";

TEST(ScreenParseCache, ParsesAnUnchangedScreenOnce) {
    ScreenParseCache cache;
    CountingParse parse;
    const auto first = cache.dialog("zmx:a", screens::claudeBashPrompt, parse.function());
    const auto second = cache.dialog("zmx:a", screens::claudeBashPrompt, parse.function());
    ASSERT_TRUE(first);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first, ScreenDialog::parse(screens::claudeBashPrompt));

    // No dialog is remembered as well.
    EXPECT_FALSE(cache.dialog("zmx:b", plainScreen, parse.function()));
    EXPECT_FALSE(cache.dialog("zmx:b", plainScreen, parse.function()));
    EXPECT_EQ(parse.calls[screens::claudeBashPrompt], 1);
    EXPECT_EQ(parse.calls[plainScreen], 1);
}

TEST(ScreenParseCache, AChangedScreenIsParsedAgainAndReplacesTheEntry) {
    ScreenParseCache cache;
    CountingParse parse;
    ASSERT_TRUE(cache.dialog("zmx:a", screens::codexPrompt, parse.function()));
    // The dialog was answered: the screen no longer shows it.
    EXPECT_FALSE(cache.dialog("zmx:a", plainScreen, parse.function()));
    EXPECT_FALSE(cache.dialog("zmx:a", plainScreen, parse.function()));
    EXPECT_EQ(parse.total(), 2);
    EXPECT_EQ(cache.current.size(), 1u);

    // A change seen in the next pass replaces the entry carried from the last one.
    cache.finishPass();
    EXPECT_TRUE(cache.dialog("zmx:a", screens::codexPrompt, parse.function()));
    EXPECT_EQ(parse.calls[screens::codexPrompt], 2);
    // Back to the old text: the current entry decides, so it is parsed once more.
    EXPECT_FALSE(cache.dialog("zmx:a", plainScreen, parse.function()));
    EXPECT_EQ(parse.calls[plainScreen], 2);
}

TEST(ScreenParseCache, EntriesLiveForTwoPasses) {
    CountingParse parse;
    {
        // Seen in pass 1, not in pass 2, again in pass 3: parsed again.
        ScreenParseCache cache;
        cache.dialog("zmx:a", screens::databaseQuestion, parse.function());
        cache.finishPass();
        cache.dialog("zmx:other", plainScreen, parse.function());
        cache.finishPass();
        EXPECT_TRUE(cache.dialog("zmx:a", screens::databaseQuestion, parse.function()));
        EXPECT_EQ(parse.calls[screens::databaseQuestion], 2);
    }
    parse.calls.clear();
    {
        // Seen in every pass: answered from the last pass and carried forward each time.
        ScreenParseCache cache;
        cache.dialog("zmx:a", screens::databaseQuestion, parse.function());
        for (int pass = 0; pass < 3; ++pass) {
            cache.finishPass();
            EXPECT_TRUE(cache.current.empty());
            EXPECT_TRUE(cache.dialog("zmx:a", screens::databaseQuestion, parse.function()));
            EXPECT_TRUE(cache.current.contains("zmx:a"));
            EXPECT_TRUE(cache.previous.contains("zmx:a"));
        }
        EXPECT_EQ(parse.calls[screens::databaseQuestion], 1);
    }
}

TEST(ScreenParseCache, SessionsKeepSeparateEntries) {
    ScreenParseCache cache;
    CountingParse parse;
    cache.dialog("zmx:a", screens::codexPrompt, parse.function());
    cache.dialog("zmx:b", screens::codexPrompt, parse.function());
    EXPECT_EQ(parse.calls[screens::codexPrompt], 2);
    // One session's change leaves the other's entry alone.
    cache.dialog("zmx:a", plainScreen, parse.function());
    EXPECT_TRUE(cache.dialog("zmx:b", screens::codexPrompt, parse.function()));
    EXPECT_EQ(parse.calls[screens::codexPrompt], 2);
}

TEST(ScreenParseCache, UsesTheScreenParserByDefault) {
    ScreenParseCache cache;
    EXPECT_EQ(cache.dialog("zmx:a", screens::codexPrompt), ScreenDialog::parse(screens::codexPrompt));
    // The entry made by the default parser answers a later call without parsing.
    int calls = 0;
    const auto counted = [&](std::string_view screen) {
        ++calls;
        return ScreenDialog::parse(screen);
    };
    EXPECT_TRUE(cache.dialog("zmx:a", screens::codexPrompt, counted));
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace nuvik::host
