#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "Automations/AutomationStore.hpp"
#include "nuvik/automation/AutomationLimits.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "support/ChildProcess.hpp"
#include "Automations/AutomationTestSupport.hpp"

namespace nuvik::host {
namespace {

using nlohmann::json;
using testing::automationRule;
using testing::fileBytes;
using testing::putFile;
using testing::TemporaryDirectory;

const std::string readSafely(AutomationStoreError::cannotReadSafely);

json ruleJSON(const std::string& id) {
    return {{"agentKind", "claude"},      {"enabled", true},
            {"id", id},                   {"inboxGroup", "Automatic"},
            {"name", "Rule " + id},       {"repoPath", "/srv/repo"},
            {"template", "dailyDigest"},  {"trigger", {{"intervalMinutes", {{"_0", 60}}}}},
            {"weeklyQuotaPausePercent", 80}};
}

json runJSON(int index) {
    return {{"id", "run-" + std::to_string(index)}, {"ruleId", "r"}, {"startedAt", "2025-03-01T09:30:00Z"},
            {"outcome", "started"}, {"summary", "ok"}};
}

json emptyFile() {
    return {{"rules", json::array()}, {"recentRuns", json::array()}, {"seenEventIDsByRule", json::object()},
            {"lastFiredAtByRule", json::object()}};
}

struct StoreFiles {
    TemporaryDirectory temporary;
    std::filesystem::path directory = std::filesystem::path(temporary.path()) / "data";
    std::filesystem::path file = directory / "automations.json";
    void put(const json& content) const { putFile(file, content.dump()); }
    std::string bytes() const { return fileBytes(file); }
};

std::vector<std::string> ruleIDs(const AutomationStoreState& state) {
    std::vector<std::string> ids;
    for (const auto& rule : state.rules) ids.push_back(rule.id);
    return ids;
}

mode_t permissions(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(AutomationStore, AMissingFileIsEmptyAndTheFirstChangeCreatesPrivateFiles) {
    StoreFiles files;
    AutomationStore store(files.file);
    auto empty = store.load();
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(*empty, AutomationStoreState{});
    EXPECT_FALSE(std::filesystem::exists(files.directory));

    auto added = store.upsertRule(automationRule("r1"));
    ASSERT_TRUE(added) << added.error().message();
    EXPECT_EQ(permissions(files.directory), 0700u);
    EXPECT_EQ(permissions(files.file), 0600u);
    // Nothing but the file itself is left behind in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.directory), {}), 1);

    auto reread = AutomationStore(files.file).load();
    ASSERT_TRUE(reread);
    EXPECT_EQ(*reread, added->state);
}

TEST(AutomationStore, ReadsAndWritesTheFileFormat) {
    StoreFiles files;
    json rule = ruleJSON("r1");
    rule["trigger"] = {{"dailyAt", {{"hour", 7}, {"minute", 30}}}};
    rule["customPrompt"] = nullptr;
    json run = runJSON(1);
    run["outcome"] = "paused_quota_guard";
    run["sessionId"] = nullptr;
    run["worktreeBranch"] = "auto/x";
    files.put({{"rules", {rule}},
               {"recentRuns", {run}},
               {"seenEventIDsByRule", {{"r1", {"e1", "e2"}}}},
               {"lastFiredAtByRule", {{"r1", "2025-03-01T09:30:00Z"}}},
               {"unknownKey", 1}});

    AutomationStore store(files.file);
    auto state = store.load();
    ASSERT_TRUE(state) << state.error().message();
    ASSERT_EQ(state->rules.size(), 1u);
    EXPECT_EQ(state->rules[0].trigger, AutomationTrigger(AutomationTriggerDailyAt{7, 30}));
    EXPECT_EQ(state->rules[0].customPrompt, std::nullopt);
    ASSERT_EQ(state->recentRuns.size(), 1u);
    EXPECT_EQ(state->recentRuns[0].outcome, AutomationRunOutcome::pausedQuotaGuard);
    EXPECT_EQ(state->recentRuns[0].sessionId, std::nullopt);
    EXPECT_EQ(state->recentRuns[0].worktreeBranch, "auto/x");
    EXPECT_EQ(state->seenEventIDsByRule.at("r1"), (std::vector<std::string>{"e1", "e2"}));
    auto fired = store.lastFiredAt("r1");
    ASSERT_TRUE(fired && *fired);
    EXPECT_EQ(DateCoding::format(**fired), "2025-03-01T09:30:00Z");

    // A change writes all four members back; absent optionals are left out.
    ASSERT_TRUE(store.setLastFiredAt(**fired, "r2"));
    rule.erase("customPrompt");
    run.erase("sessionId");
    EXPECT_EQ(json::parse(files.bytes()),
              (json{{"rules", {rule}},
                    {"recentRuns", {run}},
                    {"seenEventIDsByRule", {{"r1", {"e1", "e2"}}}},
                    {"lastFiredAtByRule", {{"r1", "2025-03-01T09:30:00Z"}, {"r2", "2025-03-01T09:30:00Z"}}}}));
    EXPECT_NE(files.bytes().find("\n  \"lastFiredAtByRule\""), std::string::npos) << "one member per line";
}

TEST(AutomationStore, RefusesFilesItCannotReadSafelyAndKeepsThem) {
    struct Case {
        std::string name;
        std::function<void(const StoreFiles&)> prepare;
        std::string message;
    };
    auto withoutKey = emptyFile();
    withoutKey.erase("seenEventIDsByRule");
    auto badAgent = emptyFile();
    badAgent["rules"] = {ruleJSON("r1")};
    badAgent["rules"][0]["agentKind"] = "cursor";
    auto twoTriggers = emptyFile();
    twoTriggers["rules"] = {ruleJSON("r1")};
    twoTriggers["rules"][0]["trigger"]["ciFailure"] = {{"repoPath", "/srv/repo"}};
    auto badOutcome = emptyFile();
    badOutcome["recentRuns"] = {runJSON(1)};
    badOutcome["recentRuns"][0]["outcome"] = "running";

    const std::vector<Case> cases{
        {"symbolic link to a valid file",
         [](const StoreFiles& f) {
             putFile(f.directory / "real.json", emptyFile().dump());
             std::filesystem::create_symlink(f.directory / "real.json", f.file);
         },
         readSafely},
        {"directory", [](const StoreFiles& f) { std::filesystem::create_directories(f.file); }, readSafely},
        {"empty file", [](const StoreFiles& f) { putFile(f.file, ""); }, readSafely},
        {"not JSON", [](const StoreFiles& f) { putFile(f.file, "{\"rules\": ["); }, readSafely},
        {"one byte over the limit",
         [](const StoreFiles& f) {
             std::string text = emptyFile().dump();
             putFile(f.file, text + std::string(AutomationStore::maxFileBytes + 1 - text.size(), ' '));
         },
         readSafely},
        {"missing key", [&](const StoreFiles& f) { f.put(withoutKey); }, readSafely},
        {"unknown agent", [&](const StoreFiles& f) { f.put(badAgent); }, readSafely},
        {"trigger with two keys", [&](const StoreFiles& f) { f.put(twoTriggers); }, readSafely},
        {"unknown outcome", [&](const StoreFiles& f) { f.put(badOutcome); }, readSafely},
        {"path below a regular file",
         [](const StoreFiles& f) { putFile(f.directory, "not a folder"); },
         std::string(AutomationStoreError::cannotInspect)},
    };
    for (const auto& c : cases) {
        StoreFiles files;
        c.prepare(files);
        const std::string before = std::filesystem::is_regular_file(files.file) ? files.bytes() : "";
        AutomationStore store(files.file);
        auto loaded = store.load();
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_EQ(loaded.error(), AutomationStoreError::storage(c.message)) << c.name;
        EXPECT_EQ(loaded.error().message(), c.message) << c.name;
        // A change fails the same way before anything is written.
        auto added = store.upsertRule(automationRule("r9"));
        ASSERT_FALSE(added) << c.name;
        EXPECT_EQ(added.error().message(), c.message) << c.name;
        if (!before.empty()) {
            EXPECT_EQ(files.bytes(), before) << c.name;
        }
    }
}

TEST(AutomationStore, AFileOfExactlyTheLimitLoads) {
    StoreFiles files;
    auto content = emptyFile();
    content["rules"] = {ruleJSON("r1")};
    std::string text = content.dump();
    putFile(files.file, text + std::string(AutomationStore::maxFileBytes - text.size(), ' '));
    ASSERT_EQ(std::filesystem::file_size(files.file), AutomationStore::maxFileBytes);
    auto state = AutomationStore(files.file).load();
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(ruleIDs(*state), std::vector<std::string>{"r1"});
}

TEST(AutomationStore, LoadingDropsWhatBreaksTheLimitsWithoutRewriting) {
    StoreFiles files;
    auto content = emptyFile();
    for (int i = 1; i <= 60; ++i) content["rules"].push_back(ruleJSON("rule-" + std::to_string(i)));
    content["rules"][2]["weeklyQuotaPausePercent"] = 99;  // invalid
    content["rules"][4]["id"] = "  rule-2 ";               // the same id once trimmed
    for (int i = 0; i < 205; ++i) content["recentRuns"].push_back(runJSON(i));
    json seen = json::array();
    for (int i = 0; i < 510; ++i) seen.push_back("e" + std::to_string(i));
    content["seenEventIDsByRule"]["rule-1"] = seen;
    files.put(content);
    const std::string before = files.bytes();

    auto state = AutomationStore(files.file).load();
    ASSERT_TRUE(state) << state.error().message();
    std::vector<std::string> expected;
    for (int i = 1; i <= 50; ++i)
        if (i != 3 && i != 5) expected.push_back("rule-" + std::to_string(i));
    EXPECT_EQ(ruleIDs(*state), expected);  // rules 51-60 never count
    ASSERT_EQ(state->recentRuns.size(), 200u);
    EXPECT_EQ(state->recentRuns.front().id, "run-0");
    EXPECT_EQ(state->recentRuns.back().id, "run-199");
    const auto& kept = state->seenEventIDsByRule.at("rule-1");
    ASSERT_EQ(kept.size(), 500u);
    EXPECT_EQ(kept.front(), "e10");
    EXPECT_EQ(kept.back(), "e509");
    EXPECT_EQ(files.bytes(), before);
}

TEST(AutomationStore, UpsertValidatesReplacesInPlaceAndCapsTheRuleCount) {
    StoreFiles files;
    AutomationStore store(files.file);
    auto invalid = automationRule("r1");
    invalid.repoPath = "relative/path";
    auto refused = store.upsertRule(invalid);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AutomationStoreError::validation(
                                   AutomationValidationError::of(AutomationValidationError::Kind::invalidRepoPath)));
    EXPECT_FALSE(std::filesystem::exists(files.file));

    for (int i = 1; i <= 50; ++i) ASSERT_TRUE(store.upsertRule(automationRule("r" + std::to_string(i))));
    ASSERT_TRUE(store.markSeenEventIDs({"e1"}, "r2"));
    ASSERT_TRUE(store.setLastFiredAt(Date{}, "r2"));

    auto fifthyFirst = store.upsertRule(automationRule("r51"));
    ASSERT_FALSE(fifthyFirst);
    EXPECT_EQ(fifthyFirst.error().message(), "At most 50 automation rules are allowed.");

    // Replacing keeps the place, the seen IDs and the last firing; the stored
    // rule is the normalised one.
    auto renamed = automationRule("r2", "  Renamed  ");
    renamed.repoPath = "/srv/other/";
    auto replaced = store.upsertRule(renamed);
    ASSERT_TRUE(replaced) << replaced.error().message();
    EXPECT_EQ(replaced->rule.name, "Renamed");
    EXPECT_EQ(replaced->rule.repoPath, "/srv/other");
    ASSERT_EQ(replaced->state.rules.size(), 50u);
    EXPECT_EQ(replaced->state.rules[1], replaced->rule);
    EXPECT_EQ(replaced->state.seenEventIDsByRule.at("r2"), std::vector<std::string>{"e1"});
    EXPECT_TRUE(replaced->state.lastFiredAtByRule.contains("r2"));
    EXPECT_EQ(AutomationStore(files.file).load()->rules[1], replaced->rule);
}

TEST(AutomationStore, DeleteAndToggleNameAnExistingRule) {
    StoreFiles files;
    AutomationStore store(files.file);
    ASSERT_TRUE(store.upsertRule(automationRule("r1")));
    ASSERT_TRUE(store.upsertRule(automationRule("r2")));
    ASSERT_TRUE(store.markSeenEventIDs({"e1"}, "r1"));
    ASSERT_TRUE(store.setLastFiredAt(Date{}, "r1"));
    ASSERT_TRUE(store.recordRun(AutomationRunRecord{"run", "r1", Date{}, AutomationRunOutcome::started, {}, {}, "s"}));

    for (const std::string id : {"R1", "r1 ", "missing"}) {
        auto deleted = store.deleteRule(id);
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error().message(), "No automation rule with id '" + id + "'.");
        auto toggled = store.toggleRule(id, false);
        ASSERT_FALSE(toggled);
        EXPECT_EQ(toggled.error(), AutomationStoreError::notFound(id));
    }

