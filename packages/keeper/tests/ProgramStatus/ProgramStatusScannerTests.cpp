#include "ProgramStatus/ProgramStatus.hpp"

#include "Base64ForTests.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nuvik::keeper::program_status {
namespace {

using nuvik::keeper::testing::base64;

const std::string capabilityBell =
    "\033]7501;?:states=idle,working,done,blocked,error:kinds=permission,question,auth\a";
const std::string capabilityST =
    "\033]7501;?:states=idle,working,done,blocked,error:kinds=permission,question,auth\033\\";
const std::string da1 = "\033[?62;22c";

struct Run {
    std::string answers;
    std::vector<std::string> resumes;
    int publishes = 0;
};

// Feeds the chunks as the loop does: a scan that answered pauses, the answer
// is "written", and scanning goes on with the rest.
struct Harness {
    Run run;
    std::int64_t now = 100'000;
    ProgramStatus status{[this] { return now; }, [this](std::string_view p) { run.resumes.emplace_back(p); }};

    void feed(std::string_view chunk) {
        while (!chunk.empty()) {
            const auto scan = status.scan(chunk);
            ASSERT_GT(scan.consumed, 0U);
            ASSERT_LE(scan.consumed, chunk.size());
            if (scan.changed) ++run.publishes;
            run.answers += scan.answer;
            if (!scan.answer.empty()) {
                // The pause lands right after the query's final byte.
                const char last = chunk[scan.consumed - 1];
                EXPECT_TRUE(last == 'c' || last == '\a' || last == '\\');
            }
            chunk.remove_prefix(scan.consumed);
        }
    }
};

struct ScanCase {
    const char* name;
    std::string setup;   // fed first, whole
    std::string input;   // fed split at every byte boundary
    std::string answers;
    std::string statusRow;
    std::vector<std::string> resumes;
};

class Scanner : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Scanner, SameResultWhateverTheSplit) {
    const auto& c = GetParam();
    for (std::size_t split = 0; split <= c.input.size(); ++split) {
        SCOPED_TRACE("split at " + std::to_string(split));
        Harness h;
        h.feed(c.setup);
        h.run = {};
        h.feed(std::string_view(c.input).substr(0, split));
        h.feed(std::string_view(c.input).substr(split));
        EXPECT_EQ(h.run.answers, c.answers);
        EXPECT_EQ(h.status.statusRow(), c.statusRow);
        EXPECT_EQ(h.run.resumes, c.resumes);
    }
    // And byte by byte.
    Harness h;
    h.feed(c.setup);
    h.run = {};
    for (char ch : c.input) h.feed(std::string_view(&ch, 1));
    EXPECT_EQ(h.run.answers, c.answers);
    EXPECT_EQ(h.status.statusRow(), c.statusRow);
}

const std::string working = "\033]7501;id=w:state=working\a";
const std::string blocked = "\033]7501;id=b:state=blocked:kind=auth\a";
const std::string done = "\033]7501;id=d:state=done\a";

