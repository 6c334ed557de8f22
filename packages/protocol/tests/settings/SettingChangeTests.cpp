#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/settings/SettingChange.hpp"

namespace nuvik::test {
namespace {

TEST(HostSettingKey, FixedVocabulary) {
    std::vector<std::string_view> all(HostSettingKey::all.begin(), HostSettingKey::all.end());
    EXPECT_EQ(all, (std::vector<std::string_view>{"pushEnabled", "pushPreview", "pushDone", "pushLimits", "pushCI",
                                                  "pushRelay", "velmor.enabled", "hostName", "attachmentRetentionDays",
                                                  "githubLookups", "agentSessionSearch", "keepAwakeMode",
                                                  "notificationPreferences"}));
    int strings = 0;
    for (auto key : HostSettingKey::all) {
        EXPECT_TRUE(HostSettingKey::isKey(key));
        strings += HostSettingKey::isStringKey(key);
    }
    EXPECT_EQ(strings, 4);
    EXPECT_TRUE(HostSettingKey::isStringKey("keepAwakeMode"));
    EXPECT_FALSE(HostSettingKey::isStringKey("pushCI"));
    EXPECT_FALSE(HostSettingKey::isKey("velmorEnabled"));
    EXPECT_FALSE(HostSettingKey::isKey("restartPending"));
    EXPECT_EQ(HostSettingKey::attachmentRetentionChoices, (std::array<std::int64_t, 4>{1, 7, 30, 0}));
}

TEST(SettingChange, WireForms) {
    SettingChange velmor{"velmor.enabled", SettingValue::boolean(true)};
    EXPECT_EQ(wire(velmor), R"({"key":"velmor.enabled","value":{"bool":{"_0":true}}})");
    EXPECT_EQ(read<SettingChange>(wire(velmor)), velmor);
    SettingChange name{"hostName", SettingValue::string("Studio / M4")};
    EXPECT_EQ(wire(name), R"({"key":"hostName","value":{"string":{"_0":"Studio / M4"}}})");
    EXPECT_EQ(read<SettingChange>(wire(name)), name);

    auto extra = read<SettingValue>(R"({"bool":{"_0":false},"other":{"_0":"x"}})");
    ASSERT_TRUE(extra);
    EXPECT_EQ(*extra, SettingValue::boolean(false));
    EXPECT_EQ(read<SettingChange>(R"({"key":"anything at all","value":{"string":{"_0":""}}})")->key,
              "anything at all");
}

TEST(SettingChange, Refusals) {
    for (const char* twoOrNone : {R"({"bool":{"_0":true},"string":{"_0":"x"}})", R"({})", R"({"int":{"_0":1}})"}) {
        auto r = read<SettingValue>(twoOrNone);
        ASSERT_FALSE(r) << twoOrNone;
        EXPECT_EQ(r.error().kind, DecodingError::Kind::typeMismatch);
        EXPECT_EQ(r.error().debugDescription, "Invalid number of keys found, expected one.");
    }
    for (const char* bad : {R"({"bool":{}})", R"({"bool":{"_0":"true"}})", R"({"string":{"_0":1}})",
                            R"({"bool":true})"})
        EXPECT_FALSE(read<SettingValue>(bad)) << bad;
    EXPECT_FALSE(read<SettingChange>(R"({"value":{"bool":{"_0":true}}})"));
    EXPECT_FALSE(read<SettingChange>(R"({"key":"pushCI"})"));
}

}  // namespace
}  // namespace nuvik::test