    auto toggled = store.toggleRule("r2", false);
    ASSERT_TRUE(toggled);
    EXPECT_FALSE(toggled->rule.enabled);
    EXPECT_FALSE(toggled->state.rules[1].enabled);

    auto deleted = store.deleteRule("r1");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(ruleIDs(*deleted), std::vector<std::string>{"r2"});
    EXPECT_FALSE(deleted->seenEventIDsByRule.contains("r1"));
    EXPECT_FALSE(deleted->lastFiredAtByRule.contains("r1"));
    EXPECT_EQ(deleted->recentRuns.size(), 1u);
    EXPECT_EQ(*AutomationStore(files.file).load(), *deleted);
}

TEST(AutomationStore, RecordRunCleansTheRecordAndKeepsTheNewest200) {
    StoreFiles files;
    auto content = emptyFile();
    for (int i = 0; i < 200; ++i) content["recentRuns"].push_back(runJSON(i));
    files.put(content);
    AutomationStore store(files.file);

    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // one character of 8 bytes
    std::string longID;
    for (int i = 0; i < 130; ++i) longID += flag;
    AutomationRunRecord record{longID, longID, Date{}, AutomationRunOutcome::failed,
                               std::string(300, 's'), std::string(130, 'b'),
                               "  \x1b[31mred\x1b[0m\x07 " + std::string(600, 'x')};
    auto state = store.recordRun(record);
    ASSERT_TRUE(state) << state.error().message();
    ASSERT_EQ(state->recentRuns.size(), 200u);
    const auto& stored = state->recentRuns.front();
    EXPECT_EQ(stored.id.size(), 128u * flag.size());
    EXPECT_EQ(stored.ruleId, stored.id);
    EXPECT_EQ(stored.sessionId, std::string(256, 's'));
    EXPECT_EQ(stored.worktreeBranch, std::string(120, 'b'));
    EXPECT_EQ(stored.outcome, AutomationRunOutcome::failed);
    EXPECT_TRUE(stored.summary.starts_with("red xxx")) << stored.summary;
    EXPECT_EQ(text::graphemeCount(stored.summary), 500u);
    EXPECT_TRUE(stored.summary.ends_with("\u2026")) << stored.summary;
    EXPECT_EQ(state->recentRuns[1].id, "run-0");
    EXPECT_EQ(state->recentRuns.back().id, "run-198");
}

TEST(AutomationStore, SeenEventIDsGrowOnceEachAndKeepTheLast500) {
    StoreFiles files;
    putFile(files.file, "not json");
    // An empty list needs no file at all, not even a readable one.
    EXPECT_TRUE(AutomationStore(files.file).markSeenEventIDs({}, "r1"));
    EXPECT_EQ(files.bytes(), "not json");
    std::filesystem::remove(files.file);

    AutomationStore store(files.file);
    ASSERT_TRUE(store.markSeenEventIDs({"", "a", "a"}, "no-such-rule"));
    EXPECT_EQ(*store.seenEventIDs("no-such-rule"), std::set<std::string>{"a"});
    EXPECT_EQ(*store.seenEventIDs("other"), std::set<std::string>{});

    std::vector<std::string> first;
    for (int i = 0; i < 498; ++i) first.push_back("e" + std::to_string(i));
    ASSERT_TRUE(store.markSeenEventIDs(first, "r1"));
    ASSERT_TRUE(store.markSeenEventIDs({"e0", "n1", "n2", "n3", "n4", "n5", std::string(300, 'z')}, "r1"));
    auto list = store.load()->seenEventIDsByRule.at("r1");
    ASSERT_EQ(list.size(), 500u);
    EXPECT_EQ(list.front(), "e4");  // e0..e3 went; e0 was not new
    EXPECT_EQ(list[list.size() - 2], "n5");
    EXPECT_EQ(list.back(), std::string(256, 'z'));
}

TEST(AutomationStore, ReadsTheFileOnceAndALaterStoreSeesOtherWriters) {
    StoreFiles files;
    AutomationStore host(files.file);
    ASSERT_TRUE(host.upsertRule(automationRule("r1")));
    AutomationStore other(files.file);
    ASSERT_TRUE(other.upsertRule(automationRule("r2")));

    EXPECT_EQ(ruleIDs(*host.load()), std::vector<std::string>{"r1"});
    EXPECT_EQ(ruleIDs(*AutomationStore(files.file).load()), (std::vector<std::string>{"r1", "r2"}));
    // The last writer wins.
    ASSERT_TRUE(host.setLastFiredAt(Date{}, "r1"));
    EXPECT_EQ(ruleIDs(*AutomationStore(files.file).load()), std::vector<std::string>{"r1"});
}

TEST(AutomationStore, AFailedSaveLeavesStateAndFileAsTheyWere) {
    StoreFiles files;
    std::filesystem::create_directories(files.directory.parent_path());
    std::filesystem::create_symlink(files.directory.parent_path() / "nowhere", files.directory);
    AutomationStore store(files.file);
    auto added = store.upsertRule(automationRule("r1"));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), AutomationStoreError::storage(AutomationStoreError::cannotSave));
    EXPECT_EQ(*store.load(), AutomationStoreState{});
}

