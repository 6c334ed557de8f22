#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Settings/SettingsRig.hpp"

namespace nuvik::host {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::SettingsRig;
using Change = HookFileChange::Change;

struct HooksRig : SettingsRig {
    fs::path claude = home / ".claude" / "settings.json";
    fs::path codex = home / ".codex" / "hooks.json";

    HooksRig() {
        fs::create_directories(home / ".claude");
        build();
    }
    std::expected<HookPlan, HostSettingsFailure> plan(HookPlan::Action action = HookPlan::Action::install) {
        return pool.run([s = service, action]() { return s->plan(action); });
    }
    std::expected<HookPlan, HostSettingsFailure> apply(const std::string& id) {
        return pool.run([s = service, id]() { return s->apply(id); });
    }
    std::string failure(const std::expected<HookPlan, HostSettingsFailure>& result) {
        if (result) return "applied";
        if (const auto* wire = std::get_if<WireError>(&result.error().reason)) return wire->message;
        return "other failure";
    }
    std::vector<std::string> backups(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().find(".nuvik-backup-") != std::string::npos)
                names.push_back(entry.path().filename().string());
        return names;
    }
};

const std::string expiredMessage = "That plan expired. Review the changes again.";

TEST(HookPlans, WithoutCodexOnlyClaudeIsPlannedAndAPlanWorksOnce) {
    HooksRig rig;
    auto plan = rig.plan();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->action, HookPlan::Action::install);
    EXPECT_EQ(plan->expiresAt, rig.now + 300s);
    EXPECT_EQ(plan->id.size(), 36u);
    EXPECT_TRUE(UUID::parse(plan->id));
    EXPECT_TRUE(std::none_of(plan->id.begin(), plan->id.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); }));
    ASSERT_EQ(plan->files.size(), 1u);
    const auto& file = plan->files[0];
    EXPECT_EQ(file.agent, "claude");
    EXPECT_EQ(file.path, "~/.claude/settings.json");
    EXPECT_EQ(file.change, Change::create);
    EXPECT_FALSE(file.backupPath) << "nothing to back up";
    EXPECT_NE(std::find(file.eventsAdded.begin(), file.eventsAdded.end(), "PermissionRequest"), file.eventsAdded.end());
    EXPECT_FALSE(fs::exists(rig.claude)) << "planning writes nothing";

    auto stored = rig.pool.run([s = rig.service, id = plan->id]() { return s->pendingPlan(id); });
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->fingerprints.size(), 1u);
    EXPECT_EQ(stored->fingerprints.at("claude"), "absent");

    ASSERT_TRUE(rig.apply(plan->id));
    auto written = nlohmann::json::parse(readFile(rig.claude));
    EXPECT_TRUE(written["hooks"].contains("PermissionRequest"));
    EXPECT_NE(readFile(rig.claude).find("hook claude PermissionRequest --socket"), std::string::npos);
    EXPECT_FALSE(fs::exists(rig.home / ".codex"));
    EXPECT_EQ(rig.failure(rig.apply(plan->id)), expiredMessage) << "a plan is used once";
    EXPECT_EQ(rig.failure(rig.apply("never-made")), expiredMessage);
}

TEST(HookPlans, ExpiredOrOvertakenPlansWriteNothing) {
    {
        HooksRig rig;
        auto plan = rig.plan();
        ASSERT_TRUE(plan);
        rig.now += 301s;
        EXPECT_EQ(rig.failure(rig.apply(plan->id)), expiredMessage);
        EXPECT_FALSE(fs::exists(rig.claude));
    }
    {
        HooksRig rig;
        fs::create_directories(rig.home / ".codex");
        std::ofstream(rig.claude) << R"({"theme": "dark"})";
        auto plan = rig.plan();
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->files.size(), 2u);
        std::ofstream(rig.claude, std::ios::trunc) << R"({"theme": "light"})";
        EXPECT_EQ(rig.failure(rig.apply(plan->id)), "The hooks files changed on the Mac. Review the changes again.");
        EXPECT_EQ(readFile(rig.claude), R"({"theme": "light"})");
        EXPECT_FALSE(fs::exists(rig.codex)) << "no file is touched";
        EXPECT_EQ(rig.failure(rig.apply(plan->id)), expiredMessage) << "a failed apply used the plan up";
    }
}

TEST(HookPlans, ModifyBacksUpAndUnchangedWritesNothing) {
    HooksRig rig;
    std::ofstream(rig.claude) << R"({"theme": "dark", "hooks": {"Stop": [{"hooks": [{"type": "command", "command": "say done"}]}]}})";
    auto plan = rig.plan();
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->files.size(), 1u);
    EXPECT_EQ(plan->files[0].change, Change::modify);
    EXPECT_EQ(plan->files[0].backupPath, "~/.claude/settings.json.nuvik-backup-" + HostSettingsService::stamp(rig.now));
    ASSERT_TRUE(rig.apply(plan->id));
    auto written = nlohmann::json::parse(readFile(rig.claude));
    EXPECT_EQ(written["theme"], "dark");
    EXPECT_NE(written.dump().find("say done"), std::string::npos) << "other handlers stay";
    EXPECT_EQ(rig.backups(rig.home / ".claude").size(), 1u);

    // Installed exactly: nothing to do, nothing written.
    const auto before = readFile(rig.claude);
    auto again = rig.plan();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->files[0].change, Change::unchanged);
    EXPECT_FALSE(again->files[0].backupPath);
    EXPECT_TRUE(again->files[0].eventsAdded.empty());
    rig.now += 2s;
    ASSERT_TRUE(rig.apply(again->id));
    EXPECT_EQ(readFile(rig.claude), before);
    EXPECT_EQ(rig.backups(rig.home / ".claude").size(), 1u);

    // Removal takes out this host's entries only.
    auto removal = rig.plan(HookPlan::Action::uninstall);
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->files[0].change, Change::modify);
    EXPECT_FALSE(removal->files[0].eventsRemoved.empty());
    ASSERT_TRUE(rig.apply(removal->id));
    const auto after = readFile(rig.claude);
    EXPECT_EQ(after.find("--socket"), std::string::npos);
    EXPECT_NE(after.find("say done"), std::string::npos);
}

