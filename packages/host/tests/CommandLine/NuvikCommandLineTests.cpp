#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "CommandLine/NuvikCommandLine.hpp"

namespace nuvik::host::NuvikCommandLine {
namespace {

using namespace CommandCase;
using Args = std::vector<std::string>;

struct ParseCase {
    Args arguments;
    Command expected;
};

TEST(NuvikCommandLineParse, AcceptsEveryCommandForm) {
    const std::vector<ParseCase> cases = {
        {{}, Help{}},
        {{"--help"}, Help{}},
        {{"serve", "-h"}, Help{}},
        {{"serve", "--help"}, Help{}},
        {{"devices", "list", "--version"}, Version{}},
        {{"--version", "--help"}, Version{}},
        {{"tevra", "--version"}, Tevra{{"--version"}}},
        {{"tevra"}, Tevra{{}}},
        {{"serve"}, Serve{}},
        {{"serve", "--port", "0"}, Serve{0, false, false}},
        {{"serve", "--port", "+8080"}, Serve{8080, false, false}},
        {{"serve", "--port", "-0"}, Serve{0, false, false}},
        {{"serve", "--port", "65535", "--fixtures", "--push", "--push"}, Serve{65535, true, true}},
        {{"serve", "--port", "1", "--port", "2"}, Serve{2, false, false}},
        {{"push-test"}, PushTest{}},
        {{"push-test", "--sandbox"}, PushTest{PushEnvironment::sandbox}},
        {{"push-test", "--production"}, PushTest{PushEnvironment::production}},
        {{"sim-preview", "T", "B"}, SimPreview{"T", "B"}},
        {{"pair"}, Pair{}},
        {{"pair", "--url", "https://a.example"}, Pair{"https://a.example"}},
        {{"serve-route", "publish"}, ServeRoute{"publish"}},
        {{"serve-route", "remove"}, ServeRoute{"remove"}},
        {{"devices", "list"}, DevicesList{}},
        {{"devices", "revoke", "D1"}, DevicesRevoke{"D1"}},
        {{"local-models"}, LocalModels{}},
        {{"keep-awake", "status"}, KeepAwake{}},
        {{"keep-awake", "off"}, KeepAwake{KeepAwakeMode::off}},
        {{"keep-awake", "whileWorking"}, KeepAwake{KeepAwakeMode::whileWorking}},
        {{"keep-awake", "always"}, KeepAwake{KeepAwakeMode::always}},
        {{"hooks", "status"}, Hooks{"status"}},
        {{"hooks", "uninstall"}, Hooks{"uninstall"}},
        {{"hook", "claude"}, Hook{"claude", {}}},
        {{"hook", "codex", "Stop", "--socket", "/s"}, Hook{"codex", {"Stop", "--socket", "/s"}}},
        {{"integrations", "velmor", "enable"}, Velmor{VelmorAction::enable}},
        {{"integrations", "velmor", "status"}, Velmor{VelmorAction::status}},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.arguments);
        ASSERT_TRUE(parsed) << fmt::format("{}", fmt::join(c.arguments, " ")) << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, c.expected) << fmt::format("{}", fmt::join(c.arguments, " "));
    }
}

TEST(NuvikCommandLineParse, RefusesMistakesWithTheirTexts) {
    const std::vector<std::pair<Args, std::string>> cases = {
        {{"serve", "--port", "65536"}, "--port needs a number between 0 and 65535"},
        {{"serve", "--port", "-1"}, "--port needs a number between 0 and 65535"},
        {{"serve", "--port", "abc"}, "--port needs a number between 0 and 65535"},
        {{"serve", "--port", ""}, "--port needs a number between 0 and 65535"},
        {{"serve", "--port", "99999999999999999999"}, "--port needs a number between 0 and 65535"},
        {{"serve", "--port"}, "--port needs a number between 0 and 65535"},
        {{"serve", "--verbose"}, "unknown option --verbose"},
        {{"push-test", "--both"}, "push-test takes --sandbox or --production"},
        {{"push-test", "--sandbox", "--production"}, "push-test takes --sandbox or --production"},
        {{"pair", "--url", "http://a.example"}, "unknown command pair --url http://a.example"},
        {{"pair", "--url"}, "unknown command pair --url"},
        {{"sim-preview", "only-title"}, "unknown command sim-preview only-title"},
        {{"serve-route", "list"}, "unknown command serve-route list"},
        {{"devices"}, "unknown command devices"},
        {{"devices", "revoke"}, "unknown command devices revoke"},
        {{"local-models", "x"}, "unknown command local-models x"},
        {{"keep-awake", "sometimes"}, "unknown command keep-awake sometimes"},
        {{"keep-awake"}, "unknown command keep-awake"},
        {{"hooks", "reinstall"}, "unknown command hooks reinstall"},
        {{"hook", "gemini", "Stop"}, "unknown command hook gemini Stop"},
        {{"hook"}, "unknown command hook"},
        {{"integrations", "velmor", "on"}, "use: nuvik-host integrations velmor enable|disable|status"},
        {{"integrations", "other", "enable"}, "unknown command integrations other enable"},
        {{"integrations", "velmor"}, "unknown command integrations velmor"},
        {{"Tevra", "list"}, "unknown command Tevra list"},
        {{"frobnicate", "a", "b"}, "unknown command frobnicate a b"},
    };
    for (const auto& [arguments, message] : cases) {
        auto parsed = parse(arguments);
        ASSERT_FALSE(parsed) << fmt::format("{}", fmt::join(arguments, " "));
        EXPECT_EQ(parsed.error().message, message);
    }
}

TEST(NuvikCommandLineUsage, KeepsItsShapeAndLinuxDataDirectory) {
    EXPECT_TRUE(usage.starts_with("usage: nuvik-host serve [--port N] [--fixtures] [--push]\n"));
    EXPECT_TRUE(usage.ends_with("NUVIK_PUSH_RELAY=1 or \"pushRelay\": true, with push on."));
    EXPECT_NE(usage.find("Data directory: ~/.local/share/Nuvik (override with NUVIK_DATA_DIR). The host bundled in\n"
                         "Nuvik Dadovedov uses ~/.local/share/<Dadovedov bundle id>/Host.\n"),
              std::string_view::npos);
    // The desktop form is 2441 bytes; the two shorter Linux paths take 15 each.
    EXPECT_EQ(usage.size(), 2441u - 30u);
    EXPECT_NE(usage.find("this Mac\u2019s local model inventory"), std::string_view::npos);
    EXPECT_NE(usage.find("(working \u2192 idle after 10 s)"), std::string_view::npos);
    EXPECT_EQ(versionLine(), "nuvik-host 0.0.1 (protocol v1)");
}

}  // namespace
}  // namespace nuvik::host::NuvikCommandLine