INSTANTIATE_TEST_SUITE_P(
    Cases, Scanner,
    ::testing::Values(
        ScanCase{"primaryDeviceAttributes", "", "ab\033[cde", da1, "none\n", {}},
        ScanCase{"deviceAttributesWithZero", "", "\033[0c", da1, "none\n", {}},
        ScanCase{"otherAttributesIgnored", "", "\033[>c\033[1c\033[00c\033[?c", "", "none\n", {}},
        ScanCase{"twoQueriesTwoAnswers", "", "\033[c\033[0c", da1 + da1, "none\n", {}},
        ScanCase{"capabilityQueryBell", "", "\033]7501;?\a", capabilityBell, "none\n", {}},
        ScanCase{"capabilityQueryStringTerminator", "", "\033]7501;?\033\\", capabilityST, "none\n", {}},
        ScanCase{"capabilityQueryExactOnly", "", "\033]7501;??\a\033]7501;? \a", "", "none\n", {}},
        ScanCase{"reportBell", "", "x\033]7501;state=working:title=" + base64("Build") + "\ay", "",
                 "working\t\t\t\tBuild\t\n", {}},
        ScanCase{"reportStringTerminator", "", "\033]7501;state=done\033\\", "", "done\t\t\t\t\t\n", {}},
        ScanCase{"cancelAbandonsReport", "", "\033]7501;state=done\x18\a", "", "none\n", {}},
        ScanCase{"substituteAbandonsQuery", "", "\033[\x1a" "c", "", "none\n", {}},
        ScanCase{"escapeInsideOscAbandons", "", "\033]7501;state=done\033[c", da1, "none\n", {}},
        ScanCase{"newOscAfterEscape", "", "\033]junk\033]7501;state=idle\a", "", "idle\t\t\t\t\t\n", {}},
        ScanCase{"stringBodyIsSkipped", "", "\033Pq\033]7501;state=idle\a\033[c\033\\", "", "none\n", {}},
        ScanCase{"stringEscapeRepeats", "", "\033_x\033\033\\\033[c", da1, "none\n", {}},
        ScanCase{"resumeReportHandedOn", "", "\033]7577;time=1:mac=ab\a", "", "none\n", {"time=1:mac=ab"}},
        ScanCase{"promptMarkDropsBusyRecords", working + blocked + done, "\033]133;A\a", "", "done\t\t\t\t\t\n", {}},
        ScanCase{"promptMarkWithOptions", working, "\033]133;A;k=i\033\\", "", "none\n", {}},
        ScanCase{"notAPromptMark", working, "\033]133;AB\a\033]133;B\a", "", "working\t\t\t\t\t\n", {}},
        ScanCase{"fullResetDropsEverything", done, "\033c", "", "none\n", {}},
        ScanCase{"fullResetAfterOscEscape", done, "\033]x\033c", "", "none\n", {}},
        ScanCase{"plainTextAndCsiIgnored", "", "\033[31mred\033[0m \033]0;title\a", "", "none\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

std::string reportOfLength(std::size_t bodyLength) {
    std::string body = "7501;state=idle:pad=";
    body += std::string(bodyLength - body.size(), 'a');
    return body;
}

TEST(ScannerLimits, OscBodyLengthsByTerminator) {
    struct LengthCase {
        std::size_t length;
        bool bell;
        bool stored;
    };
    for (const auto& c : {LengthCase{4093, true, true}, LengthCase{4094, true, false}, LengthCase{4092, false, true},
                          LengthCase{4093, false, false}, LengthCase{10000, true, false}}) {
        SCOPED_TRACE(std::to_string(c.length) + (c.bell ? " BEL" : " ST"));
        Harness h;
        h.feed("\033]" + reportOfLength(c.length) + (c.bell ? "\a" : "\033\\"));
        EXPECT_EQ(h.status.records().size(), c.stored ? 1U : 0U);
        // The scanner is back in ground and still works.
        h.feed("\033[c");
        EXPECT_EQ(h.run.answers, da1);
    }
}

TEST(ScannerPublishing, ChangesArePublishedOnce) {
    Harness h;
    h.feed(working);
    EXPECT_EQ(h.run.publishes, 1);
    h.feed("\033]7501;id=zz:state=clear\a");  // accepted, nothing removed
    EXPECT_EQ(h.run.publishes, 1);
    h.feed("\033]133;A\a");
    EXPECT_EQ(h.run.publishes, 2);
    h.feed("\033]133;A\a\033c");  // nothing left to remove
    EXPECT_EQ(h.run.publishes, 2);
}

TEST(ScannerAnnouncement, ProbeReportsRecentAgent) {
    Harness h;
    EXPECT_EQ(h.status.probe(), (ProgramStatus::Probe{Agent::none, 0}));
    h.feed("\033]7501;state=idle:app=claude\a");
    EXPECT_EQ(h.status.probe(), (ProgramStatus::Probe{Agent::claude, 1}));
    h.feed("\033]7501;state=idle:app=codex\a");
    EXPECT_EQ(h.status.probe(), (ProgramStatus::Probe{Agent::codex, 2}));
    h.now += 14'999;
    EXPECT_EQ(h.status.probe(), (ProgramStatus::Probe{Agent::codex, 2}));
    h.now += 1;
    EXPECT_EQ(h.status.probe(), (ProgramStatus::Probe{Agent::none, 0}));

    // Any later accepted report forgets the agent; the count stays.
    h.feed("\033]7501;state=idle:app=codex\a");
    h.feed("\033]7501;id=x:state=working\a");
    EXPECT_EQ(h.status.agent(), Agent::none);
    EXPECT_EQ(h.status.probe(), (ProgramStatus::Probe{Agent::none, 3}));
    // A refused report does not.
    h.feed("\033]7501;state=idle\a\033]7501;state=clear\a\033]7501;state=idle:app=claude\a");
    h.feed("\033]7501;state=bogus\a");
    EXPECT_EQ(h.status.agent(), Agent::claude);
    h.feed("\033]133;A\a");
    EXPECT_EQ(h.status.agent(), Agent::none);
}

TEST(ScannerAnnouncement, FailedClockMakesAnnouncementStale) {
    ProgramStatus status{[] { return std::int64_t{-1}; }};
    status.scan("\033]7501;state=idle:app=codex\a");
    EXPECT_EQ(status.agent(), Agent::codex);
    EXPECT_EQ(status.probe(), (ProgramStatus::Probe{Agent::none, 0}));
}

TEST(ScannerSession, EndOfSessionKeepsFinishedRecords) {
    Harness h;
    h.feed(working + done);
    EXPECT_TRUE(h.status.endSession());
    EXPECT_EQ(h.status.statusRow(), "done\t\t\t\t\t\n");
    EXPECT_FALSE(h.status.endSession());
}

}  // namespace
}  // namespace nuvik::keeper::program_status
