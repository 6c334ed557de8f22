#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/settings/DetectedTool.hpp"

namespace nuvik::test {
namespace {

TEST(DetectedTool, KindIsTolerantOtherEnumsStrict) {
    auto row = read<DetectedTool>(R"({"id":"zellij","name":"Zellij","kind":"multiplexer","state":"available"})");
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, (DetectedTool{"zellij", "Zellij", DetectedTool::Kind::unknown, DetectedTool::State::available,
                                  std::nullopt}));
    EXPECT_EQ(wire(*row), R"({"id":"zellij","kind":"unknown","name":"Zellij","state":"available"})");
    EXPECT_EQ(fromRawValue<DetectedToolKind>("multiplexer"), std::nullopt);

    DetectedTool hooks{"claude-hooks", "Claude Code", DetectedTool::Kind::agentHooks, DetectedTool::State::needsUpdate,
                       "Nuvik's hooks are out of date. Install them again."};
    auto text = wire(hooks);
    EXPECT_EQ(text, R"({"hint":"Nuvik's hooks are out of date. Install them again.","id":"claude-hooks",)"
                    R"("kind":"agentHooks","name":"Claude Code","state":"needsUpdate"})");
    EXPECT_EQ(read<DetectedTool>(text), hooks);

    for (const char* bad : {R"({"id":"x","name":"X","kind":"terminal","state":"broken"})",
                            R"({"id":"x","name":"X","kind":7,"state":"off"})",
                            R"({"id":"x","name":"X","state":"off"})"})
        EXPECT_FALSE(read<DetectedTool>(bad)) << bad;
}

TEST(PairedDeviceInfo, WireFormAndEquality) {
    PairedDeviceInfo phone{"dev-1", "Ana's iPhone", DateCoding::parse("2026-12-01T10:00:00Z").value(), true, false};
    EXPECT_EQ(wire(phone), R"({"hasPush":true,"id":"dev-1","isThisDevice":false,"name":"Ana's iPhone",)"
                               R"("pairedAt":"2026-12-01T10:00:00Z"})");
    EXPECT_EQ(read<PairedDeviceInfo>(wire(phone)), phone);
    auto self = phone;
    self.isThisDevice = true;
    EXPECT_NE(self, phone);
    EXPECT_FALSE(read<PairedDeviceInfo>(R"({"hasPush":true,"id":"d","name":"n","pairedAt":"2026-12-01T10:00:00Z"})"));
    EXPECT_FALSE(read<PairedDeviceInfo>(R"({"hasPush":true,"id":"d","isThisDevice":false,"name":"n","pairedAt":"yesterday"})"));
}

TEST(HookPlan, WireFormAndChangesAnything) {
    HookPlan plan{"6f1c0a52-8a3e-4a8e-9d43-1f0d7c2b9e11", HookPlan::Action::install,
                  {{"claude", "~/.claude/settings.json", HookFileChange::Change::modify, {"PreToolUse", "Stop"}, {},
                    "~/.claude/settings.json.nuvik-backup-20261217-083000"},
                   {"codex", "~/.codex/hooks.json", HookFileChange::Change::create, {"Stop"}, {}, std::nullopt}},
                  DateCoding::parse("2026-12-17T08:35:00Z").value()};
    auto text = wire(plan);
    EXPECT_EQ(text, R"({"action":"install","expiresAt":"2026-12-17T08:35:00Z","files":[)"
                    R"({"agent":"claude","backupPath":"~/.claude/settings.json.nuvik-backup-20261217-083000",)"
                    R"("change":"modify","eventsAdded":["PreToolUse","Stop"],"eventsRemoved":[],"path":"~/.claude/settings.json"},)"
                    R"({"agent":"codex","change":"create","eventsAdded":["Stop"],"eventsRemoved":[],"path":"~/.codex/hooks.json"}],)"
                    R"("id":"6f1c0a52-8a3e-4a8e-9d43-1f0d7c2b9e11"})");
    EXPECT_EQ(read<HookPlan>(text), plan);
    EXPECT_TRUE(plan.changesAnything());

    for (auto& f : plan.files) f.change = HookFileChange::Change::unchanged;
    EXPECT_FALSE(plan.changesAnything());
    plan.files.clear();
    EXPECT_FALSE(plan.changesAnything());

    EXPECT_FALSE(read<HookPlan>(R"({"action":"reinstall","expiresAt":"2026-12-17T08:35:00Z","files":[],"id":"x"})"));
    EXPECT_FALSE(read<HookPlan>(
        R"({"action":"install","expiresAt":"2026-12-17T08:35:00Z","id":"x","files":[{"agent":"claude","path":"p",)"
        R"("change":"rewrite","eventsAdded":[],"eventsRemoved":[]}]})"));
    EXPECT_EQ(fromRawValue<HookPlanAction>("uninstall"), HookPlanAction::uninstall);
}

}  // namespace
}  // namespace nuvik::test
