#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostStatus/MachineTools.hpp"
#include "Process/CommandRunner.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host {
namespace {
namespace fs = std::filesystem;
using State = DetectedTool::State;
using testing::IoPool;
using testing::TemporaryDirectory;
using testing::writeScript;

// A PATH folder of small scripts standing in for the tools.
struct ToolFolder {
    TemporaryDirectory dir;
    fs::path bin = fs::path(dir.path()) / "bin";
    fs::path home = fs::path(dir.path()) / "home";
    IoPool pool;

    ToolFolder() {
        fs::create_directories(bin);
        fs::create_directories(home);
    }
    void tool(const std::string& name, const std::string& body) { writeScript(bin / name, body); }
    MachineTools tools() const {
        return MachineTools(std::make_shared<ProcessCommandRunner>(),
                            MachineTools::finder({{"PATH", bin.string()}, {"HOME", home.string()}}));
    }
    DetectedTool tailscale() {
        auto machine = tools();
        return pool.run([&machine]() { return machine.tailscale(); });
    }
};

TEST(MachineTools, TailscaleRowFollowsItsBackendState) {
    struct Case {
        std::string script;
        State state;
        std::optional<std::string> hint;
    };
    const std::string notAnswering = "Tailscale is installed but does not answer.";
    const std::vector<Case> cases{
        {R"(echo '{"BackendState":"Running","Self":{"DNSName":"box."}}')", State::connected, std::nullopt},
        {R"(echo '{"BackendState":"NeedsLogin"}')", State::available, "Sign in to Tailscale on this Mac."},
        {R"(echo '{"BackendState":"NeedsMachineAuth"}')", State::available, "Sign in to Tailscale on this Mac."},
        {R"(echo '{"BackendState":"Stopped"}')", State::available, "Tailscale is off. Turn it on in the menu bar."},
        {R"(echo '{"BackendState":"Starting"}')", State::available, "Tailscale is starting."},
        {R"(echo '{"BackendState":"running"}')", State::available, notAnswering},
        {R"(echo '{"BackendState":"NoState"}')", State::available, notAnswering},
        {R"(echo '{"Version":"1.2"}')", State::available, notAnswering},
        {"echo 'not json'", State::available, notAnswering},
        {R"(echo '{"BackendState":"Running"}'; exit 1)", State::available, notAnswering},
        // Arguments must be exactly these, or the script answers nothing usable.
        {R"([ "$*" = "status --json --peers=false" ] && echo '{"BackendState":"Running"}')", State::connected,
         std::nullopt},
    };
    for (const auto& c : cases) {
        ToolFolder folder;
        folder.tool("tailscale", c.script + "\n");
        auto row = folder.tailscale();
        EXPECT_EQ(row.id, "tailscale");
        EXPECT_EQ(row.name, "Tailscale");
        EXPECT_EQ(row.kind, DetectedTool::Kind::network);
        EXPECT_EQ(row.state, c.state) << c.script;
        EXPECT_EQ(row.hint, c.hint) << c.script;
    }
}

TEST(MachineTools, TailscaleThatHangsOrFloodsDoesNotAnswer) {
    ToolFolder folder;
    folder.tool("tailscale", "exec sleep 30\n");
    EXPECT_EQ(folder.tailscale().hint, "Tailscale is installed but does not answer.");
    // Output cut at the limit is no answer, whatever it starts with.
    folder.tool("tailscale", "printf '{\"BackendState\":\"Running\",\"x\":\"'; head -c 300000 /dev/zero | tr '\\0' a; echo '\"}'\n");
    EXPECT_EQ(folder.tailscale().hint, "Tailscale is installed but does not answer.");
}

TEST(MachineTools, DetectGivesThreeRowsInOrder) {
    struct Case {
        bool gh, opencode, tailscale;
        std::optional<bool> lookups;
        std::vector<std::pair<State, std::optional<std::string>>> rows;
    };
    const std::vector<Case> cases{
        {false, false, false, std::nullopt,
         {{State::notInstalled, "Install Tailscale so the phone can reach this Mac away from home."},
          {State::notInstalled, "Install gh to see pull requests and CI on the phone."},
          {State::notInstalled, "Not found on this Mac. Install OpenCode to start it from the phone."}}},
        {true, true, true, std::nullopt,
         {{State::connected, std::nullopt}, {State::connected, std::nullopt}, {State::connected, std::nullopt}}},
        {true, false, true, true,
         {{State::connected, std::nullopt},
          {State::connected, std::nullopt},
          {State::notInstalled, "Not found on this Mac. Install OpenCode to start it from the phone."}}},
        {true, true, true, false,
         {{State::connected, std::nullopt},
          {State::off, "Turn on GitHub lookups to see pull requests and CI."},
          {State::connected, std::nullopt}}},
        // The installation hint wins over the switch.
        {false, true, true, false,
         {{State::connected, std::nullopt},
          {State::notInstalled, "Install gh to see pull requests and CI on the phone."},
          {State::connected, std::nullopt}}},
    };
    for (const auto& c : cases) {
        ToolFolder folder;
        if (c.gh) folder.tool("gh", "exit 0\n");
        if (c.opencode) folder.tool("opencode", "exit 0\n");
        if (c.tailscale) folder.tool("tailscale", "echo '{\"BackendState\":\"Running\"}'\n");
        auto machine = folder.tools();
        auto rows = folder.pool.run([&machine, lookups = c.lookups]() { return machine.detect(lookups); });
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].id, "tailscale");
        EXPECT_EQ(rows[1].id, "gh");
        EXPECT_EQ(rows[1].name, "GitHub CLI");
        EXPECT_EQ(rows[1].kind, DetectedTool::Kind::developerTool);
        EXPECT_EQ(rows[2].id, "opencode");
        EXPECT_EQ(rows[2].name, "OpenCode");
        EXPECT_EQ(rows[2].kind, DetectedTool::Kind::agent);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(rows[i].state, c.rows[i].first) << rows[i].id;
            EXPECT_EQ(rows[i].hint, c.rows[i].second) << rows[i].id;
        }
    }
}

TEST(MachineTools, FinderLooksInPathThenTheUsualFoldersForItsToolsOnly) {
    ToolFolder folder;
    fs::create_directories(folder.home / ".local/bin");
    writeScript(folder.home / ".local/bin/opencode", "exit 0\n");
    folder.tool("gh", "exit 0\n");
    folder.tool("git", "exit 0\n");
    std::ofstream(folder.bin / "tailscale") << "not executable";
    auto find = MachineTools::finder({{"PATH", "relative/bin:" + folder.bin.string()}, {"HOME", folder.home.string()}});
    EXPECT_EQ(find("gh"), folder.bin / "gh");
    EXPECT_EQ(find("opencode"), folder.home / ".local/bin/opencode");
    EXPECT_EQ(find("git"), std::nullopt) << "only the three tools are looked for";
    auto tailscale = find("tailscale");
    EXPECT_NE(tailscale, folder.bin / "tailscale") << "a file that may not be run is no tool";
}

}  // namespace
}  // namespace nuvik::host
