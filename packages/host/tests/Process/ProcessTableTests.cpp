#include <gtest/gtest.h>

#include "Process/ProcessTable.hpp"

namespace nuvik::host {
namespace {

using Entry = ProcessTable::Entry;

std::vector<std::int32_t> pids(const std::vector<Entry>& entries) {
    std::vector<std::int32_t> result;
    for (const auto& entry : entries) result.push_back(entry.pid);
    return result;
}

TEST(ProcessTable, ParsesListingLines) {
    struct Case {
        const char* name;
        std::string line;
        std::optional<Entry> entry;
    };
    const Case cases[] = {
        {"padded columns, inner spaces kept", "   501     1 /bin/zsh -l  --x  ", Entry{501, 1, "/bin/zsh -l  --x  "}},
        {"two numbers only", "  7  3", Entry{7, 3, ""}},
        {"trailing space only", "7 3 ", Entry{7, 3, ""}},
        {"explicit signs", "+12 -1 x", Entry{12, -1, "x"}},
        {"header line", "  PID  PPID COMMAND", std::nullopt},
        {"one field", "42", std::nullopt},
        {"tab is no separator", "5\t1 sh", std::nullopt},
        {"parent not a number", "5 x sh", std::nullopt},
        {"pid beyond 32 bits", "2147483648 1 sh", std::nullopt},
        {"double sign", "+-5 1 sh", std::nullopt},
    };
    for (const auto& c : cases) {
        const ProcessTable table(c.line + "\n", 4096, true);
        if (!c.entry) {
            EXPECT_TRUE(table.entries.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(table.entries.size(), 1u) << c.name;
        EXPECT_EQ(table.entries.begin()->first, c.entry->pid) << c.name;
        EXPECT_EQ(table.entries.begin()->second, *c.entry) << c.name;
    }
}

TEST(ProcessTable, CutsCommandsOnCharacterBoundaries) {
    const std::string accented = "e\u0301";  // two code points, one character
    const std::pair<std::size_t, std::string> cases[] = {
        {0, ""},
        {3, "abc"},
        {4, "abc" + accented},
        {5, "abc" + accented + "d"},
        {100, "abc" + accented + "d"},
    };
    for (const auto& [limit, expected] : cases) {
        const ProcessTable table("9 1 abc" + accented + "d\n", limit, true);
        EXPECT_EQ(table.entries.at(9).command, expected) << limit;
    }
}

TEST(ProcessTable, LaterLineWinsAndFlagIsKept) {
    const ProcessTable table("5 1 first\n\n\n5 2 second\n6 1 other", 4096, false);
    EXPECT_FALSE(table.isComplete);
    ASSERT_EQ(table.entries.size(), 2u);
    EXPECT_EQ(table.entries.at(5), (Entry{5, 2, "second"}));

    const ProcessTable empty("", 4096, true);
    EXPECT_TRUE(empty.isComplete);
    EXPECT_TRUE(empty.entries.empty());
}

TEST(ProcessTable, ChildrenAndDescendantsInOrder) {
    const ProcessTable table(
        "0 0 kernel\n"
        "1 0 init\n"
        "30 1 c\n"
        "10 1 a\n"
        "20 1 b\n"
        "12 10 a2\n"
        "11 10 a1\n"
        "31 30 c1\n"
        "99 11 a1x\n",
        4096, true);
    EXPECT_EQ(pids(table.children(1)), (std::vector<std::int32_t>{10, 20, 30}));
    EXPECT_EQ(pids(table.children(10)), (std::vector<std::int32_t>{11, 12}));
    EXPECT_TRUE(table.children(99).empty());
    EXPECT_TRUE(table.children(12345).empty());
    // Process 0 names itself as its parent.
    EXPECT_EQ(pids(table.children(0)), (std::vector<std::int32_t>{0, 1}));

    EXPECT_EQ(pids(table.descendants(1)), (std::vector<std::int32_t>{10, 20, 30, 11, 12, 31, 99}));
    EXPECT_TRUE(table.descendants(99).empty());
    EXPECT_TRUE(table.descendants(12345).empty());
    // The self-parented row ends the walk instead of looping.
    EXPECT_EQ(pids(table.descendants(0)), (std::vector<std::int32_t>{0, 1, 10, 20, 30, 11, 12, 31, 99}));
}

}  // namespace
}  // namespace nuvik::host
