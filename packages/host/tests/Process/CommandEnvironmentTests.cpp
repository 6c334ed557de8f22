#include <gtest/gtest.h>

#include "Process/CommandEnvironment.hpp"
#include "Process/CommandRunner.hpp"

namespace nuvik::host {
namespace {

TEST(CommandEnvironmentTest, WithholdsHostSettingsAndCredentials) {
    const std::vector<std::pair<std::string, bool>> names{
        {"NUVIK_DATA_DIR", true},   {"NUVIK_", true},         {"GH_TOKEN", true},
        {"GITHUB_TOKEN", true},     {"ANTHROPIC_API_KEY", true}, {"openai_api_key", true},
        {"AWS_SECRET_ACCESS_KEY", true}, {"AWS_SESSION_TOKEN", true}, {"DB_PASSWORD", true},
        {"PGPASSWORD", true},       {"SSH_PASSPHRASE", true},  {"GOOGLE_APPLICATION_CREDENTIALS", true},
        {"SIGNING_KEY", true},      {"HOME", false},           {"PATH", false},
        {"LANG", false},            {"SSH_AUTH_SOCK", false},  {"TERM", false},
        {"XDG_RUNTIME_DIR", false}, {"KEYBOARD", false},       {"MY_NUVIK_THING", false},
    };
    for (const auto& [name, withheld] : names) EXPECT_EQ(CommandEnvironment::isWithheld(name), withheld) << name;
}

TEST(CommandEnvironmentTest, BuildsTheChildEnvironmentForEachMode) {
    const std::map<std::string, std::string> host{
        {"HOME", "/home/u"}, {"FOO", "host"}, {"NUVIK_PAIRING", "x"}, {"GH_TOKEN", "secret"}};
    struct Case {
        const char* label;
        std::map<std::string, std::string> environment;
        bool inherits;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"replace with nothing", {}, false, {}},
        {"replace", {{"A", "1"}}, false, {"A=1"}},
        {"inherit, less the withheld", {}, true, {"FOO=host", "HOME=/home/u"}},
        {"merge: the request wins", {{"FOO", "req"}, {"B", "2"}}, true, {"B=2", "FOO=req", "HOME=/home/u"}},
        {"an explicit credential passes", {{"GH_TOKEN", "given"}}, true, {"FOO=host", "GH_TOKEN=given", "HOME=/home/u"}},
        {"names with = are dropped", {{"A=B", "1"}, {"", "2"}}, false, {}},
    };
    for (const auto& c : cases) {
        CommandRequest request("/usr/bin/env", {}, std::nullopt, std::chrono::seconds(5), 1024, c.environment, c.inherits);
        EXPECT_EQ(CommandEnvironment::forChild(request, host), c.expected) << c.label;
    }
}

}  // namespace
}  // namespace nuvik::host
