#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "Automations/AutomationCommandLine.hpp"
#include "Automations/AutomationTestSupport.hpp"
#include "CommandLine/NuvikCommandLine.hpp"
#include "Hooks/HookSocket.hpp"
#include "nuvik/automation/AutomationSafety.hpp"
#include "support/ChildProcess.hpp"
#include "support/ScriptedUnixServer.hpp"

namespace nuvik::host {
namespace {

using namespace NuvikCommandLine::AutomationActionCase;
using NuvikCommandLine::AutomationAction;
using NuvikCommandLine::ParseError;
using testing::automationRule;
using testing::fileBytes;
using testing::putFile;
using testing::runHost;
using testing::ScriptedUnixServer;
using testing::TemporaryDirectory;
using Parsed = std::expected<AutomationAction, ParseError>;

std::vector<std::string> words(std::vector<std::string> rest) {
    rest.insert(rest.begin(), "automations");
    return rest;
}

AutomationRule ruleWith(std::function<void(AutomationRule&)> change) {
    auto rule = automationRule("r1", "N");
    change(rule);
    return rule;
}

std::string validationMessage(std::function<void(AutomationRule&)> change) {
    return AutomationSafety::validatedRule(ruleWith(std::move(change))).error().message();
}

TEST(AutomationsParser, SubcommandsAndTheirRefusals) {
    struct Case {
        std::vector<std::string> rest;
        std::expected<AutomationAction, ParseError> expected;
    };
    auto error = [](std::string message) { return std::unexpected(ParseError{std::move(message)}); };
    const std::vector<Case> cases{
        {{}, error("use: nuvik-host automations list|status|add|enable|disable|delete|run-now")},
        {{"list"}, List{false}},
        {{"list", "--json"}, List{true}},
        {{"status", "--json", "--json"}, Status{true}},
        {{"list", "--json", "extra"}, error("automations list takes at most --json")},
        {{"status", "x"}, error("automations status takes at most --json")},
        {{"enable", "r1"}, Enable{"r1", false}},
        {{"disable", "--json", "R 1"}, Disable{"R 1", true}},
        {{"delete", "r1"}, Delete{"r1", false}},
        {{"remove", "r1", "--json"}, Delete{"r1", true}},
        {{"run-now", "r1"}, RunNow{"r1", false}},
        {{"enable"}, error("automations enable requires one rule ID")},
        {{"enable", "--json"}, error("automations enable requires one rule ID")},
        {{"enable", "-r1"}, error("automations enable requires one rule ID")},
        {{"delete", "a", "b"}, error("automations delete requires one rule ID")},
        {{"frob", "x"}, error("unknown automations subcommand frob")},
        {{"Enable", "x"}, error("unknown automations subcommand Enable")},
        {{"frob"}, error("automations frob requires one rule ID")},
        {{"frob", "a", "b"}, error("automations frob requires one rule ID")},
        {{"--json", "list"}, error("unknown automations subcommand --json")},
    };
    for (const auto& c : cases) {
        auto parsed = NuvikCommandLine::parseAutomationAction(words(c.rest));
        EXPECT_EQ(parsed, c.expected) << ::testing::PrintToString(c.rest);
    }
    // The host's parser hands the whole list over.
    EXPECT_EQ(NuvikCommandLine::parse(words({"remove", "r1"})),
              NuvikCommandLine::Command(NuvikCommandLine::CommandCase::Automations{Delete{"r1", false}}));
}

TEST(AutomationsParser, AddFlagsBuildAValidatedRule) {
    struct Case {
        std::vector<std::string> flags;
        std::expected<AutomationRule, ParseError> expected;
    };
    auto error = [](std::string message) { return std::unexpected(ParseError{std::move(message)}); };
    const std::vector<std::string> base{"--id", "r1", "--name", "N", "--repo", "/srv/repo"};
    auto with = [&](std::vector<std::string> more) {
        auto all = base;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const std::vector<Case> cases{
        {base, automationRule("r1", "N")},
        {with({"--agent", "opencode", "--template", "custom", "--prompt", "Fix the flaky test", "--quota", "+50",
               "--group", "Ops", "--disabled", "--daily", ":7:30"}),
         ruleWith([](AutomationRule& r) {
             r.agentKind = StartAgent::opencode;
             r.template_ = AutomationTemplate::custom;
             r.customPrompt = "Fix the flaky test";
             r.weeklyQuotaPausePercent = 50;
             r.inboxGroup = "Ops";
             r.enabled = false;
             r.trigger = AutomationTriggerDailyAt{7, 30};
         })},
        {with({"--daily", "23:05", "--interval", "30"}),
         ruleWith([](AutomationRule& r) { r.trigger = AutomationTriggerIntervalMinutes{30}; })},
        {with({"--interval", "30", "--ci-failure"}),
         ruleWith([](AutomationRule& r) { r.trigger = AutomationTriggerCiFailure{"/srv/repo"}; })},
        {with({"--pr-comments", "--name", "Later", "--agent", "codex"}), ruleWith([](AutomationRule& r) {
             r.trigger = AutomationTriggerPrReviewComments{"/srv/repo"};
             r.name = "Later";
             r.agentKind = StartAgent::codex;
         })},
        {with({"--name", "  Padded  ", "--repo", "/srv/repo/"}),
         ruleWith([](AutomationRule& r) { r.name = "Padded"; })},
        {{}, error("automations add requires --name and --repo")},
        {{"--name", "N"}, error("automations add requires --name and --repo")},
        {with({"--interval"}), error("--interval requires a value")},
        {{"bogus"}, error("bogus requires a value")},
        {with({"bogus", "v"}), error("unknown option bogus")},
        {with({"--interval", "5m"}), error("--interval needs minutes")},
        {with({"--interval", "99999999999999999999"}), error("--interval needs minutes")},
        {with({"--daily", "7"}), error("--daily needs HH:MM")},
        {with({"--daily", "7:30:00"}), error("--daily needs HH:MM")},
        {with({"--daily", "7:x"}), error("--daily needs HH:MM")},
        {with({"--agent", "Claude"}), error("unknown agent Claude")},
        {with({"--template", "daily"}), error("unknown template daily")},
        {with({"--quota", "lots"}), error("--quota needs a number")},
        {with({"--interval", "5"}),
         error(validationMessage([](AutomationRule& r) { r.trigger = AutomationTriggerIntervalMinutes{5}; }))},
        {with({"--quota", "96"}), error("Weekly quota pause ceiling must be between 1% and 95%.")},
        {with({"--repo", "relative"}),
         error("Repository path must be an absolute path without control chars or traversal.")},
    };
    for (const auto& c : cases) {
        auto all = c.flags;
        all.insert(all.begin(), "add");
        auto parsed = NuvikCommandLine::parseAutomationAction(words(all));
        if (!c.expected) {
            EXPECT_EQ(parsed, Parsed(std::unexpected(c.expected.error())))
                << ::testing::PrintToString(c.flags);
            continue;
        }
        ASSERT_TRUE(parsed) << ::testing::PrintToString(c.flags) << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, AutomationAction(Add{*c.expected, false})) << ::testing::PrintToString(c.flags);
    }

    // --json goes first, wherever it stands, even as a flag's value.
    EXPECT_EQ(NuvikCommandLine::parseAutomationAction(words({"add", "--name", "--json", "--repo", "/r"})),
              Parsed(std::unexpected(ParseError{"/r requires a value"})));
}

TEST(AutomationsParser, AddWithoutOptionalFlagsUsesTheDefaults) {
    auto parsed = NuvikCommandLine::parseAutomationAction(words({"add", "--name", "N", "--repo", "/srv/repo", "--json"}));
    ASSERT_TRUE(parsed) << parsed.error().message;
    const auto& add = std::get<Add>(*parsed);
    EXPECT_TRUE(add.json);
    EXPECT_TRUE(std::regex_match(add.rule.id, std::regex("auto-[0-9a-f]{8}"))) << add.rule.id;
    auto expected = automationRule(add.rule.id, "N");
    EXPECT_EQ(add.rule, expected);
    auto again = NuvikCommandLine::parseAutomationAction(words({"add", "--name", "N", "--repo", "/srv/repo"}));
    EXPECT_NE(std::get<Add>(*again).rule.id, add.rule.id);
}

TEST(AutomationsSnapshotText, ShowsTheQuotaGuardAndOneTabbedLinePerRule) {
    auto daily = automationRule("d1", "Digest");
    daily.enabled = false;
    daily.agentKind = StartAgent::codex;
    daily.trigger = AutomationTriggerDailyAt{9, 5};
    struct Case {
        AutomationsSnapshot snapshot;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{
             {{}, "Quota guard: ready (weekly usage: unknown)\nNo automations configured."},
             {{{}, {}, true, 42.5}, "Quota guard: PAUSED (weekly usage: 43%)\nNo automations configured."},
             {{{}, {}, false, 42.49}, "Quota guard: ready (weekly usage: 42%)\nNo automations configured."},
             {{{}, {}, false, 1e20}, "Quota guard: ready (weekly usage: 100000000000000000000%)\nNo automations configured."},
             {{{automationRule("r1"), daily}, {}, false, 0.0},
              "Quota guard: ready (weekly usage: 0%)\nID\tSTATE\tAGENT\tTRIGGER\tNAME\n"
              "r1\ton\tclaude\tEvery hour\tNightly digest\nd1\toff\tcodex\tDaily at 09:05\tDigest"},
         })
        EXPECT_EQ(NuvikCommandLine::formatSnapshot(c.snapshot), c.text);
}

// ---- the built executable, with no host running

struct Home {
    TemporaryDirectory home;
    std::filesystem::path data() const { return std::filesystem::path(home.path()) / "data"; }
    std::filesystem::path file() const { return data() / "automations.json"; }
    std::map<std::string, std::string> environment() const {
        return {{"HOME", home.path()}, {"NUVIK_DATA_DIR", data().string()}, {"PATH", "/usr/bin:/bin"}};
    }
    testing::Finished run(const std::vector<std::string>& rest,
                          const std::map<std::string, std::string>& extra = {}) const {
        auto env = environment();
        for (const auto& [k, v] : extra) env[k] = v;
        return runHost(NUVIK_HOST_EXE, words(rest), env);
    }
};

void expectDone(const testing::Finished& r, const std::string& out) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
}

void expectFailure(const testing::Finished& r, int status, const std::string& err) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
}

