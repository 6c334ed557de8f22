#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "GiveBack/BlankPages.hpp"
#include "GiveBack/PageArena.hpp"

namespace nuvik::keeper {
namespace {

const std::size_t kPage = PageArena::pageSize();

// Page layouts: 'D' data, '0' resident zeros, '-' not resident.
void lay(std::uintptr_t start, const std::string& layout) {
    for (std::size_t i = 0; i < layout.size(); ++i) {
        auto* page = reinterpret_cast<unsigned char*>(start + i * kPage);
        std::memset(page, 0x7E, kPage);
        if (layout[i] == '0') std::memset(page, 0, kPage);
        if (layout[i] == '-') {
            ASSERT_EQ(::madvise(page, kPage, MADV_DONTNEED), 0);
        }
    }
}

// Residency first (reading a page brings it back), then the data pages' bytes.
std::string observe(std::uintptr_t start, std::size_t pages) {
    std::vector<unsigned char> resident(pages);
    EXPECT_EQ(::mincore(reinterpret_cast<void*>(start), pages * kPage, resident.data()), 0);
    std::string layout;
    for (std::size_t i = 0; i < pages; ++i) {
        const auto* page = reinterpret_cast<const unsigned char*>(start + i * kPage);
        if (!(resident[i] & 1)) {
            layout += '-';
        } else if (std::all_of(page, page + kPage, [](unsigned char b) { return b == 0; })) {
            layout += '0';
        } else {
            layout += std::all_of(page, page + kPage, [](unsigned char b) { return b == 0x7E; }) ? 'D' : '?';
        }
    }
    return layout;
}

struct Pass {
    std::vector<BlankPages::Statistics> steps;
    std::size_t bytes() const {
        std::size_t sum = 0;
        for (const auto& s : steps) sum += s.bytesGivenBack;
        return sum;
    }
    std::size_t pages() const {
        std::size_t sum = 0;
        for (const auto& s : steps) sum += s.pages;
        return sum;
    }
};

Pass runPass(BlankPages& blank) {
    Pass pass;
    bool more = true;
    for (bool restart = true; more && pass.steps.size() < 100000; restart = false) {
        BlankPages::Statistics step;
        more = blank.blankPagesStep(restart, &step);
        pass.steps.push_back(step);
    }
    EXPECT_FALSE(more);
    return pass;
}

// A block at the start of a fresh arena's first region, page-aligned.
std::uintptr_t firstBlock(PageArena& arena, std::size_t pages) {
    auto block = reinterpret_cast<std::uintptr_t>(arena.allocate(pages * kPage));
    EXPECT_EQ(block % kPage, 0u);
    return block;
}

TEST(BlankPages, TenBlankPagesBeforeADataPageAreGivenBackInOnePiece) {
    PageArena arena;
    const auto block = firstBlock(arena, 11);
    lay(block, "0000000000D");
    BlankPages blank(arena);
    const Pass pass = runPass(blank);
    EXPECT_EQ(pass.bytes(), 10 * kPage);
    EXPECT_EQ(observe(block, 11), "----------D");
    EXPECT_EQ(blank.swapPages(), 3u);
}

TEST(BlankPages, RunsAreGivenBackWhenLongEnoughAcrossStepWindows) {
    struct Case {
        const char* what;
        std::string before, after;
    };
    const Case cases[] = {
        {"two blank pages stay while the minimum run is 3", "D00D", "D00D"},
        {"three are given back", "D000D", "D---D"},
        {"a page that is not resident breaks a run", "D00-00D", "D00-00D"},
        {"a run cut by the window is taken up by the next step", "D" + std::string(15, '0') + "D",
         "D" + std::string(15, '-') + "D"},
        {"a long run goes back in pieces across steps", "DDDDD" + std::string(40, '0') + "D",
         "DDDDD" + std::string(40, '-') + "D"},
        {"a run filling a window keeps its last two pages for the next step", std::string(16, '0') + "D",
         std::string(14, '-') + "00D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PageArena arena;
        const auto block = firstBlock(arena, c.before.size());
        lay(block, c.before);
        BlankPages blank(arena);
        const Pass pass = runPass(blank);
        EXPECT_EQ(observe(block, c.before.size()), c.after);
        EXPECT_EQ(pass.bytes(), static_cast<std::size_t>(std::count(c.after.begin(), c.after.end(), '-') -
                                                         std::count(c.before.begin(), c.before.end(), '-')) *
                                    kPage);
    }
}

TEST(BlankPages, AGiveBackThatFreesNothingRaisesTheMinimumRun) {
    BlankPages::Statistics unused;
    PageArena arena;
    BlankPages blank(arena);
    EXPECT_FALSE(blank.blankPagesStep(true, &unused));  // an empty arena has nothing to scan

    // Shared memory stays resident through the advice: nothing is gained.
    void* shared = ::mmap(nullptr, 4 * kPage, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    std::memset(shared, 0, 4 * kPage);
    EXPECT_EQ(blank.giveBack(reinterpret_cast<std::uintptr_t>(shared), 4, kPage), 0u);
    EXPECT_EQ(blank.swapPages(), 5u);
    // A failed call leaves it alone, and it never shrinks.
    EXPECT_EQ(blank.giveBack(reinterpret_cast<std::uintptr_t>(shared) + 1, 1, kPage), 0u);
    EXPECT_EQ(blank.giveBack(reinterpret_cast<std::uintptr_t>(shared), 2, kPage), 0u);
    EXPECT_EQ(blank.swapPages(), 5u);
    ::munmap(shared, 4 * kPage);

    const std::string before = "D0000D00000D";
    const auto block = firstBlock(arena, before.size());
    lay(block, before);
    runPass(blank);
    EXPECT_EQ(observe(block, before.size()), "D0000D-----D");
}

TEST(BlankPages, APassKeepsToItsPageAndRegionBudgets) {
    PageArena arena;
    const std::size_t regionPages = PageArena::kRegionBytes / kPage;
    std::vector<std::uintptr_t> blocks;
    for (int i = 0; i < 5; ++i) blocks.push_back(reinterpret_cast<std::uintptr_t>(arena.allocate(PageArena::kRegionBytes)));
    ASSERT_EQ(arena.regionCount(), 5u);
    std::sort(blocks.begin(), blocks.end());
    for (auto block : blocks) lay(block, "D000D");

    BlankPages blank(arena);
    const Pass pass = runPass(blank);
    for (const auto& step : pass.steps) {
        EXPECT_LE(step.pages, BlankPages::kStepPages);
        EXPECT_LE(step.regions, BlankPages::kStepRegions);
    }
    EXPECT_EQ(pass.pages(), BlankPages::kPassPages);
    // The pass ended inside the fifth region, before reaching its run.
    const std::size_t reached = BlankPages::kPassPages / regionPages;
    ASSERT_LT(reached, blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(observe(blocks[i], 5), i < reached ? "D---D" : "D000D");

    // The next pass starts over at the lowest address.
    lay(blocks[0], "D000D");
    EXPECT_EQ(runPass(blank).bytes(), 3 * kPage);
    EXPECT_EQ(observe(blocks[0], 5), "D---D");
}

}  // namespace
}  // namespace nuvik::keeper
