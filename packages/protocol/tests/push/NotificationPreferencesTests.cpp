#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/push/NotificationPreferences.hpp"
#include "nuvik/settings/KeepAwakeMode.hpp"

namespace nuvik::test {
namespace {

using Prefs = NotificationPreferences;
using Priority = NotificationDeliveryPriority;

TEST(NotificationPreferences, EnumerationTables) {
    EXPECT_EQ(wire(KeepAwakeMode::whileWorking), R"("whileWorking")");
    EXPECT_EQ(title(KeepAwakeMode::whileWorking), "While Working");
    EXPECT_EQ(detailText(KeepAwakeMode::off), "Allow normal macOS sleep.");
    EXPECT_EQ(detailText(KeepAwakeMode::always),
              "Keep the Mac awake whenever the host is running. The screen can still lock.");
    EXPECT_EQ(defaultKeepAwakeMode, KeepAwakeMode::off);
    EXPECT_EQ(fromRawValue<KeepAwakeMode>("Always"), std::nullopt);
    EXPECT_EQ(title(NotificationTier::needsYouOnly), "Needs you only");
    EXPECT_EQ(detailText(NotificationTier::all), "Approvals, questions, failures, and opted-in Done or CI alerts.");
    EXPECT_EQ(detailText(NotificationTier::pinnedOnly), "Only notifications for pinned sessions.");
    EXPECT_EQ(title(Priority::timeSensitive), "Time Sensitive");
    EXPECT_EQ(interruptionLevel(Priority::timeSensitive), "time-sensitive");
    EXPECT_EQ(interruptionLevel(Priority::passive), "passive");
    EXPECT_EQ(interruptionLevel(Priority::silent), std::nullopt);
    EXPECT_EQ(fromRawValue<Priority>("silent"), Priority::silent);
    EXPECT_EQ(fromRawValue<NotificationTier>("pinned"), std::nullopt);
}

TEST(NotificationPreferences, DefaultsOnDecodeAndEncode) {
    auto empty = read<Prefs>("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Prefs::defaults());
    EXPECT_EQ(wire(Prefs::defaults()),
              R"({"approvalPriority":"timeSensitive","donePriority":"active","mutedRepoPaths":[],"mutedSessionIds":[],"tier":"all"})");

    auto full = read<Prefs>(
        R"({"tier":"pinnedOnly","approvalPriority":"passive","donePriority":"silent","minimumDoneSeconds":300,)"
        R"("mutedSessionIds":["a"],"mutedRepoPaths":["/r"],"pinnedSessionIds":[],"extra":1})");
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (Prefs{NotificationTier::pinnedOnly, Priority::passive, Priority::silent, 300, {"a"}, {"/r"},
                            std::vector<std::string>{}}));

    for (const char* bad : {R"({"tier":"everything"})", R"({"donePriority":1})", R"({"mutedSessionIds":"a"})",
                            R"({"minimumDoneSeconds":"60"})", "[]"})
        EXPECT_FALSE(read<Prefs>(bad)) << bad;
}

TEST(NotificationPreferences, SanitizedCleansLists) {
    Prefs p;
    p.mutedRepoPaths = {"  /Users/me/repo///  ", "/", "//", "/Users/me/repo", " \u00a0 ", "/a\tb"};
    p.mutedSessionIds = {"s1", "s\u200Bx", "s1", std::string(600, 'x'), " s2\n", "\ts3"};
    p.pinnedSessionIds = std::vector<std::string>{};
    p.minimumDoneSeconds = 0;
    auto s = p.sanitized();
    EXPECT_EQ(s.mutedRepoPaths, (std::vector<std::string>{"/Users/me/repo", "/"}));
    EXPECT_EQ(s.mutedSessionIds, (std::vector<std::string>{"s1", std::string(512, 'x'), "s2"}));
    EXPECT_EQ(s.pinnedSessionIds, std::vector<std::string>{});
    EXPECT_EQ(s.minimumDoneSeconds, std::nullopt);
    EXPECT_EQ(wire(s).find(R"("pinnedSessionIds":[])") != std::string::npos, true);

    Prefs many;
    for (int i = 0; i < 205; ++i) many.mutedSessionIds.push_back("id" + std::to_string(i % 203));
    many.minimumDoneSeconds = 90'000;
    auto cut = many.sanitized();
    ASSERT_EQ(cut.mutedSessionIds.size(), 200u);
    EXPECT_EQ(cut.mutedSessionIds.back(), "id199");
    EXPECT_EQ(cut.minimumDoneSeconds, 86'400);
    EXPECT_EQ(Prefs{}.sanitized().pinnedSessionIds, std::nullopt);
    EXPECT_EQ(Prefs::normalizedRepoPath(" /x/ "), "/x");
}

std::string withMuted(std::size_t count, const std::string& entry = "") {
    std::string text = R"({"mutedSessionIds":[)";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) text += ',';
        text += '"' + (entry.empty() ? "id" + std::to_string(i) : entry) + '"';
    }
    return text + "]}";
}

TEST(NotificationPreferences, ValidateSettingValueRefusals) {
    std::string exact = R"({"tier":"all","pad":")";
    exact += std::string(65'536 - exact.size() - 2, 'p') + "\"}";
    ASSERT_EQ(exact.size(), 65'536u);
    EXPECT_TRUE(Prefs::validateSettingValue(exact));
    std::string over = exact;
    over.insert(over.size() - 2, "p");
    struct Case {
        const char* name;
        std::string text;
    } refused[] = {
        {"empty", ""},
        {"not JSON", "tier=all"},
        {"65537 bytes", over},
        {"unknown tier", R"({"tier":"loud"})"},
        {"negative minimum", R"({"minimumDoneSeconds":-1})"},
        {"minimum over a day", R"({"minimumDoneSeconds":86401})"},
        {"201 entries", withMuted(201)},
        {"blank entry", withMuted(1, "  ")},
        {"tab inside", withMuted(1, "a\\tb")},
        {"format character", withMuted(1, "a\u200Db")},
        {"600 characters", withMuted(1, std::string(600, 'x'))},
        {"blank path", R"({"mutedRepoPaths":[""]})"},
        {"blank pin", R"({"pinnedSessionIds":["ok","\n"]})"},
    };
    for (const auto& c : refused) EXPECT_EQ(Prefs::validateSettingValue(c.text), std::nullopt) << c.name;

    EXPECT_EQ(Prefs::validateSettingValue(R"({"minimumDoneSeconds":86400})")->minimumDoneSeconds, 86'400);
    EXPECT_EQ(Prefs::validateSettingValue(R"({"minimumDoneSeconds":0})")->minimumDoneSeconds, std::nullopt);
    EXPECT_EQ(Prefs::validateSettingValue(withMuted(200))->mutedSessionIds.size(), 200u);
    auto cleaned = Prefs::validateSettingValue(R"({"mutedRepoPaths":[" /r/// ","/r"],"mutedSessionIds":["a","a"]})");
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(cleaned->mutedRepoPaths, std::vector<std::string>{"/r"});
    EXPECT_EQ(cleaned->mutedSessionIds, std::vector<std::string>{"a"});
}

TEST(NotificationPreferences, EncodedSettingValueIsCanonical) {
    Prefs p;
    p.tier = NotificationTier::needsYouOnly;
    p.minimumDoneSeconds = 60;
    p.mutedRepoPaths = {"/Users/me/repo/"};
    p.pinnedSessionIds = std::vector<std::string>{"s1", "s1"};
    EXPECT_EQ(p.encodedSettingValue(),
              R"({"approvalPriority":"timeSensitive","donePriority":"active","minimumDoneSeconds":60,)"
              R"("mutedRepoPaths":["/Users/me/repo"],"mutedSessionIds":[],"pinnedSessionIds":["s1"],"tier":"needsYouOnly"})");
    EXPECT_EQ(Prefs::validateSettingValue(*p.encodedSettingValue()), p.sanitized());

    Prefs huge;
    for (int i = 0; i < 200; ++i) huge.mutedSessionIds.push_back(std::to_string(i) + std::string(500, 'x'));
    EXPECT_EQ(huge.encodedSettingValue(), std::nullopt) << "over 65536 bytes";
}

}  // namespace
}  // namespace nuvik::test
