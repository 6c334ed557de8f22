#include "ProgramStatus/ProgramStatusService.hpp"

#include <gtest/gtest.h>

namespace nuvik::keeper {
namespace {

TEST(ProgramStatusService, ScanPausesAtAnswersAndHandsOnResumeReports) {
    auto status = makeProgramStatusService();
    const std::string output = "\033]7577;pid=1:mac=x\a\033]7501;state=idle:app=claude\a\033[cafter";
    auto scan = status->scan(output, 1000);
    EXPECT_EQ(scan.answer, "\033[?62;22c");
    EXPECT_EQ(scan.consumed, output.size() - 5);
    EXPECT_TRUE(scan.changed);
    EXPECT_EQ(scan.resumeReports, std::vector<std::string>{"pid=1:mac=x"});
    EXPECT_EQ(status->statusRow(), "idle\t\t\tclaude\t\t\n");
    EXPECT_EQ(status->describeRow(0), "\tidle\t\t\tclaude\t\t\n");

    EXPECT_EQ(status->probe(15999).agent, 1);
    EXPECT_EQ(status->probe(15999).count, 1U);
    EXPECT_EQ(status->probe(16000).agent, 0);
    EXPECT_FALSE(status->endSession());
}

}  // namespace
}  // namespace nuvik::keeper
