#include <gtest/gtest.h>

#include "Connection/ClientConnection.hpp"
#include "Streams/StreamRig.hpp"

namespace nuvik::host {
namespace {

using testing::entry;
using testing::Entries;
using testing::readableRow;
using testing::StreamRig;

constexpr std::int64_t MiB = 1'048'576;

// A transcript file of `count` entries of `bytesEach` bytes: a tail read
// sees the newest entries within its window and reports whether it covered
// the file.
struct PageRig : StreamRig {
    PageRig() : StreamRig({readableRow("a")}) {}

    void file(Entries all, std::int64_t bytesEach, bool reports = true) {
        source->answerTranscript([all, bytesEach, reports](int limit, const TranscriptReading& reading) {
            const std::int64_t total = static_cast<std::int64_t>(all.size()) * bytesEach;
            const std::int64_t window = reading.tailBytes.value_or(8 * MiB);
            const auto visible = std::min<std::int64_t>({static_cast<std::int64_t>(all.size()), window / bytesEach,
                                                         static_cast<std::int64_t>(limit)});
            if (reports && reading.report) reading.report->setCovered(window >= total);
            return SourceResult<Entries>(Entries(all.end() - visible, all.end()));
        });
    }
    SourceResult<TranscriptPage> page(std::optional<std::string> before, std::string requestId = "r1") {
        return pool.run([r = registry, before, requestId]() { return r->transcriptPage("tmux:a", before, requestId); });
    }
    std::vector<std::optional<std::int64_t>> windows() { return source->tailBytes(); }
};

std::vector<std::string> ids(const Entries& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.id);
    return out;
}

TEST(TranscriptPages, PagesBackwardsThroughAWholeTranscript) {
    PageRig rig;
    const auto all = testing::entries(250);
    rig.file(all, 100);
    auto newest = rig.page(std::nullopt);
    ASSERT_TRUE(newest);
    EXPECT_EQ(ids(newest->entries), ids(Entries(all.begin() + 150, all.end())));
    EXPECT_TRUE(newest->hasEarlier);
    EXPECT_EQ(newest->before, std::nullopt);
    EXPECT_EQ(newest->requestId, "r1");
    EXPECT_EQ(newest->sessionId, "tmux:a");

    auto middle = rig.page("e150");
    ASSERT_TRUE(middle);
    EXPECT_EQ(ids(middle->entries), ids(Entries(all.begin() + 50, all.begin() + 150)));
    EXPECT_TRUE(middle->hasEarlier);

    auto oldest = rig.page("e50");
    ASSERT_TRUE(oldest);
    EXPECT_EQ(ids(oldest->entries), ids(Entries(all.begin(), all.begin() + 50)));
    EXPECT_FALSE(oldest->hasEarlier);

    auto beforeFirst = rig.page("e0");
    ASSERT_TRUE(beforeFirst);
    EXPECT_TRUE(beforeFirst->entries.empty());
    EXPECT_FALSE(beforeFirst->hasEarlier);
    // Every read fitted the first window and covered the file.
    EXPECT_EQ(rig.windows(), std::vector<std::optional<std::int64_t>>(4, 8 * MiB));
}

TEST(TranscriptPages, ACursorFirstInAPartialWindowIsLookedUpInAWiderOne) {
    PageRig rig;
    // 20 MiB of entries of 1 MiB each.
    const auto all = testing::entries(20);
    rig.file(all, MiB);
    auto page = rig.page("e12");  // the first entry of the 8 MiB tail
    ASSERT_TRUE(page);
    EXPECT_EQ(ids(page->entries), ids(Entries(all.begin() + 4, all.begin() + 12)));
    EXPECT_TRUE(page->hasEarlier);
    EXPECT_EQ(rig.windows(), (std::vector<std::optional<std::int64_t>>{8 * MiB, 16 * MiB}));

    // First again in the 16 MiB tail: on to 32 MiB, which covers the file.
    auto deeper = rig.page("e4");
    ASSERT_TRUE(deeper);
    EXPECT_EQ(ids(deeper->entries), ids(Entries(all.begin(), all.begin() + 4)));
    EXPECT_FALSE(deeper->hasEarlier);
    EXPECT_EQ(rig.windows().size(), 5u);
    EXPECT_EQ(rig.windows().back(), 32 * MiB);
}

TEST(TranscriptPages, AVanishedCursorIsRefusedAfterTheWidestWindow) {
    PageRig rig;
    rig.file(testing::entries(100), MiB);  // 100 MiB: never covered
    auto page = rig.page("gone");
    ASSERT_FALSE(page);
    EXPECT_EQ(std::get<WireError>(page.error()),
              WireError(WireErrorCode::notSupported, "Those messages are no longer in this conversation's transcript."));
    EXPECT_EQ(rig.windows(), (std::vector<std::optional<std::int64_t>>{8 * MiB, 16 * MiB, 32 * MiB, 64 * MiB}));
}

TEST(TranscriptPages, ASourceWithoutFileTailsIsReadOnce) {
    PageRig rig;
    const auto all = testing::entries(30);
    rig.file(all, 100, false);
    auto page = rig.page("e0");
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->entries.empty());
    EXPECT_FALSE(page->hasEarlier);
    EXPECT_EQ(rig.windows().size(), 1u);

