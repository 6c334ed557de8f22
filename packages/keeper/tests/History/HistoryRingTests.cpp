#include "History/History.hpp"
#include "History/HistoryRing.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <string>

namespace nuvik::keeper {
namespace {

using history_ring::Ring;

// Every kept byte, read back page by page from the newest end.
std::string readAll(Ring& ring, std::size_t room = 65520, std::size_t rows = 256) {
    std::deque<std::string> pages;
    std::uint64_t cursor = ring.end();
    while (ring.kept() > 0) {
        auto page = ring.page(cursor, room, rows);
        EXPECT_TRUE(page.valid);
        if (!page.valid || page.bytes.empty()) break;
        pages.push_front(page.bytes);
        if (page.next == 0) break;
        cursor = page.next;
    }
    std::string all;
    for (const auto& p : pages) all += p;
    return all;
}

std::string keptBytes(Ring& ring) {
    std::string out(ring.kept(), '\0');
    ring.load(ring.start(), {reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
    return out;
}

// Rows of mixed length and script, compressible like terminal output.
std::string makeRow(std::mt19937& random, int number) {
    static const char* words[] = {"build", "compile", "src/main.cpp", "warning:", "ok", "\xc3\xa9t\xc3\xa9",
                                  "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x9a\x80", "[100%]", "linking"};
    std::string row = std::to_string(number) + " ";
    const int count = static_cast<int>(random() % 20);
    for (int i = 0; i < count; ++i) {
        row += words[random() % 10];
        row += ' ';
    }
    return row;
}

TEST(HistoryRingSize, FromEnvironmentValue) {
    struct Case {
        const char* value;
        std::optional<std::size_t> expected;
    };
    for (const auto& c : {Case{nullptr, 67108864}, Case{"32768", 32768}, Case{"32767", std::nullopt},
                          Case{"+32768", std::nullopt}, Case{"-32768", std::nullopt}, Case{"", std::nullopt},
                          Case{"67108864", 67108864}, Case{"67108865", std::nullopt}, Case{"1e6", std::nullopt},
                          Case{" 32768", std::nullopt}, Case{"99999999999999999999", std::nullopt}}) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(History::ringSizeFrom(c.value), c.expected);
    }
}

TEST(HistoryRing, KeepsWholeRowsAndPagesChainToTheOldest) {
    auto history = History::reserve(32768);
    ASSERT_TRUE(history);
    Ring& ring = history->ring();
    std::mt19937 random(7);
    std::deque<std::string> model;
    for (int i = 0; i < 3000; ++i) {
        std::string row = makeRow(random, i);
        history->captureRow(row, false);
        model.push_back(row + "\n");
        ASSERT_LE(ring.kept(), ring.size());
    }
    std::string expected;
    for (auto it = model.rbegin(); it != model.rend() && expected.size() + it->size() <= ring.kept(); ++it) {
        expected.insert(0, *it);
    }
    EXPECT_EQ(keptBytes(ring), expected);
    EXPECT_EQ(readAll(ring), expected);
    EXPECT_EQ(readAll(ring, 200, 3), expected);  // small pages too
    // The oldest kept byte starts a row.
    std::uint8_t before = 0;
    ring.load(ring.start() - 1, {&before, 1});
    EXPECT_EQ(before, '\n');
}

TEST(HistoryRing, PageRulesAtTheEdges) {
    auto history = History::reserve(32768);
    Ring& ring = history->ring();
    EXPECT_FALSE(ring.page(0, 100, 10).valid);  // empty history
    history->acceptRow("first\n", false);
    history->acceptRow("caf\xc3\xa9\n", false);
    history->acceptRow(std::string(300, 'x') + "\n", false);

    EXPECT_FALSE(ring.page(ring.end() + 1, 1000, 10).valid);
    EXPECT_FALSE(ring.page(ring.start(), 1000, 10).valid);
    EXPECT_FALSE(ring.page(ring.start() + 10, 1000, 10).valid);  // inside the two-byte é

    auto one = ring.page(ring.end(), 1000, 1);
    ASSERT_TRUE(one.valid);
    EXPECT_EQ(one.bytes, std::string(300, 'x') + "\n");
    auto rest = ring.page(one.next, 1000, 10);
    EXPECT_EQ(rest.bytes, "first\ncaf\xc3\xa9\n");
    EXPECT_EQ(rest.next, 0U);

    // A row longer than the room: its last bytes, from a character boundary.
    auto cut = ring.page(one.next, 3, 10);
    ASSERT_TRUE(cut.valid);
    EXPECT_EQ(cut.bytes, "\xc3\xa9\n");
    auto cutMid = ring.page(one.next, 2, 10);
    EXPECT_EQ(cutMid.bytes, "\n");  // the continuation byte is skipped
}

TEST(HistoryRows, BadRowsBecomeMarkers) {
    auto history = History::reserve(65536);
    Ring& ring = history->ring();
    history->captureRow("tab\there", false);
    history->captureRow("c1 \xc2\x85 here", false);
    history->captureRow(std::string(40000, 'a') + "\x7f", false);
    EXPECT_EQ(keptBytes(ring), std::string(History::limitsMarker) + std::string(History::limitsMarker) +
                                   std::string(History::invalidMarker));
    EXPECT_EQ(History::limitsMarker.size(), 29U);
    EXPECT_EQ(History::invalidMarker.size(), 23U);
}

TEST(HistoryRows, LongRowStoredWholeOrDropsTheHistory) {
    const std::string longRow(40000, 'q');
    {
        auto history = History::reserve(64u << 20);
        history->captureRow("before", false);
        history->captureRow(longRow, false);
        EXPECT_EQ(keptBytes(history->ring()), "before\n" + longRow + "\n");
        EXPECT_EQ(readAll(history->ring()), "before\n" + longRow + "\n");
    }
    {
        auto history = History::reserve(32768);
        history->captureRow("before", false);
        history->captureRow(longRow, false);
        EXPECT_EQ(keptBytes(history->ring()), History::budgetMarker);
    }
}

TEST(HistoryRows, RenderedFromScreenCells) {
    auto cell = [](std::u32string_view chars, int width = 1) {
        ScreenCell c;
        for (std::size_t i = 0; i < chars.size(); ++i) c.chars[i] = chars[i];
        c.width = width;
        return c;
    };
    const ScreenCell blank = cell(U"");
    const ScreenCell wideRight = cell(std::u32string(1, ScreenCell::continuationMarker));
    const std::vector<ScreenCell> row{cell(U"a"), blank, cell(U"\u65e5", 2), wideRight, cell(U"e\u0301"),
                                      cell(U" "), cell(std::u32string(1, char32_t{0xD800})), blank, cell(U" "), blank};
    EXPECT_EQ(renderPlainRow(row), "a \xe6\x97\xa5" "e\xcc\x81 \xef\xbf\xbd");
    EXPECT_EQ(renderPlainRow(std::vector<ScreenCell>(5, blank)), "");
}

TEST(HistoryRing, ReplacingTheTailInvalidatesOldCursors) {
    auto history = History::reserve(32768);
    Ring& ring = history->ring();
    for (const char* row : {"one", "two", "three", "four"}) history->captureRow(row, false);
    const std::uint64_t oldCursor = ring.end();
    const std::uint64_t oldMiddle = ring.page(oldCursor, 1000, 1).next;

    const std::vector<std::string> rewrapped{"thr", "ee fo", "ur"};
    history->reflow(2, rewrapped);
    EXPECT_FALSE(ring.page(oldCursor, 1000, 10).valid);
    EXPECT_FALSE(ring.page(oldMiddle, 1000, 10).valid);
    EXPECT_EQ(readAll(ring), "one\ntwo\nthr\nee fo\nur\n");
}

TEST(HistoryPacking, OldPagesCompressAndReadBackExactly) {
    auto history = History::reserve(1 << 20);
    Ring& ring = history->ring();
    std::mt19937 random(11);
    int number = 0;
    while (ring.kept() < 400 * 1024) history->captureRow(makeRow(random, number++), false);
    ASSERT_TRUE(ring.packingEnabled());
    const std::string before = keptBytes(ring);
    const std::size_t residentBefore = ring.residentBytes();

    int steps = 0;
    while (ring.hasPackWork() && steps < 100) {
        ring.packStep();
        ++steps;
    }
    EXPECT_FALSE(ring.hasPackWork());
    // Pages ending 64 KiB or more before the end: 400 KiB of history holds one.
    EXPECT_EQ(ring.packedPages(), 1U);
    EXPECT_TRUE(ring.pagePacked(0));
    EXPECT_EQ(steps, 4);  // one 64 KiB chunk per step
    EXPECT_LT(ring.residentBytes(), residentBefore - 128 * 1024);
    EXPECT_EQ(keptBytes(ring), before);
    EXPECT_EQ(readAll(ring), before);
}

TEST(HistoryPacking, WritesUnpackPagesAndTheRingStaysExact) {
    auto history = History::reserve(1 << 20);
    Ring& ring = history->ring();
    std::mt19937 random(3);
    std::deque<std::string> model;
    std::size_t modelBytes = 0;
    for (int i = 0; i < 60000; ++i) {
        std::string row = makeRow(random, i);
        history->captureRow(row, false);
        model.push_back(row + "\n");
        modelBytes += model.back().size();
        while (modelBytes > ring.kept()) {
            modelBytes -= model.front().size();
            model.pop_front();
        }
        if (i % 50 == 0) ring.packStep();  // idle moments between bursts
    }
    EXPECT_GT(ring.start(), ring.size());  // wrapped several times
    EXPECT_GE(ring.packedPages(), 1U);
    std::string expected;
    for (const auto& row : model) expected += row;
    EXPECT_EQ(readAll(ring), expected);
}

TEST(HistoryPacking, DamagedPageReadsAsEmptyRows) {
    auto history = History::reserve(1 << 20);
    Ring& ring = history->ring();
    std::mt19937 random(5);
    int number = 0;
    while (ring.kept() < 400 * 1024) history->captureRow(makeRow(random, number++), false);
    while (ring.hasPackWork()) ring.packStep();
    ASSERT_TRUE(ring.pagePacked(0));
    std::memset(ring.memoryForTesting(), 0, 2);  // first chunk size 0
    std::string page0(Ring::pageSize, '\0');
    ring.load(0, {reinterpret_cast<std::uint8_t*>(page0.data()), page0.size()});
    EXPECT_EQ(page0, std::string(Ring::pageSize, '\n'));
}

TEST(HistoryPacking, OnlyForRingsOfOneToSixtyFourMebibytes) {
    auto small = History::reserve(512 * 1024);
    std::mt19937 random(1);
    for (int i = 0; i < 20000; ++i) small->captureRow(makeRow(random, i), false);
    EXPECT_FALSE(small->compressionAllowed());
    EXPECT_FALSE(small->ring().packingEnabled());

    auto large = History::reserve(1 << 20);
    large->captureRow(std::string(1000, 'x'), false);
    EXPECT_TRUE(large->compressionAllowed());
    EXPECT_FALSE(large->ring().packingEnabled());  // 320 KiB not reached yet
}

TEST(HistoryCodec, ZstdFitsTheScratchAndRefusesTooSmallOutput) {
    auto codec = makeZstdHistoryCodec();
    EXPECT_LE(codec->scratchBytes(), Ring::scratchSize);
    std::vector<std::uint8_t> scratch(Ring::scratchSize), out(65535), back(65536);
    std::vector<std::uint8_t> input(65536);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>("abcabcx\n"[i % 8]);
    const std::size_t packed = codec->compress(input, out, scratch);
    ASSERT_GT(packed, 0U);
    EXPECT_TRUE(codec->decompress({out.data(), packed}, back, scratch));
    EXPECT_EQ(back, input);
    EXPECT_FALSE(codec->decompress({out.data(), packed}, {back.data(), 1000}, scratch));

    std::mt19937 random(9);
    for (auto& b : input) b = static_cast<std::uint8_t>(random());
    EXPECT_EQ(codec->compress(input, {out.data(), 1000}, scratch), 0U);
}

}  // namespace
}  // namespace nuvik::keeper
