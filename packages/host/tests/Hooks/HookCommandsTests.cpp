#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "Hooks/HookSocket.hpp"
#include "Hooks/OrderedJSON.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host {
namespace {
using testing::readFile;

namespace fs = std::filesystem;
using testing::runHost;
using testing::TemporaryDirectory;

struct HostHome {
    TemporaryDirectory directory;
    fs::path home = fs::path(directory.path()) / "the home";
    fs::path data = fs::path(directory.path()) / "data";
    fs::path claudeFile = home / ".claude" / "settings.json";
    fs::path codexFile = home / ".codex" / "hooks.json";

    HostHome() {
        fs::create_directories(claudeFile.parent_path());
        fs::create_directories(codexFile.parent_path());
    }
    std::map<std::string, std::string> environment() const {
        return {{"HOME", home.string()}, {"NUVIK_DATA_DIR", data.string()}};
    }
    testing::Finished hooks(const std::string& action) const {
        return runHost("nuvik-host", {"hooks", action}, environment());
    }
};

const std::string allClaude =
    "PermissionRequest, Notification, Stop, StopFailure, PreToolUse, PostToolUse, PermissionDenied, SessionStart, "
    "SessionEnd, MessageDisplay, UserPromptSubmit";
const std::string allCodex = "SessionStart, UserPromptSubmit, PreToolUse, PermissionRequest, PostToolUse, Stop";

TEST(HooksCommand, InstallsReportsAndRemovesBothAgentsHooks) {
    HostHome h;
    auto status = h.hooks("status");
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.out, "Claude Code hooks installed for: \nCodex hooks installed for:       \n");

    auto installed = h.hooks("install");
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(installed.out, "Claude Code: written (no backup)\nCodex:       written (no backup)\n");
    EXPECT_EQ(installed.err, "");

    // The command names this executable and the hook socket of the data directory.
    const auto socket = HookSocket::address(h.data).string();
    auto tree = OrderedJSON::parse(readFile(h.claudeFile));
    ASSERT_TRUE(tree.has_value());
    const auto* stop = (*(*tree)["hooks"])["Stop"];
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->serialized(),
              "[\n  {\n    \"hooks\": [\n      {\n        \"type\": \"command\",\n        \"command\": " +
                  OrderedJSON::encodeString("'" + fs::canonical(NUVIK_HOST_EXE).string() +
                                            "' hook claude Stop --socket '" + socket + "'") +
                  ",\n        \"timeout\": 5\n      }\n    ]\n  }\n]");

    EXPECT_EQ(h.hooks("status").out,
              "Claude Code hooks installed for: " + allClaude + "\n" + "Codex hooks installed for:       " + allCodex +
                  "\n");
    auto again = h.hooks("install");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "Claude Code: unchanged\nCodex:       unchanged\n");

    const auto claudeInstalled = readFile(h.claudeFile);
    const auto codexInstalled = readFile(h.codexFile);
    auto removed = h.hooks("uninstall");
    EXPECT_EQ(removed.status, 0) << removed.err;
    const std::regex written("Claude Code: written \\(backup: (.*)\\)\nCodex:       written \\(backup: (.*)\\)\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(removed.out, match, written)) << removed.out;
    const std::regex stamp(".*\\.nuvik-backup-\\d{8}-\\d{6}");
    EXPECT_TRUE(std::regex_match(match[1].str(), stamp)) << match[1];
    EXPECT_TRUE(match[1].str().starts_with(fs::canonical(h.claudeFile).string()));
    EXPECT_EQ(readFile(match[1].str()), claudeInstalled);
    EXPECT_EQ(readFile(match[2].str()), codexInstalled);
    EXPECT_EQ(readFile(h.claudeFile), "{}\n");
    EXPECT_EQ(h.hooks("status").out, "Claude Code hooks installed for: \nCodex hooks installed for:       \n");
    EXPECT_EQ(h.hooks("uninstall").out, "Claude Code: unchanged\nCodex:       unchanged\n");
}

TEST(HooksCommand, AnUnreadableFileShowsNoneAndStopsAnInstall) {
    HostHome h;
    std::ofstream(h.claudeFile, std::ios::binary) << "{\"hooks\": ";
    auto status = h.hooks("status");
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.out, "Claude Code hooks installed for: none\nCodex hooks installed for:       \n");

    auto installed = h.hooks("install");
    EXPECT_EQ(installed.status, 1);
    EXPECT_EQ(installed.out, "");
    EXPECT_EQ(installed.err, "nuvik-host: settings.json: not valid JSON (at byte 10)\n");
    EXPECT_EQ(readFile(h.claudeFile), "{\"hooks\": ");
    EXPECT_FALSE(fs::exists(h.codexFile));  // Codex is not tried after Claude failed

    // Claude's line stays printed when Codex fails afterwards.
    fs::remove(h.claudeFile);
    fs::remove(h.codexFile.parent_path());
    auto half = h.hooks("install");
    EXPECT_EQ(half.status, 1);
    EXPECT_EQ(half.out, "Claude Code: written (no backup)\n");
    const auto codexFolder = fs::weakly_canonical(h.codexFile.parent_path()).string();
    EXPECT_EQ(half.err, "nuvik-host: cannot create a temporary file in " + codexFolder +
                            ": No such file or directory\n");
    EXPECT_FALSE(fs::exists(h.codexFile.parent_path()));
}

TEST(HooksCommand, AConfigurationErrorEndsTheCommand) {
    HostHome h;
    fs::create_directories(h.data);
    std::ofstream(h.data / "config.json") << "{not json";
    for (const auto* action : {"status", "install"}) {
        auto r = h.hooks(action);
        EXPECT_EQ(r.status, 1) << action;
        EXPECT_EQ(r.out, "") << action;
        EXPECT_TRUE(r.err.starts_with("nuvik-host: ")) << r.err;
    }
    EXPECT_FALSE(fs::exists(h.claudeFile));
}

TEST(HooksCommand, AnExecutableInAQuotedPathIsWrittenSoAShellRunsIt) {
    HostHome h;
    const auto folder = fs::path(h.directory.path()) / "it's a \"dir\" $(x)";
    fs::create_directories(folder);
    const auto copy = folder / "nuvik-host";
    fs::copy_file(NUVIK_HOST_EXE, copy);
    fs::permissions(copy, fs::perms::owner_all);

    testing::ChildProcess install(copy.string(), "nuvik-host", {"hooks", "install"}, h.environment());
    auto finished = install.wait(std::chrono::seconds(20));
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(finished->status, 0) << finished->err;

    auto tree = OrderedJSON::parse(readFile(h.codexFile));
    ASSERT_TRUE(tree.has_value());
    const auto* group = (*(*tree)["hooks"])["Stop"];
    const auto command = (*(*(*group->arrayElements())[0]["hooks"]->arrayElements())[0]["command"]).stringValue();
    ASSERT_TRUE(command.has_value());
    // A shell splits the line into exactly the words written.
    testing::ChildProcess words("/bin/sh", "sh",
                                {"-c", "set -- " + *command + "; for a; do printf '%s\\n' \"$a\"; done"},
                                h.environment());
    auto listed = words.wait(std::chrono::seconds(10));
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->out, fs::canonical(copy).string() + "\nhook\ncodex\nStop\n--socket\n" +
                               HookSocket::address(h.data).string() + "\n");
}

}  // namespace
}  // namespace nuvik::host