TEST(AutomationsCommand, WithoutAHostChangesTheStoreFile) {
    Home h;
    expectDone(h.run({"list"}), "Quota guard: ready (weekly usage: unknown)\nNo automations configured.\n");
    EXPECT_FALSE(std::filesystem::exists(h.file()));

    expectDone(h.run({"add", "--id", "r1", "--name", "Nightly", "--repo", "/srv/repo", "--daily", "7:30"}),
               "r1  enabled  Nightly\n");
    struct stat st {};
    ASSERT_EQ(::stat(h.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto added = h.run({"add", "--json", "--id", "r2", "--name", "CI", "--repo", "/srv/repo", "--ci-failure"});
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_NE(added.out.back(), '\n');
    auto reply = nlohmann::json::parse(added.out);
    EXPECT_EQ(reply["rule"]["id"], "r2");
    EXPECT_EQ(reply["rule"]["trigger"], (nlohmann::json{{"ciFailure", {{"repoPath", "/srv/repo"}}}}));
    EXPECT_EQ(reply["snapshot"]["rules"].size(), 2u);
    EXPECT_EQ(reply["snapshot"]["quotaGuardPaused"], false);
    EXPECT_FALSE(reply["snapshot"].contains("weeklyPercentUsed"));

    expectDone(h.run({"disable", "r1"}), "r1  disabled  Nightly\n");
    expectDone(h.run({"status"}), "Quota guard: ready (weekly usage: unknown)\nID\tSTATE\tAGENT\tTRIGGER\tNAME\n"
                                  "r1\toff\tclaude\tDaily at 07:30\tNightly\nr2\ton\tclaude\tOn CI failure\tCI\n");
    expectDone(h.run({"enable", "r1"}), "r1  enabled  Nightly\n");

    const std::string before = fileBytes(h.file());
    expectFailure(h.run({"run-now", "r1"}), 1, "nuvik-host: run-now requires a running nuvik-host serve instance.\n");
    expectFailure(h.run({"enable", "ghost"}), 1, "nuvik-host: No automation rule with id 'ghost'.\n");
    EXPECT_EQ(fileBytes(h.file()), before);

    expectDone(h.run({"remove", "r2"}), "Deleted automation r2.\n");
    auto listed = h.run({"list", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    auto snapshot = nlohmann::json::parse(listed.out);
    ASSERT_EQ(snapshot["rules"].size(), 1u);
    EXPECT_EQ(snapshot["rules"][0]["id"], "r1");
    EXPECT_EQ(snapshot["recentRuns"], nlohmann::json::array());
}

TEST(AutomationsCommand, RefusalsOfTheParserShowTheUsage) {
    Home h;
    for (const auto& rest : std::vector<std::vector<std::string>>{
             {}, {"add", "--name", "N", "--repo", "/srv/repo", "--interval", "5"}, {"list", "extra"}}) {
        auto r = h.run(rest);
        auto expected = NuvikCommandLine::parseAutomationAction(words(rest));
        ASSERT_FALSE(expected);
        expectFailure(r, 64, "nuvik-host: " + expected.error().message + "\n\n" + std::string(NuvikCommandLine::usage) + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(h.file()));
}

TEST(AutomationsCommand, AnUnreadableStoreFileIsReportedAndKept) {
    Home h;
    putFile(h.file(), "{\"rules\": [");
    for (const auto& rest : std::vector<std::vector<std::string>>{
             {"list"}, {"add", "--name", "N", "--repo", "/srv/repo"}, {"delete", "r1"}})
        expectFailure(h.run(rest), 1, "nuvik-host: Could not read automations store safely.\n");
    EXPECT_EQ(fileBytes(h.file()), "{\"rules\": [");
}

TEST(AutomationsCommand, TheStoreFileCanBeNamedInTheEnvironment) {
    Home h;
    const auto named = std::filesystem::path(h.home.path()) / "rules" / "mine.json";
    expectDone(h.run({"add", "--id", "r1", "--name", "N", "--repo", "/srv/repo"},
                     {{"NUVIK_AUTOMATIONS_FILE", "~/rules/mine.json"}}),
               "r1  enabled  N\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(named));
    EXPECT_FALSE(std::filesystem::exists(h.file()));

    expectDone(h.run({"add", "--id", "r2", "--name", "M", "--repo", "/srv/repo"}, {{"NUVIK_AUTOMATIONS_FILE", ""}}),
               "r2  enabled  M\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(h.file()));
    EXPECT_EQ(nlohmann::json::parse(fileBytes(named))["rules"].size(), 1u);
}

// ---- against a host listening on the data directory's hook socket; the
// listener runs in this test process, the same executable, so the peer check
// accepts it.

struct RunningHost {
    Home home;
    std::filesystem::path socket = HookSocket::address(home.data());
    std::expected<HookSocket::Reservation, UnixSocketClient::Failure> reservation = HookSocket::reserve(socket);
    std::string reply;
    ScriptedUnixServer server{socket, [this](int connection, const std::string&) {
                                  ScriptedUnixServer::send(connection, reply);
                              }};

    struct Outcome {
        std::expected<int, std::string> status;
        std::string out;
        std::vector<std::string> errors;
    };
    Outcome run(const std::vector<std::string>& rest) {
        auto action = NuvikCommandLine::parseAutomationAction(words(rest));
        EXPECT_TRUE(action);
        Outcome outcome{0, {}, {}};
        outcome.status = NuvikCommandLine::runAutomations(
            *action, home.environment(),
            {[&](std::string_view bytes) { outcome.out += bytes; },
             [&](std::string_view message) { outcome.errors.emplace_back(message); }});
        return outcome;
    }
    std::string body(std::size_t index) const {
        auto requests = server.requests();
        if (index >= requests.size()) return "<none>";
        const auto& r = requests[index];
        return r.substr(r.find("\r\n\r\n") + 4);
    }
};

const std::string snapshotJSON =
    R"({"quotaGuardPaused":true,"recentRuns":[],"rules":[{"agentKind":"codex","enabled":false,"id":"r1",)"
    R"("inboxGroup":"Automatic","name":"Nightly","repoPath":"/srv/repo","template":"dailyDigest",)"
    R"("trigger":{"intervalMinutes":{"_0":30}},"weeklyQuotaPausePercent":80}],"weeklyPercentUsed":42.5})";

TEST(AutomationsCommand, ARunningHostCarriesTheRequestOut) {
    RunningHost host;
    ASSERT_TRUE(host.reservation);
    host.reply = ScriptedUnixServer::reply(200, R"({"snapshot":{"_0":)" + snapshotJSON + "}}");
    auto listed = host.run({"list"});
    ASSERT_TRUE(listed.status) << listed.status.error();
    EXPECT_EQ(*listed.status, 0);
    EXPECT_EQ(listed.out, "Quota guard: PAUSED (weekly usage: 43%)\nID\tSTATE\tAGENT\tTRIGGER\tNAME\n"
                          "r1\toff\tcodex\tEvery 30 min\tNightly\n");
    EXPECT_TRUE(listed.errors.empty());
    auto requests = host.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("POST /cli/automations HTTP/1.")) << requests[0];
    EXPECT_EQ(host.body(0), R"({"list":{}})");

    auto json = host.run({"status", "--json"});
    EXPECT_EQ(json.out, snapshotJSON);  // the payload alone, no newline

    host.reply = ScriptedUnixServer::reply(
        200, R"({"ran":{"_0":{"record":{"id":"x","outcome":"started","ruleId":"r1","startedAt":"2025-03-01T09:30:00Z",)"
             R"("sessionId":"s1","summary":"Session started"},"snapshot":)" + snapshotJSON + "}}}");
    auto ran = host.run({"run-now", "r1"});
    EXPECT_EQ(ran.status, (std::expected<int, std::string>(0)));
    EXPECT_EQ(ran.out, "started  Session started\n");

    struct Case {
        std::vector<std::string> rest;
        std::string body;
    };
    host.reply = ScriptedUnixServer::reply(
        200, R"({"deleted":{"_0":{"deletedId":"r9","snapshot":)" + snapshotJSON + "}}}");
    std::size_t index = host.server.requests().size();
    for (const auto& c : std::vector<Case>{
             {{"run-now", "r1"}, R"({"runNow":{"id":"r1"}})"},
             {{"enable", "r1"}, R"({"toggle":{"enabled":true,"id":"r1"}})"},
             {{"disable", "r1"}, R"({"toggle":{"enabled":false,"id":"r1"}})"},
             {{"remove", "r1"}, R"({"delete":{"id":"r1"}})"},
             {{"add", "--id", "r1", "--name", "N", "--repo", "/srv/repo"},
              R"({"upsert":{"_0":{"agentKind":"claude","enabled":true,"id":"r1","inboxGroup":"Automatic","name":"N",)"
              R"("repoPath":"/srv/repo","template":"dailyDigest","trigger":{"intervalMinutes":{"_0":60}},)"
              R"("weeklyQuotaPausePercent":80}}})"},
         }) {
        auto outcome = host.run(c.rest);
        EXPECT_EQ(outcome.status, (std::expected<int, std::string>(0)));
        EXPECT_EQ(outcome.out, "Deleted automation r9.\n");
        EXPECT_EQ(host.body(index++), c.body);
    }
    EXPECT_FALSE(std::filesystem::exists(host.home.file()));
}

TEST(AutomationsCommand, AHostThatAnsweredIsNeverBypassed) {
    RunningHost host;
    ASSERT_TRUE(host.reservation);
    struct Case {
        std::string reply;
        std::vector<std::string> rest;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{
             {ScriptedUnixServer::reply(422, R"({"message":"No automation rule with id 'r1'."})"),
              {"enable", "r1"},
              "nuvik-host: No automation rule with id 'r1'."},
             {ScriptedUnixServer::reply(500, R"({"message":"hidden"})"), {"list"}, "nuvik-host: nuvik-host answered 500."},
             {ScriptedUnixServer::reply(200, R"({"nothing":{}})"),
              {"add", "--id", "r1", "--name", "N", "--repo", "/srv/repo"},
              "nuvik-host: The running nuvik-host sent a reply that could not be read; the change may have been made. "
              "Check with 'nuvik-host automations list'."},
             {ScriptedUnixServer::reply(200, "{"), {"list"},
              "nuvik-host: The running nuvik-host sent a reply that could not be read."},
             {ScriptedUnixServer::reply(200, R"({"ran":{}})"), {"run-now", "r1"},
              "nuvik-host: The running nuvik-host sent a reply that could not be read; the change may have been made. "
              "Check with 'nuvik-host automations list'."},
         }) {
        host.reply = c.reply;
        auto outcome = host.run(c.rest);
        EXPECT_EQ(outcome.status, (std::expected<int, std::string>(1))) << c.reply;
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.errors, std::vector<std::string>{c.error}) << c.reply;
    }
    EXPECT_FALSE(std::filesystem::exists(host.home.file()));
}

}  // namespace
}  // namespace nuvik::host