    auto unknown = rig.page("nope");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(std::get<WireError>(unknown.error()).code, WireErrorCode::notSupported);
}

TEST(TranscriptPages, EntriesAreCutAndThePageFitsOneFrame) {
    PageRig rig;
    // 30 entries of 30,000 characters: each is cut to 16,384 characters,
    // and only the newest that fit one frame are sent.
    auto all = testing::entries(30, "e", 30'000);
    rig.file(all, 100);
    auto page = rig.page(std::nullopt);
    ASSERT_TRUE(page);
    ASSERT_FALSE(page->entries.empty());
    EXPECT_LT(page->entries.size(), 30u);
    EXPECT_TRUE(page->hasEarlier);
    EXPECT_EQ(page->entries.back().id, "e29");
    EXPECT_EQ(page->entries.back().text, std::string(16'383, 'x') + "\u2026");
    auto frame = Outbox::encode(ServerFrame(serverframe::transcriptPage{*page}));
    ASSERT_TRUE(frame);
    EXPECT_LE(frame->size(), 262'144u);

    // An entry that cannot fit at all is refused.
    rig.file(Entries{entry(std::string(300'000, 'i'))}, 100);
    auto refused = rig.page(std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<WireError>(refused.error()),
              WireError(WireErrorCode::tooLarge, "This earlier message exceeds the page limit."));
}

TEST(TranscriptPages, FittingAPageDropsTheOldestEntries) {
    TranscriptPage page{"r", "tmux:a", "c", testing::entries(40, "e", 10'000), false};
    auto fitted = ClientConnection::fitted(page, 262'144);
    ASSERT_TRUE(fitted);
    EXPECT_TRUE(fitted->hasEarlier);
    EXPECT_EQ(fitted->entries.back().id, "e39");
    EXPECT_LT(fitted->entries.size(), 40u);
    EXPECT_GT(fitted->entries.size(), 20u);
    EXPECT_LE(Outbox::encode(ServerFrame(serverframe::transcriptPage{*fitted}))->size(), 262'144u);

    // A small page is unchanged.
    TranscriptPage small{"r", "tmux:a", std::nullopt, testing::entries(3), false};
    EXPECT_EQ(ClientConnection::fitted(small, 262'144), small);

    // One entry too big is shortened; one whose id cannot fit is refused.
    TranscriptPage one{"r", "tmux:a", std::nullopt, {entry("big", std::string(300'000, 'y'))}, false};
    auto shortened = ClientConnection::fitted(one, 262'144);
    ASSERT_TRUE(shortened);
    ASSERT_EQ(shortened->entries.size(), 1u);
    EXPECT_LT(shortened->entries[0].text.size(), 262'144u);
    TranscriptPage hopeless{"r", "tmux:a", std::nullopt, {entry(std::string(300'000, 'i'))}, false};
    EXPECT_EQ(ClientConnection::fitted(hopeless, 262'144),
              std::unexpected(WireError(WireErrorCode::tooLarge, "Earlier message exceeds frame limit.")));
}

}  // namespace
}  // namespace nuvik::host
