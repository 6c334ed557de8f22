#include "History/HistoryService.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace nuvik::keeper {
namespace {

TEST(HistoryService, ReservesFromTheEnvironmentAndServesPages) {
    auto history = makeHistoryService();
    setenv("NUVIK_REZOZE_HISTORY_BYTES", "32767", 1);
    EXPECT_FALSE(history->reserve());
    setenv("NUVIK_REZOZE_HISTORY_BYTES", "32768", 1);
    ASSERT_TRUE(history->reserve());
    unsetenv("NUVIK_REZOZE_HISTORY_BYTES");

    history->acceptRow("one\n", false);
    history->acceptRow("two\n", false);
    EXPECT_EQ(history->kept(), 8U);
    auto page = history->page(history->end(), 65520, 256);
    EXPECT_TRUE(page.valid);
    EXPECT_EQ(page.bytes, "one\ntwo\n");
    EXPECT_EQ(page.next, 0U);

    const std::uint64_t old = history->end();
    history->replaceTail(1);
    EXPECT_FALSE(history->page(old, 65520, 256).valid);
    EXPECT_EQ(history->page(history->end(), 65520, 256).bytes, "one\n");
    EXPECT_EQ(history->flushSpill(), std::nullopt);  // no store
    EXPECT_FALSE(history->compressionHasWork());
    history->release();
    EXPECT_EQ(history->kept(), 0U);
}

}  // namespace
}  // namespace nuvik::keeper
