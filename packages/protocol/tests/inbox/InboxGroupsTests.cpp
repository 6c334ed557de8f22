#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/inbox/InboxGroups.hpp"

namespace nuvik {
namespace {

using test::wire;
using test::read;

const UUID kA = UUID::parse("0F8FAD5B-D9CB-469F-A165-70867728950E").value();
const UUID kB = UUID::parse("7C9E6679-7425-40DE-944B-E07FC1F90AE7").value();

TEST(InboxGroups, DefinitionJSON) {
    EXPECT_EQ(wire(InboxGroupDefinition{kA, "Work", std::nullopt}),
              R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"Work"})");
    EXPECT_EQ(wire(InboxGroupDefinition{kA, "Work", InboxGroupTint::sand}),
              R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"Work","tint":"sand"})");
    auto nullTint = read<InboxGroupDefinition>(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"W","tint":null})");
    ASSERT_TRUE(nullTint);
    EXPECT_EQ(*nullTint, (InboxGroupDefinition{kA, "W", std::nullopt}));
    for (const char* tint : {"Slate", "blue", "SAND"}) {
        std::string text = R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"W","tint":")" + std::string(tint) + "\"}";
        EXPECT_FALSE(read<InboxGroupDefinition>(text)) << tint;
    }
    EXPECT_EQ(fromRawValue<InboxGroupTint>("stone"), InboxGroupTint::stone);
    EXPECT_EQ(fromRawValue<InboxGroupTint>("Stone"), std::nullopt);
}

TEST(InboxGroups, MemberJSON) {
    EXPECT_EQ(wire(InboxGroupMember(InboxGroupMemberFolder{"/w/app"})), R"({"folder":{"repoId":"/w/app"}})");
    EXPECT_EQ(wire(InboxGroupMember(InboxGroupMemberPinnedSession{"s1"})), R"({"pinnedSession":{"sessionId":"s1"}})");
    auto extra = read<InboxGroupMember>(R"({"folder":{"repoId":"/w"},"note":{}})");
    ASSERT_TRUE(extra);
    EXPECT_EQ(*extra, InboxGroupMember(InboxGroupMemberFolder{"/w"}));
    for (const char* text : {R"({"folder":{"repoId":"/w"},"pinnedSession":{"sessionId":"s"}})", "{}"}) {
        auto r = read<InboxGroupMember>(text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().debugDescription, "Invalid number of keys found, expected one.");
    }
    EXPECT_FALSE(read<InboxGroupMember>(R"({"folder":{"sessionId":"/w"}})"));
    EXPECT_FALSE(read<InboxGroupMember>(R"({"pinnedSession":{"repoId":"s"}})"));
}

TEST(InboxGroups, ListJSON) {
    auto empty = read<InboxGroups>(R"({"groups":[],"folders":{},"pinnedSessions":{}})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, InboxGroups{});
    EXPECT_EQ(wire(InboxGroups{}), R"({"folders":{},"groups":[],"pinnedSessions":{}})");
    for (const char* text : {R"({"groups":[],"folders":{}})", R"({"groups":[],"pinnedSessions":{}})",
                             R"({"folders":{},"pinnedSessions":{}})", R"({"groups":[],"folders":{"/w":"x"},"pinnedSessions":{}})"})
        EXPECT_FALSE(read<InboxGroups>(text)) << text;

    InboxGroups list{{{kA, "A", InboxGroupTint::slate}, {kB, "B", std::nullopt}}, {{"/w", kB}}, {{"s1", kA}}};
    auto back = read<InboxGroups>(wire(list));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, list);
    InboxGroups reordered = list;
    std::swap(reordered.groups[0], reordered.groups[1]);
    EXPECT_NE(reordered, list);
    InboxGroups mapsOtherOrder{list.groups, {}, {}};
    mapsOtherOrder.pinnedSessions.emplace("s1", kA);
    mapsOtherOrder.folders.emplace("/w", kB);
    EXPECT_EQ(mapsOtherOrder, list);
}

TEST(InboxGroups, GroupLookup) {
    InboxGroups list{{{kA, "A", std::nullopt}, {kB, "B", std::nullopt}}, {{"/repo", kB}, {"/repo/sub", kA}},
                     {{"s1", kA}}};
    struct Case {
        const char* name;
        std::string id;
        std::optional<std::string> repoRoot, cwd;
        bool pinned;
        std::optional<UUID> group;
    } cases[] = {
        {"pinned entry wins when shown pinned", "s1", "/repo", std::nullopt, true, kA},
        {"pinned entry ignored when not shown pinned", "s1", "/repo", std::nullopt, false, kB},
        {"shown pinned without entry falls back", "s2", "/repo", std::nullopt, true, kB},
        {"repoRoot before cwd, even without its entry", "s3", "/other", "/repo", false, std::nullopt},
        {"cwd without repoRoot", "s3", std::nullopt, "/repo/sub", false, kA},
        {"neither folder", "s4", std::nullopt, std::nullopt, true, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(list.groupID(c.id, c.repoRoot, c.cwd, c.pinned), c.group) << c.name;
}

}  // namespace
}  // namespace nuvik
