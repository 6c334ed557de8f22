// The built executable, run as a user would.
#include <filesystem>

#include <gtest/gtest.h>

#include "CommandLine/Usage.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

using testing::runHost;
using testing::TemporaryDirectory;

std::map<std::string, std::string> isolatedEnvironment(const TemporaryDirectory& home) {
    return {{"HOME", home.path()}, {"NUVIK_DATA_DIR", home.path() + "/data"}, {"PATH", "/usr/bin:/bin"}};
}

std::string linkBeside(const char* name) {
    return (std::filesystem::path(NUVIK_HOST_EXE).parent_path() / name).string();
}

TEST(HostExecutable, VersionAndHelpGoToStandardOutput) {
    TemporaryDirectory home;
    auto env = isolatedEnvironment(home);
    const std::string usageLine = std::string(NuvikCommandLine::usage) + "\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    for (const auto& c : std::vector<Case>{{{"--version"}, "nuvik-host 0.0.1 (protocol v1)\n"},
                                           {{"devices", "list", "--version"}, "nuvik-host 0.0.1 (protocol v1)\n"},
                                           {{}, usageLine},
                                           {{"--help"}, usageLine},
                                           {{"serve", "--help"}, usageLine},
                                           {{"keep-awake", "-h"}, usageLine}}) {
        auto r = runHost(NUVIK_HOST_EXE, c.arguments, env);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST(HostExecutable, UsageErrorsExit64WithMessageBlankLineAndUsage) {
    TemporaryDirectory home;
    auto env = isolatedEnvironment(home);
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {{"serve", "--port", "65536"}, "--port needs a number between 0 and 65535"},
             {{"serve", "--port"}, "--port needs a number between 0 and 65535"},
             {{"serve", "--bogus"}, "unknown option --bogus"},
             {{"push-test", "x"}, "push-test takes --sandbox or --production"},
             {{"pair", "--url", "http://x"}, "unknown command pair --url http://x"},
             {{"integrations", "velmor", "maybe"}, "use: nuvik-host integrations velmor enable|disable|status"},
             {{"keep-awake"}, "unknown command keep-awake"},
             {{"what", "ever"}, "unknown command what ever"},
         }) {
        auto r = runHost(NUVIK_HOST_EXE, c.arguments, env);
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "nuvik-host: " + c.message + "\n\n" + std::string(NuvikCommandLine::usage) + "\n");
    }
}

TEST(HostExecutable, CommandsOfLaterServicesFailClearly) {
    TemporaryDirectory home;
    auto env = isolatedEnvironment(home);
    struct Case {
        std::vector<std::string> arguments;
        std::string what;
    };
    for (const auto& c : std::vector<Case>{{{"push-test"}, "push-test"},
                                           {{"sim-preview", "t", "b"}, "sim-preview"},
                                           {{"serve-route", "publish"}, "serve-route"},
                                           {{"tevra", "--version"}, "tevra"},
                                           {{"local-models"}, "local-models"},
                                           {{"serve", "--fixtures"}, "fixture mode"}}) {
        auto r = runHost(NUVIK_HOST_EXE, c.arguments, env);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "nuvik-host: " + c.what + " is not available in this build yet\n");
    }
}

TEST(HostExecutable, NameChoosesThePersonality) {
    TemporaryDirectory home;
    auto env = isolatedEnvironment(home);
    auto tevra = testing::ChildProcess(linkBeside("tevra"), linkBeside("tevra"), {"--version"}, env).wait(
        std::chrono::seconds(10));
    ASSERT_TRUE(tevra);
    EXPECT_EQ(tevra->status, 1);
    EXPECT_EQ(tevra->err, "tevra: the Tevra session command line is not available in this build yet\n");

    auto nuvik = testing::ChildProcess(linkBeside("nuvik"), "nuvik", {"ls"}, env).wait(std::chrono::seconds(10));
    ASSERT_TRUE(nuvik);
    // The client of the running host; none runs here.
    EXPECT_EQ(nuvik->status, 69);
    EXPECT_EQ(nuvik->err, "nuvik: nuvik-host does not answer on this Mac. Start it, then try again.\n");

    // Only the exact, case-sensitive names switch; anything else is the host.
    auto other = runHost("/some/where/Tevra", {"--version"}, env);
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(other.out, "nuvik-host 0.0.1 (protocol v1)\n");
}

}  // namespace
}  // namespace nuvik::host
