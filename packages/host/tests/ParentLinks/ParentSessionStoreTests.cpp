#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ParentLinks/ParentSessionID.hpp"
#include "ParentLinks/ParentSessionStore.hpp"
#include "Registry/RowFixtures.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host {
namespace {
using namespace std::chrono_literals;
using testing::isoDate;
using testing::readFile;
using testing::row;
using testing::rowsOf;
using testing::TemporaryDirectory;

const Date t0 = isoDate("2026-12-17T10:00:00Z");

TEST(ParentSessionID, ValidatesBytesAndScalars) {
    struct Case {
        const char* name;
        std::string id;
        bool valid;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"256 letters", std::string(256, 'a'), true},
        {"257 letters", std::string(257, 'a'), false},
        {"255 letters and an e acute (257 bytes)", std::string(255, 'a') + "\xC3\xA9", false},
        {"e acute", "caf\xC3\xA9", true},
        {"space", "tmux:a b", false},
        {"tab", "tmux:a\tb", false},
        {"newline", "tmux:a\n", false},
        {"DEL", "tmux:\x7F", false},
        {"U+0080", "tmux:\xC2\x80", false},
        {"U+009F", "tmux:\xC2\x9F", false},
        {"U+00A0 (no-break space, above the C1 controls)", "tmux:\xC2\xA0", true},
        {"exclamation mark", "!", true},
        {"punctuation and slashes", "zmx:host/pane-1@~", true},
        {"CJK", "\xE4\xBC\x9A\xE8\xA9\xB1", true},
        {"invalid UTF-8", "tmux:\xFF", false},
        {"cut sequence", "tmux:\xC3", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParentSessionID::isValid(c.id), c.valid) << c.name;
        EXPECT_EQ(ParentSessionID::validate(c.id), c.valid ? std::optional(c.id) : std::nullopt) << c.name;
    }
}

struct ParentLinksFixture : ::testing::Test {
    TemporaryDirectory dir;
    std::filesystem::path file = std::filesystem::path(dir.path()) / "parent-sessions.json";
};

TEST_F(ParentLinksFixture, RefusalsCarryTheirMessagesAndChangeNothing) {
    ParentSessionStore store(file);
    ASSERT_TRUE(store.record("a", "b", true, t0));
    ASSERT_TRUE(store.record("b", "c", true, t0));
    const auto links = store.links();
    const std::string saved = readFile(file);

    struct Case {
        std::string child, parent, message;
    };
    const Case cases[] = {
        {"bad child", "a", "Invalid child session id."},
        {"", "a", "Invalid child session id."},
        {"x", std::string(257, 'p'), "Invalid parent session id."},
        {"x", "has\tTab", "Invalid parent session id."},
        {"x", "x", "A session cannot be its own parent."},
        {"b", "a", "Parent link would form a cycle."},
        {"c", "a", "Parent link would form a cycle."},
        {"c", "b", "Parent link would form a cycle."},
    };
    for (const auto& c : cases) {
        auto result = store.record(c.child, c.parent, false, t0);
        ASSERT_FALSE(result) << c.child << " -> " << c.parent;
        EXPECT_EQ(result.error(), WireError(WireErrorCode::refused, c.message)) << c.child << " -> " << c.parent;
    }
    EXPECT_EQ(store.links(), links);
    EXPECT_TRUE(store.pendingUntil().empty());
    EXPECT_EQ(readFile(file), saved);

    // Relinking along the chain, not across it, is fine.
    EXPECT_TRUE(store.record("a", "c", true, t0));
    EXPECT_EQ(store.parentSessionId("a"), "c");
    EXPECT_EQ(store.parentSessionId("c"), std::nullopt);
}

