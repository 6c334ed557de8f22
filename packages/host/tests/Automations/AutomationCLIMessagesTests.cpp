#include <gtest/gtest.h>

#include "Automations/AutomationCLIMessages.hpp"
#include "Automations/AutomationTestSupport.hpp"

namespace nuvik::host {
namespace {

using testing::automationRule;

const std::string ruleText =
    R"({"agentKind":"claude","enabled":true,"id":"r1","inboxGroup":"Automatic","name":"Nightly digest",)"
    R"("repoPath":"/srv/repo","template":"dailyDigest","trigger":{"intervalMinutes":{"_0":60}},)"
    R"("weeklyQuotaPausePercent":80})";

TEST(AutomationCLIMessages, RequestsHaveTheirOneKeyForm) {
    struct Case {
        AutomationCLIRequest request;
        std::string json;
    };
    for (const auto& c : std::vector<Case>{
             {AutomationCLIRequestList{}, R"({"list":{}})"},
             {AutomationCLIRequestStatus{}, R"({"status":{}})"},
             {AutomationCLIRequestUpsert{automationRule("r1")}, R"({"upsert":{"_0":)" + ruleText + "}}"},
             {AutomationCLIRequestDelete{"r/1"}, R"({"delete":{"id":"r/1"}})"},
             {AutomationCLIRequestToggle{"r1", false}, R"({"toggle":{"enabled":false,"id":"r1"}})"},
             {AutomationCLIRequestRunNow{"r1"}, R"({"runNow":{"id":"r1"}})"},
         }) {
        EXPECT_EQ(WireCoding::wireEncoder().encode(c.request).value(), c.json);
        auto decoded = WireCoding::decoder().decode<AutomationCLIRequest>(c.json);
        ASSERT_TRUE(decoded) << c.json << ": " << decoded.error().message();
        EXPECT_EQ(*decoded, c.request);
    }
}

TEST(AutomationCLIMessages, ReadingIgnoresOtherKeysAndRefusesBadEnvelopes) {
    auto extra = WireCoding::decoder().decode<AutomationCLIRequest>(R"({"verbose":true,"list":{"x":1}})");
    ASSERT_TRUE(extra);
    EXPECT_EQ(*extra, AutomationCLIRequest(AutomationCLIRequestList{}));
    auto toggle = WireCoding::decoder().decode<AutomationCLIRequest>(R"({"toggle":{"id":"r","enabled":true,"z":0}})");
    ASSERT_TRUE(toggle);
    EXPECT_EQ(*toggle, AutomationCLIRequest(AutomationCLIRequestToggle{"r", true}));

    for (const std::string text : {R"({})", R"({"list":{},"status":{}})", R"([])"}) {
        auto decoded = WireCoding::decoder().decode<AutomationCLIRequest>(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_EQ(decoded.error().kind, DecodingError::Kind::typeMismatch) << text;
    }
    EXPECT_NE(WireCoding::decoder().decode<AutomationCLIRequest>("{}").error().message().find(
                  "Invalid number of keys found, expected one."),
              std::string::npos);
    for (const std::string text : {R"({"list":null})", R"({"status":[]})", R"({"toggle":{"id":"r"}})",
                                   R"({"toggle":{"id":"r","enabled":"yes"}})", R"({"delete":{}})",
                                   R"({"runNow":{"id":7}})", R"({"upsert":{"_0":{"id":"r"}}})"})
        EXPECT_FALSE(WireCoding::decoder().decode<AutomationCLIRequest>(text)) << text;
}

TEST(AutomationCLIMessages, ResponsesCarryTheirPayloadUnderUnderscoreZero) {
    AutomationsSnapshot snapshot{{automationRule("r1")}, {}, true, 42.5};
    const std::string snapshotText =
        R"({"quotaGuardPaused":true,"recentRuns":[],"rules":[)" + ruleText + R"(],"weeklyPercentUsed":42.5})";
    AutomationRunRecord record{"run-1", "r1", Date{}, AutomationRunOutcome::skippedNoEvent, std::nullopt, std::nullopt,
                               "nothing new"};
    struct Case {
        AutomationCLIResponse response;
        std::string json;
    };
    for (const auto& c : std::vector<Case>{
             {AutomationCLIResponseSnapshot{snapshot}, R"({"snapshot":{"_0":)" + snapshotText + "}}"},
             {AutomationCLIResponseUpserted{{automationRule("r1"), snapshot}},
              R"({"upserted":{"_0":{"rule":)" + ruleText + R"(,"snapshot":)" + snapshotText + "}}}"},
             {AutomationCLIResponseDeleted{{"r2", snapshot}},
              R"({"deleted":{"_0":{"deletedId":"r2","snapshot":)" + snapshotText + "}}}"},
             {AutomationCLIResponseRan{{record, snapshot}},
              R"({"ran":{"_0":{"record":{"id":"run-1","outcome":"skipped_no_event","ruleId":"r1",)"
              R"("startedAt":"1970-01-01T00:00:00Z","summary":"nothing new"},"snapshot":)" +
                  snapshotText + "}}}"},
         }) {
        EXPECT_EQ(WireCoding::wireEncoder().encode(c.response).value(), c.json);
        auto decoded = WireCoding::decoder().decode<AutomationCLIResponse>(c.json);
        ASSERT_TRUE(decoded) << c.json << ": " << decoded.error().message();
        EXPECT_EQ(*decoded, c.response);
    }
}

}  // namespace
}  // namespace nuvik::host
