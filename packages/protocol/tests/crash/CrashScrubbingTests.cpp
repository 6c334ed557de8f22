#include "nuvik/crash/CrashScrubbing.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

namespace nuvik::test {

using namespace CrashScrubbing;

struct ScrubCase {
    std::string input;
    std::string expected;
};

TEST(CrashScrubbing, CredentialsAreRedacted) {
    const ScrubCase cases[] = {
        {"auth failed: bearer abcdEFGH1234.xyz", "auth failed: Bearer <redacted>"},
        {"retry with bearer abc1234", "retry with bearer abc1234"},
        {"Authorization: Bearer abc1234", "Authorization:<redacted> abc1234"},
        {"key sk-proj_ABCdef123456 rejected", "key <redacted> rejected"},
        {"sk-short ok", "sk-short ok"},
        {"using ghp_16C7e42F292c6912E7710c838347Ae178B4a for push", "using <redacted> for push"},
        {"github_pat_11ABCDEFG0123456789_abcdefXYZ", "<redacted>"},
        {"lin_api_0123456789abcdef", "<redacted>"},
        {"slack xoxb-123456789012-abcdefghij", "slack <redacted>"},
        {"AIzaSyA1234567890abcdefghijklmnop", "<redacted>"},
        {"AIzaShort123", "AIzaShort123"},
        {"sntrys_eyJpYXQiOjE2OTQ0MDAwMDB9", "<redacted>"},
        {"GHP_16C7e42F292c6912E7710c838347Ae178B4a", "GHP_16C7e42F292c6912E7710c838347Ae178B4a"},
        {"password=hunter2 retry", "password=<redacted> retry"},
        {"Password = hunter2, retry", "Password=<redacted>, retry"},
        {"api-key: abc;next", "api-key:<redacted>;next"},
        {"login?token=abc&user=1", "login?token=<redacted>&user=1"},
        {"secret=\"quoted\"", "secret=\"quoted\""},
    };
    for (const auto& c : cases) EXPECT_EQ(scrubText(c.input, 1000), c.expected) << c.input;
}

TEST(CrashScrubbing, AddressesAndIdentifiersAreReplaced) {
    const ScrubCase cases[] = {
        {"GET https://api.example.com/v1/me?x=1 failed", "GET <url> failed"},
        {"ws closed (wss://host:8443/socket)", "ws closed (<url>)"},
        {"opened FILE:///Users/ann/a.txt", "opened <path>"},
        {"dial laptop.tail1234.ts.net:41641 refused", "dial <url> refused"},
        {"DIAL Laptop.Tail-Net.TS.NET now", "DIAL <url> now"},
        {"mail ann.lee+ci@example.co.uk bounced", "mail <email> bounced"},
        {"commit 3f786850e387550fdab836ed7e6dc881de23001b", "commit <redacted>"},
        {"ptr 0x3f786850e387550fdab836ed7e6dc881de23001b", "ptr 0x3f786850e387550fdab836ed7e6dc881de23001b"},
        {"peer 192.168.1.20:8080 closed", "peer <ip> closed"},
        {"bad 999.1.1.1", "bad 999.1.1.1"},
        {"v6 fe80::1ff:fe23:4567:890a up", "v6 <ip> up"},
        {"v6 2001:db8::8a2e:370:7334 up", "v6 <ip> up"},
        {"loopback ::1 up", "loopback <ip> up"},
        {"full 2001:0db8:85a3:0000:0000:8a2e:0370:7334", "full <ip>"},
        {"at 12:30:45 today", "at 12:30:45 today"},
    };
    for (const auto& c : cases) EXPECT_EQ(scrubText(c.input, 1000), c.expected) << c.input;
}

TEST(CrashScrubbing, PathsAtTheirPositionsAreReplaced) {
    const ScrubCase cases[] = {
        {"/Users/ann/Projects/app/main.swift:12", "<path>:12"},
        {"cwd=/home/ann/src/nuvik crashed", "cwd=<path> crashed"},
        {"open(\"/tmp/nuvik-x/sock\")", "open(\"<path>\")"},
        {"[~/Library/Logs/x.log]", "[<path>]"},
        {"x/home/ann/file", "x/home/ann/file"},
        {"/usr/lib/libc.so.6", "/usr/lib/libc.so.6"},
        {"core at /root/.cache/core.1", "core at <path>"},
        {"mounted /run/user/1000/nuvik.sock", "mounted <path>"},
    };
    for (const auto& c : cases) EXPECT_EQ(scrubText(c.input, 1000), c.expected) << c.input;
}

TEST(CrashScrubbing, ActualHomeFolderIsAlwaysScrubbed) {
    const char* home = std::getenv("HOME");
    if (!home || std::string(home).size() < 2 || home[0] != '/') GTEST_SKIP() << "no absolute HOME";
    EXPECT_EQ(scrubText(std::string("open ") + home + "/notes/plan.txt failed", 200), "open <path> failed");
    EXPECT_EQ(scrubPath(std::string(home) + "/x", 200), "<path>");
}

TEST(CrashScrubbing, RealisticCrashReportLeavesNothingPrivate) {
    const std::string report =
        "Fatal error: request to https://nuvik.example.net/v1/sessions?token=abc failed\r\n"
        "\x1b[31mthread 3\x1b[0m crashed in /home/dana/work/nuvik/packages/host/src/Session.cpp:88\n"
        "\tcontext: user dana@corp.example.com from 10.0.0.12:51234, token: s3cr3t-value\n"
        "\tgit head 9fceb02d0ae598e95dc970b74767f19372d61af8 via Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.e30.x\n"
        "\u200bhidden\u202e";
    std::string scrubbed = scrubText(report, 2000);
    for (std::string_view leak : {"nuvik.example.net", "dana", "10.0.0.12", "s3cr3t", "9fceb02d", "eyJhbGci", "\r",
                                  "\x1b", "\u200b", "\u202e"})
        EXPECT_EQ(scrubbed.find(leak), std::string::npos) << leak << " in " << scrubbed;
    EXPECT_EQ(scrubbed,
              "Fatal error: request to <url><redacted> failed\n"
              "[31mthread 3[0m crashed in <path>:88\n"
              "\tcontext: user <email> from <ip>, token:<redacted>\n"
              "\tgit head <redacted> via Authorization:<redacted> <redacted>\n"
              "hidden");
}

TEST(CrashScrubbing, TextIsCutToCharactersWithoutEllipsisAfterReplacing) {
    EXPECT_EQ(scrubText("abcdefghijklmnopqrst", 10), "abcdefghij");
    EXPECT_EQ(scrubText("mail a@b.io", 8), "mail <em");
    EXPECT_EQ(scrubText("  keep blanks  ", 100), "  keep blanks  ");
    EXPECT_EQ(scrubText("e\u0301e\u0301e\u0301", 2), "e\u0301e\u0301");
    EXPECT_EQ(scrubText("", 10), "");
}

TEST(CrashScrubbing, PathsUnderPrivateRootsBecomeOneMarker) {
    const ScrubCase cases[] = {
        {"  /Users/ann/Library/app.log  ", "<path>"},
        {"FILE:///etc/hosts", "<path>"},
        {"~/x", "<path>"},
        {"/HOME/ann/x", "<path>"},
        {"relative/dir/file.txt", "relative/dir/file.txt"},
        {"/usr/share/doc", "/usr/share/doc"},
        {" build/out user=a@b.io ", "build/out user=<email>"},
    };
    for (const auto& c : cases) EXPECT_EQ(scrubPath(c.input, 100), c.expected) << c.input;
    EXPECT_EQ(scrubPath("/var/x", 2), "<path>");
}

TEST(CrashScrubbing, SensitiveKeys) {
    for (std::string_view key : {"user_agent", "sessionId", "filepath", " TOKEN ", "Hostname", "device_name",
                                 "http.body", "x-api_key", "CWD", "promptText", "stdout"})
        EXPECT_TRUE(isSensitiveKey(key)) << key;
    for (std::string_view key : {"os", "release", "build", "name", "locale", ""})
        EXPECT_FALSE(isSensitiveKey(key)) << key;
    EXPECT_TRUE(isSensitiveContextKey("Device ", " NAME"));
    EXPECT_TRUE(isSensitiveContextKey("app", "hostname"));
    EXPECT_FALSE(isSensitiveContextKey("app", "name"));
}

TEST(CrashScrubbing, DictionaryKeepsSmallestPlainKeys) {
    std::map<std::string, std::string> values;
    for (int i = 0; i < 40; ++i) values[(i < 10 ? "k0" : "k") + std::to_string(i)] = "v" + std::to_string(i);
    auto scrubbed = scrubDictionary(values, 32);
    ASSERT_EQ(scrubbed.size(), 32u);
    EXPECT_EQ(scrubbed.begin()->first, "k00");
    EXPECT_EQ(scrubbed.rbegin()->first, "k31");

    const std::string longKey(70, 'a');
    std::map<std::string, std::string> mixed{
        {"token", "t"}, {"hostname", "h"}, {"", "e"}, {"zero_width", "\u200b\u200d"}, {"release", "1.2 by a@b.io"},
        {longKey, "long"}, {"note", std::string(200, 'x')}};
    auto kept = scrubDictionary(mixed, 32);
    EXPECT_EQ(kept, (std::map<std::string, std::string>{
                        {std::string(64, 'a'), "long"}, {"note", std::string(160, 'x')}, {"release", "1.2 by <email>"}}));
}

TEST(CrashScrubbing, DictionaryStopsAtLimitBeforeSkipping) {
    // The limit is checked before each key, so skipped keys do not count.
    std::map<std::string, std::string> values{{"a", "1"}, {"b_token", "2"}, {"c", "3"}, {"d", "4"}};
    EXPECT_EQ(scrubDictionary(values, 2), (std::map<std::string, std::string>{{"a", "1"}, {"c", "3"}}));
    EXPECT_TRUE(scrubDictionary(values, 0).empty());
}

TEST(CrashScrubbing, ContextKeepsPlainScalarsOfPlainKeys) {
    Context context;
    context["device"] = {{"Name", "Ann's laptop"}, {"model", "x86_64"}, {"memory", 16}, {"charging", true}};
    context["app"] = {{"name", "nuvik-host"},
                      {"note", "see https://x.example/a"},
                      {"ratio", 0.5},
                      {"list", Json::array({1, 2})},
                      {"nested", Json::object({{"a", 1}})},
                      {"missing", nullptr},
                      {"empty", "\u200b"}};
    context["Session"] = {{"id", "abc"}};
    context["lists"] = {{"items", Json::array()}};
    auto scrubbed = scrubContext(context);
    Context expected;
    expected["device"] = {{"model", "x86_64"}, {"memory", 16}, {"charging", true}};
    expected["app"] = {{"name", "nuvik-host"}, {"note", "see <url>"}, {"ratio", 0.5}, {"empty", ""}};
    EXPECT_EQ(scrubbed, expected);
}

TEST(CrashScrubbing, BreadcrumbFilter) {
    using std::nullopt;
    struct Row {
        std::optional<std::string_view> category, type;
        bool drop;
    } rows[] = {
        {"ui.click", nullopt, true},       {nullopt, "http", true},        {" Navigation ", nullopt, true},
        {"logging", nullopt, true},        {"app.lifecycle", nullopt, false}, {nullopt, nullopt, false},
        {"app.lifecycle", "default", false}, {"app", "USER", true},        {"  ", "error", false},
        {"uikit", nullopt, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(shouldDropBreadcrumb(row.category, row.type), row.drop)
            << row.category.value_or("-") << " / " << row.type.value_or("-");
}

TEST(CrashScrubbing, TestRunDetection) {
    using Env = std::map<std::string, std::string>;
    struct Row {
        Env env;
        std::string name;
        bool flag;
        bool expected;
    } rows[] = {
        {{{"XCTestConfigurationFilePath", ""}}, "nuvik-host", false, true},
        {{{"XCTestSessionIdentifier", "x"}}, "nuvik-host", false, true},
        {{{"CTEST_INTERACTIVE_DEBUG_MODE", "1"}}, "nuvik-host", false, true},
        {{{"NUVIK_DISABLE_CRASH_REPORTING", "TRUE"}}, "nuvik-host", false, true},
        {{{"NUVIK_DISABLE_CRASH_REPORTING", "Yes"}}, "nuvik-host", false, true},
        {{{"NUVIK_DISABLE_CRASH_REPORTING", "1"}}, "nuvik-host", false, true},
        {{{"NUVIK_DISABLE_CRASH_REPORTING", " true"}}, "nuvik-host", false, false},
        {{{"NUVIK_DISABLE_CRASH_REPORTING", "on"}}, "nuvik-host", false, false},
        {{}, "nuvik_protocol_tests", false, true},
        {{}, "xctest", false, true},
        {{}, "nuvik-host", false, false},
        {{}, "nuvik-host", true, true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(isTestProcess(row.env, row.name, row.flag), row.expected) << row.name;
    EXPECT_FALSE(defaultHasXCTestClass());
}

}  // namespace nuvik::test