TEST_F(ParentLinksFixture, ACycleAlreadyInTheFileDoesNotHangTheCheck) {
    std::ofstream(file) << R"({"a":"b","b":"a"})";
    ParentSessionStore store(file);
    EXPECT_EQ(store.links().size(), 2u);
    // The walk from the parent meets the loop and stops there.
    auto refused = store.record("x", "a", true, t0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Parent link would form a cycle.");
    EXPECT_TRUE(store.record("x", "y", true, t0));
}

TEST_F(ParentLinksFixture, WritesTheLinksAsACompactSortedObject) {
    ParentSessionStore store(file);
    ASSERT_TRUE(store.record("zmx:w/2", "tmux:%1", true, t0));
    ASSERT_TRUE(store.record("claude:a", "tmux:%1", true, t0));
    EXPECT_EQ(readFile(file), R"({"claude:a":"tmux:%1","zmx:w/2":"tmux:%1"})");
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ParentSessionStore(file).links(), store.links());
}

TEST_F(ParentLinksFixture, AThousandLinksRefuseANewChildButNotARelink) {
    std::string text = "{";
    for (int i = 0; i < 1000; ++i) text += fmt::format("{}\"child{:04}\":\"root\"", i ? "," : "", i);
    std::ofstream(file) << text << "}";
    ParentSessionStore store(file);
    ASSERT_EQ(store.links().size(), 1000u);
    auto refused = store.record("newcomer", "root", true, t0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), WireError(WireErrorCode::tooLarge, "Too many parent session links."));
    EXPECT_TRUE(store.record("child0500", "child0001", true, t0));
    EXPECT_EQ(store.parentSessionId("child0500"), "child0001");
    EXPECT_EQ(store.links().size(), 1000u);
}

TEST_F(ParentLinksFixture, APendingChildHasThirtySecondsToAppear) {
    ParentSessionStore store(file);
    ASSERT_TRUE(store.record("late", "p", false, t0));
    ASSERT_TRUE(store.record("never", "p", false, t0));
    EXPECT_EQ(store.pendingUntil().at("late"), t0 + 30s);

    auto empty = rowsOf({row("p")});
    store.apply(empty, t0 + 29s);
    EXPECT_EQ(store.links().size(), 2u);

    auto arrived = rowsOf({row("p"), row("late")});
    store.apply(arrived, t0 + 29s);
    EXPECT_EQ(arrived["late"].parentSessionId, "p");
    EXPECT_EQ(arrived["p"].parentSessionId, std::nullopt);
    EXPECT_FALSE(store.pendingUntil().contains("late"));

    auto later = rowsOf({row("p"), row("late")});
    store.apply(later, t0 + 30s);
    EXPECT_FALSE(store.links().contains("never"));
    EXPECT_TRUE(store.links().contains("late"));
    EXPECT_EQ(readFile(file), R"({"late":"p"})");
}

TEST_F(ParentLinksFixture, AChildThatWasSeenKeepsItsLinkThroughAGracePeriod) {
    ParentSessionStore store(file);
    ASSERT_TRUE(store.record("child", "p", true, t0));
    auto present = rowsOf({row("child")});
    present["child"].parentSessionId = "stale";
    store.apply(present, t0);
    EXPECT_EQ(present["child"].parentSessionId, "p");

    // Its source drops out for a while: the link stays.
    const Date gone = t0 + 1min;
    for (Date at : {gone, gone + 1h, gone + ParentSessionStore::missingGrace}) {
        auto rows = rowsOf({row("p")});
        store.apply(rows, at);
        EXPECT_EQ(store.parentSessionId("child"), "p");
    }
    // Back again: the count starts over the next time it goes.
    auto back = rowsOf({row("child")});
    store.apply(back, gone + ParentSessionStore::missingGrace);
    EXPECT_EQ(back["child"].parentSessionId, "p");
    EXPECT_TRUE(store.missingSince().empty());

    const Date again = gone + 48h;
    auto rows = rowsOf({row("p")});
    store.apply(rows, again);
    store.apply(rows, again + ParentSessionStore::missingGrace);
    EXPECT_EQ(store.parentSessionId("child"), "p");
    EXPECT_EQ(readFile(file), R"({"child":"p"})");
    store.apply(rows, again + ParentSessionStore::missingGrace + 1s);
    EXPECT_EQ(store.parentSessionId("child"), std::nullopt);
    EXPECT_EQ(readFile(file), "{}");
}

