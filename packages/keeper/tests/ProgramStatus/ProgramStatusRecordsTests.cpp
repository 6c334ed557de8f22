#include "ProgramStatus/ProgramStatusRecords.hpp"

#include "Base64ForTests.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nuvik::keeper::program_status {
namespace {

using nuvik::keeper::testing::base64;

struct RowCase {
    const char* name;
    std::vector<std::string> reports;
    std::string statusRow;
};

class RecordsRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(RecordsRow, StatusRowAfterReports) {
    Records records;
    for (const auto& r : GetParam().reports) records.apply(r);
    EXPECT_EQ(records.statusRow(), GetParam().statusRow);
}

const std::string build = base64("Build");

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordsRow,
    ::testing::Values(
        RowCase{"noRecords", {}, "none\n"},
        RowCase{"workingWithTitle", {"state=working:title=" + build}, "working\t\t\t\tBuild\t\n"},
        RowCase{"capitalKeySkipped", {"state=working:Title=" + build}, "working\t\t\t\t\t\n"},
        RowCase{"longUnknownKeyDropsReport", {"state=working:abcdefghijklmnopq=1"}, "none\n"},
        RowCase{"sixteenLetterKeyIgnored", {"state=working:abcdefghijklmnop=1"}, "working\t\t\t\t\t\n"},
        RowCase{"blanksAroundKeyAndValue", {" state = done : app = vim "}, "done\t\t\tvim\t\t\n"},
        RowCase{"badValueSkipsField", {"state=idle:app=a b"}, "idle\t\t\t\t\t\n"},
        RowCase{"blockedQuestion", {"state=blocked:kind=question"}, "blocked\tquestion\t\t\t\t\n"},
        RowCase{"workingDropsKind", {"state=working:kind=question"}, "working\t\t\t\t\t\n"},
        RowCase{"unknownKindDropped", {"state=blocked:kind=other"}, "blocked\t\t\t\t\t\n"},
        RowCase{"progress100Kept", {"state=working:progress=100"}, "working\t\t100\t\t\t\n"},
        RowCase{"progress101Dropped", {"state=working:progress=101"}, "working\t\t\t\t\t\n"},
        RowCase{"progress1000Dropped", {"state=working:progress=1000"}, "working\t\t\t\t\t\n"},
        RowCase{"progressKeptAsWritten", {"state=blocked:progress=007"}, "blocked\t\t007\t\t\t\n"},
        RowCase{"progressOnlyWhileBusy", {"state=done:progress=50"}, "done\t\t\t\t\t\n"},
        RowCase{"appWithSlashEmptied", {"state=idle:app=a/b"}, "idle\t\t\t\t\t\n"},
        RowCase{"appTooLongDropsReport", {"state=idle:app=" + std::string(33, 'a')}, "none\n"},
        RowCase{"missingStateDropped", {"title=" + build}, "none\n"},
        RowCase{"unknownStateDropped", {"state=busy"}, "none\n"},
        RowCase{"tabInTitleDropsReport", {"state=working:title=" + base64("a\tb")}, "none\n"},
        RowCase{"invalidUtf8PayloadIgnored", {"state=working:x=\xff"}, "none\n"},
        RowCase{"repeatedKeyKeepsLast", {"state=idle:state=error"}, "error\t\t\t\t\t\n"},
        RowCase{"blockedBeatsNewerWorking", {"id=a:state=blocked", "id=b:state=working"}, "blocked\t\t\t\t\t\n"},
        RowCase{"newerOfEqualWins",
                {"id=a:state=done:title=" + base64("first"), "id=b:state=done:title=" + base64("second")},
                "done\t\t\t\tsecond\t\n"},
        RowCase{"updateMovesToEnd",
                {"id=a:state=done:title=" + base64("first"), "id=b:state=done:title=" + base64("second"),
                 "id=a:state=done:title=" + base64("again")},
                "done\t\t\t\tagain\t\n"},
        RowCase{"badIdDropsReport", {"id=a//b:state=idle"}, "none\n"},
        RowCase{"idWithNineComponentsDropped", {"id=a/b/c/d/e/f/g/h/i:state=idle"}, "none\n"},
        RowCase{"idWithEightComponentsKept", {"id=a/b/c/d/e/f/g/h:state=idle"}, "idle\t\t\t\t\t\n"},
        RowCase{"appInheritedFromAncestor", {"id=a:state=idle:app=claude", "id=a/b/c:state=working"},
                "working\t\t\tclaude\t\t\n"},
        RowCase{"appInheritedFromAnonymous", {"state=idle:app=codex", "id=x/y:state=working"},
                "working\t\t\tcodex\t\t\n"},
        RowCase{"messageDecoded", {"state=error:msg=" + base64("disk full")}, "error\t\t\t\t\tdisk full\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Records, ClearRemovesIdAndDescendantsOnly) {
    Records records;
    for (const char* id : {"a", "a/b", "ab", "c"}) records.apply(std::string("id=") + id + ":state=idle");
    ASSERT_EQ(records.size(), 4U);
    EXPECT_TRUE(records.apply("id=a:state=clear").changed);
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records.describe(0), "ab\tidle\t\t\t\t\t\n");
    EXPECT_EQ(records.describe(1), "c\tidle\t\t\t\t\t\n");
    EXPECT_EQ(records.describe(2), "none\n");

    const auto nothing = records.apply("id=zzz:state=clear");
    EXPECT_TRUE(nothing.accepted);
    EXPECT_FALSE(nothing.changed);
    EXPECT_TRUE(records.apply("state=clear").changed);
    EXPECT_EQ(records.size(), 0U);
}

TEST(Records, EvictsLeastRecentlyUpdatedAtCapacity) {
    Records records;
    for (int i = 0; i < 256; ++i) records.apply("id=r" + std::to_string(i) + ":state=idle");
    records.apply("id=r0:state=done");  // r0 becomes the newest; r1 is now the oldest
    records.apply("id=r256:state=idle");
    ASSERT_EQ(records.size(), 256U);
    EXPECT_EQ(records.inOrder(0).id, "r2");
    EXPECT_EQ(records.inOrder(254).id, "r0");
    EXPECT_EQ(records.inOrder(255).id, "r256");
}

TEST(Records, LongMessagesShareSixtyFourSlots) {
    Records records;
    const std::string long600(600, 'm');
    records.apply("id=first:state=done:msg=" + base64(long600));
    EXPECT_EQ(records.inOrder(0).message, long600);
    for (int i = 1; i < 64; ++i) records.apply("id=m" + std::to_string(i) + ":state=done:msg=" + base64(long600));
    EXPECT_EQ(records.overflowSlotsInUse(), 64U);

    // The 65th is cut on a character boundary, and a dangling joiner goes too.
    std::string tricky(509, 'x');
    tricky += "\xf0\x9f\x91\xa9";                      // bytes 509..512: cut here
    tricky += "\xe2\x80\x8d\xf0\x9f\x92\xbb" + std::string(100, 'y');
    records.apply("id=late:state=done:msg=" + base64(tricky));
    EXPECT_EQ(records.inOrder(64).message, std::string(509, 'x'));

    std::string joinerAtCut(505, 'x');
    joinerAtCut += "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb" + std::string(100, 'y');  // joiner ends at 512
    records.apply("id=late2:state=done:msg=" + base64(joinerAtCut));
    EXPECT_EQ(records.inOrder(65).message, std::string(505, 'x') + "\xf0\x9f\x91\xa9");

    // Freeing a slot lets the next long message be stored whole.
    records.apply("id=first:state=clear");
    EXPECT_EQ(records.overflowSlotsInUse(), 63U);
    records.apply("id=again:state=done:msg=" + base64(long600));
    EXPECT_EQ(records.inOrder(records.size() - 1).message, long600);
    EXPECT_EQ(records.overflowSlotsInUse(), 64U);
}

TEST(Records, AnnouncementOnlyForLoneAnonymousIdle) {
    Records records;
    auto a = records.apply("state=idle:app=claude-code");
    EXPECT_TRUE(a.announcement);
    EXPECT_EQ(a.agent, Agent::claude);
    EXPECT_EQ(records.apply("state=idle:app=codex").agent, Agent::codex);
    EXPECT_EQ(records.apply("state=idle:app=vim").agent, Agent::none);
    EXPECT_TRUE(records.apply("state=idle:app=vim").announcement);

    records.apply("id=x:state=done");
    auto b = records.apply("state=idle:app=codex");
    EXPECT_FALSE(b.announcement);
    EXPECT_FALSE(records.apply("id=y:state=idle:app=codex").announcement);
}

TEST(Records, TransientRemovalKeepsDoneAndIdle) {
    Records records;
    records.apply("id=a:state=working");
    records.apply("id=b:state=blocked");
    records.apply("id=c:state=done");
    records.apply("id=d:state=idle");
    records.apply("id=e:state=error");
    EXPECT_TRUE(records.removeTransient());
    EXPECT_EQ(records.size(), 3U);
    EXPECT_EQ(records.statusRow(), "error\t\t\t\t\t\n");
    EXPECT_FALSE(records.removeTransient());
}

TEST(Records, DescribeRowCarriesIdAndFitsItsBuffer) {
    Records records;
    const std::string id = std::string(32, 'a') + "/" + std::string(32, 'b') + "/" + std::string(32, 'c') + "/" +
                           std::string(29, 'd');
    ASSERT_EQ(id.size(), 128U);
    std::string title(192, 't');
    std::string message(2048, 'm');
    records.apply("id=" + id + ":state=blocked:kind=permission:progress=100:app=" + std::string(32, 'p') +
                  ":title=" + base64(title) + ":msg=" + base64(message));
    ASSERT_EQ(records.size(), 1U);
    const std::string row = records.describe(0);
    EXPECT_TRUE(row.starts_with(id + "\tblocked\tpermission\t100\t"));
    EXPECT_LE(row.size(), Records::describeRowCapacity);
    EXPECT_LE(records.statusRow().size(), Records::statusRowCapacity);
}

}  // namespace
}  // namespace nuvik::keeper::program_status
