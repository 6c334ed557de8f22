#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "GiveBack/PageArena.hpp"

namespace nuvik::keeper {
namespace {

bool zeroed(const void* block, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

TEST(PageArena, BlocksAreAlignedZeroFilledAndClearedWhenReleased) {
    PageArena arena;
    void* a = arena.allocate(100);
    void* b = arena.allocate(100);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 16, 0u);
    EXPECT_TRUE(zeroed(a, 100));
    std::memset(a, 0x5A, 100);
    std::memset(b, 0xA5, 100);

    // Both released blocks join into one free extent that a larger block reuses, cleared.
    arena.release(a);
    arena.release(b);
    void* c = arena.allocate(200);
    EXPECT_EQ(c, a);
    EXPECT_TRUE(zeroed(c, 200));
    EXPECT_EQ(arena.regionCount(), 1u);
    arena.release(nullptr);
}

TEST(PageArena, RegionsAreFoundByAddressAndLargeBlocksGetTheirOwn) {
    PageArena arena;
    EXPECT_FALSE(arena.regionFrom(0));
    void* small = arena.allocate(64);
    void* large = arena.allocate(PageArena::kRegionBytes + 1);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    ASSERT_EQ(arena.regionCount(), 2u);

    const auto first = arena.regionFrom(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->start % PageArena::pageSize(), 0u);
    const auto second = arena.regionFrom(first->end());
    ASSERT_TRUE(second);
    EXPECT_FALSE(arena.regionFrom(second->end()));
    // An address inside a region finds that region.
    EXPECT_EQ(arena.regionFrom(first->start + 5)->start, first->start);

    const auto largeAt = reinterpret_cast<std::uintptr_t>(large);
    const auto& holder = first->start == largeAt ? *first : *second;
    EXPECT_EQ(holder.start, largeAt);
    EXPECT_GE(holder.length, PageArena::kRegionBytes + 1);
    EXPECT_EQ(holder.length % PageArena::pageSize(), 0u);
}

}  // namespace
}  // namespace nuvik::keeper