TEST_F(ParentLinksFixture, LinksLoadedAfterARestartWaitForTheirSourcesToLoad) {
    std::ofstream(file) << R"({"child":"p"})";
    ParentSessionStore store(file);
    auto beforeLoad = rowsOf({});
    store.apply(beforeLoad, t0);
    EXPECT_EQ(store.parentSessionId("child"), "p");
    auto loaded = rowsOf({row("child")});
    store.apply(loaded, t0 + 5s);
    EXPECT_EQ(loaded["child"].parentSessionId, "p");
}

TEST_F(ParentLinksFixture, LoadingKeepsTheThousandSmallestValidChildren) {
    std::string text = "{";
    for (int i = 0; i < 1500; ++i) text += fmt::format("\"c{:04}\":\"p{}\",", i, i);
    text += R"("a-self":"a-self","a b":"p","a-bad-parent":"p q","a-empty":"")";
    text += "}";
    std::ofstream(file) << text;
    auto links = ParentSessionStore::load(file);
    ASSERT_EQ(links.size(), 1000u);
    EXPECT_EQ(links.begin()->first, "c0000");
    EXPECT_EQ(links.rbegin()->first, "c0999");
    EXPECT_EQ(links.at("c0999"), "p999");
}

TEST_F(ParentLinksFixture, AnUnreadableOrMalformedFileLoadsEmpty) {
    const char* texts[] = {"not json", "[]", R"({"a":1})", R"({"a":null})", R"({"a":{"b":"c"}})"};
    for (const char* text : texts) {
        std::ofstream(file) << text;
        EXPECT_TRUE(ParentSessionStore::load(file).empty()) << text;
    }
    std::filesystem::remove(file);
    EXPECT_TRUE(ParentSessionStore::load(file).empty());
    EXPECT_TRUE(ParentSessionStore::load(std::nullopt).empty());
    EXPECT_EQ(ParentSessionStore::fileLocation(std::nullopt), std::nullopt);
    EXPECT_EQ(ParentSessionStore::fileLocation("/d"), std::filesystem::path("/d/parent-sessions.json"));
}

TEST(ParentLinksWithoutFile, LinksLiveInMemoryOnly) {
    ParentSessionStore store(std::nullopt);
    ASSERT_TRUE(store.record("c", "p", true, t0));
    EXPECT_EQ(store.parentSessionId("c"), "p");
}

TEST(ValidateOptionalParent, AcceptsOnlyALiveValidParent) {
    auto merged = rowsOf({row("tmux:%1"), row("zmx:w/1")});
    auto absent = ParentSessionStore::validateOptionalParent(std::nullopt, merged);
    ASSERT_TRUE(absent);
    EXPECT_EQ(*absent, std::nullopt);
    auto live = ParentSessionStore::validateOptionalParent("zmx:w/1", merged);
    ASSERT_TRUE(live);
    EXPECT_EQ(*live, std::optional<std::string>("zmx:w/1"));

    struct Case {
        std::string id, message;
    };
    const Case cases[] = {
        {"", "Invalid --parent session id (must be 1-256 printable non-whitespace bytes)."},
        {"tmux: %1", "Invalid --parent session id (must be 1-256 printable non-whitespace bytes)."},
        {"tmux:%9", "Parent session tmux:%9 does not exist or is not live. Run nuvik ls to see live sessions."},
    };
    for (const auto& c : cases) {
        auto result = ParentSessionStore::validateOptionalParent(c.id, merged);
        ASSERT_FALSE(result) << c.id;
        EXPECT_EQ(result.error(), WireError(WireErrorCode::refused, c.message)) << c.id;
    }
}

}  // namespace
}  // namespace nuvik::host