TEST(AutomationStore, WritersInTwoStoresNeverLeaveAHalfWrittenFile) {
    StoreFiles files;
    ASSERT_TRUE(AutomationStore(files.file).upsertRule(automationRule("seed")));
    std::atomic<bool> stop{false};
    std::atomic<int> unreadable{0};
    auto writer = [&](std::string prefix) {
        AutomationStore store(files.file);
        std::string note(20000, 'n');
        for (int i = 0; i < 100; ++i)
            if (!store.recordRun(AutomationRunRecord{prefix + std::to_string(i), "seed", Date{},
                                                     AutomationRunOutcome::started, {}, {}, note}))
                ++unreadable;
    };
    std::thread reader([&] {
        while (!stop)
            if (!AutomationStore(files.file).load()) ++unreadable;
    });
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    stop = true;
    reader.join();
    EXPECT_EQ(unreadable, 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.directory), {}), 1);
}

TEST(AutomationStore, FindsItsFileFromTheEnvironment) {
    const std::filesystem::path data = "/data/Nuvik";
    struct Case {
        Environment environment;
        bool fixtures;
        std::filesystem::path expected;
    };
    for (const auto& c : std::vector<Case>{
             {{}, false, data / "automations.json"},
             {{{"NUVIK_AUTOMATIONS_FILE", ""}}, false, data / "automations.json"},
             {{{"NUVIK_AUTOMATIONS_FILE", "/etc/rules.json"}}, false, "/etc/rules.json"},
             {{{"NUVIK_AUTOMATIONS_FILE", "/etc/rules.json"}}, true, data / "automations.json"},
             {{{"NUVIK_AUTOMATIONS_FILE", "~/a/rules.json"}, {"HOME", "/home/u"}}, false, "/home/u/a/rules.json"},
             {{{"NUVIK_AUTOMATIONS_FILE", "rel/rules.json"}}, false, "rel/rules.json"},
         })
        EXPECT_EQ(AutomationStore::fileURL(data, c.fixtures, c.environment), c.expected);

    EXPECT_EQ(AutomationStore::defaultFileURL({{"NUVIK_DATA_DIR", "/d"}, {"HOME", "/home/u"}}),
              "/d/automations.json");
    EXPECT_EQ(AutomationStore::defaultFileURL(
                  {{"NUVIK_DATA_DIR", "/d"}, {"NUVIK_AUTOMATIONS_FILE", "~/x.json"}, {"HOME", "/home/u"}}),
              "/home/u/x.json");
}

}  // namespace
}  // namespace nuvik::host