TEST(HookPlans, AnUnreadableFileFailsThePlanAndStoresNothing) {
    HooksRig rig;
    std::ofstream(rig.claude) << "{ not json";
    auto plan = rig.plan();
    ASSERT_FALSE(plan);
    EXPECT_TRUE(std::holds_alternative<HookInstallError>(plan.error().reason));
}

TEST(SettingsToolRows, HookRowsSayWhatTheUserShouldDo) {
    struct Case {
        std::string label;
        std::function<void(HooksRig&)> arrange;
        DetectedTool::State claude;
        std::optional<std::string> claudeHint;
    };
    const std::vector<Case> cases{
        {"no .claude folder", [](HooksRig& rig) { fs::remove_all(rig.home / ".claude"); },
         DetectedTool::State::notInstalled, "Not found on this Mac. Install Claude Code, then add Nuvik's hooks here."},
        {"folder without settings", [](HooksRig&) {}, DetectedTool::State::available,
         "Add Nuvik's hooks so prompts reach the phone at once."},
        {"settings that are not JSON", [](HooksRig& rig) { std::ofstream(rig.claude) << "{ nope"; },
         DetectedTool::State::needsUpdate, "Its settings file could not be read. Check it on the Mac."},
        {"installed", [](HooksRig& rig) { ASSERT_TRUE(rig.apply(rig.plan()->id)); }, DetectedTool::State::connected,
         std::nullopt},
        {"older entries of this host",
         [](HooksRig& rig) {
             ASSERT_TRUE(rig.apply(rig.plan()->id));
             auto json = nlohmann::json::parse(readFile(rig.claude));
             json["hooks"].erase("Notification");
             std::ofstream(rig.claude, std::ios::trunc) << json.dump();
         },
         DetectedTool::State::needsUpdate, "Nuvik's hooks are out of date. Install them again."},
    };
    for (const auto& c : cases) {
        HooksRig rig;
        c.arrange(rig);
        auto rows = rig.pool.run([s = rig.service]() { return s->tools(false); });
        ASSERT_EQ(rows.size(), 4u) << c.label;
        EXPECT_EQ(rows[0].id, "claude-hooks");
        EXPECT_EQ(rows[0].name, "Claude Code");
        EXPECT_EQ(rows[0].kind, DetectedTool::Kind::agentHooks);
        EXPECT_EQ(rows[0].state, c.claude) << c.label;
        EXPECT_EQ(rows[0].hint, c.claudeHint) << c.label;
        EXPECT_EQ(rows[1].id, "codex-hooks");
        EXPECT_EQ(rows[1].hint, "Not found on this Mac. Install Codex, then add Nuvik's hooks here.");
    }
    // A Codex folder without hooks.json: installing would create it.
    HooksRig rig;
    fs::create_directories(rig.home / ".codex");
    rig.registryRig.add("tmux");
    auto rows = rig.pool.run([s = rig.service]() { return s->tools(false); });
    EXPECT_EQ(rows[1].state, DetectedTool::State::available);
    EXPECT_EQ(rig.asked->events().back(), "terminals tmux;") << "asked for the registered sources";
}

TEST(SettingsToolRows, VelmorRowFollowsTheSwitchAndTheDaemon) {
    struct Case {
        bool enabled, answers;
        DetectedTool::State state;
        std::optional<std::string> hint;
    };
    const std::vector<Case> cases{
        {true, true, DetectedTool::State::connected, std::nullopt},
        {true, false, DetectedTool::State::available, "Turned on, but the Velmor daemon does not answer."},
        {false, true, DetectedTool::State::off, "Show earnings on the Today card."},
        {false, false, DetectedTool::State::notInstalled, "See what your agents earn."},
    };
    for (const auto& c : cases) {
        HooksRig rig;
        rig.velmorAnswers = c.answers;
        auto rows = rig.pool.run([s = rig.service, enabled = c.enabled]() { return s->tools(enabled); });
        const auto& velmor = rows.back();
        EXPECT_EQ(velmor.id, "velmor");
        EXPECT_EQ(velmor.name, "Velmor");
        EXPECT_EQ(velmor.kind, DetectedTool::Kind::integration);
        EXPECT_EQ(velmor.state, c.state);
        EXPECT_EQ(velmor.hint, c.hint);
    }
}

}  // namespace
}  // namespace nuvik::host
