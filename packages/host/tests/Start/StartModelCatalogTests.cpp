#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "Start/StartModelCatalog.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host::testing {
namespace {

namespace fs = std::filesystem;

const std::string claudeHelp =
    "Usage: claude [options]\n  --model <model>  Model\n  --effort <level>  Effort (low, medium, high, xhigh, max)\n";
const std::string codexHelp = "Usage: codex\n  -m, --model <MODEL>\n  -c, --config <key=value>\n";
const std::string opencodeHelp = "opencode <subcommand> [flags] [<directory>]\n\n      --prompt string   first prompt\n";

struct Catalog : ::testing::Test {
    IoPool pool;
    TemporaryDirectory dir;
    fs::path root = fs::canonical(dir.path());
    std::map<StartAgent, std::string> located;

    // An agent whose --help prints `help`.
    std::string agent(const std::string& name, const std::string& help, int status = 0) {
        const auto path = root / name;
        std::ofstream(root / (name + ".help")) << help;
        writeScript(path, "cat '" + (root / (name + ".help")).string() + "'\nexit " + std::to_string(status) + "\n");
        return path.string();
    }
    StartModelCatalog catalog(Environment environment = {}) {
        auto where = located;
        return StartModelCatalog(
            [where](StartAgent a) -> std::optional<std::string> {
                auto found = where.find(a);
                if (found == where.end()) return std::nullopt;
                return found->second;
            },
            nullptr, std::move(environment));
    }
    void detect(StartModelCatalog& c) {
        pool.run([&]() { return c.detect(); });
    }
};

TEST(StartModelCatalogTest, RecognisesOnlyTheFlagsItNeeds) {
    struct Case {
        std::string name;
        std::string help;
        StartAgent agent;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"claude", claudeHelp, StartAgent::claude, true},
        {"claude without the effort list", "--model <model>\n--effort <level>\n", StartAgent::claude, false},
        {"claude help given to codex", claudeHelp, StartAgent::codex, false},
        {"codex", codexHelp, StartAgent::codex, true},
        {"codex without --config", "--model <MODEL>\n", StartAgent::codex, false},
        {"opencode", opencodeHelp, StartAgent::opencode, true},
        {"opencode prompt of another type", "opencode <subcommand> [flags] [<directory>]\n--prompt bool\n",
         StartAgent::opencode, false},
        {"opencode prompt words split over lines", "opencode <subcommand> [flags] [<directory>]\n--prompt\nstring\n",
         StartAgent::opencode, false},
    };
    for (const auto& c : cases) EXPECT_EQ(StartModelCatalog::recognizes(c.help, c.agent), c.accepted) << c.name;
}

TEST_F(Catalog, DetectKeepsRecognisedAgentsAndConfiguredStartsNeedThem) {
    located[StartAgent::claude] = agent("claude", "Usage: claude --model <model>\n");  // no effort flag
    located[StartAgent::codex] = agent("codex", codexHelp);
    located[StartAgent::opencode] = agent("opencode", opencodeHelp, 1);  // help fails
    auto c = catalog();
    detect(c);
    EXPECT_FALSE(c.installations().contains(StartAgent::claude));
    EXPECT_TRUE(c.installations().contains(StartAgent::codex));
    EXPECT_FALSE(c.installations().contains(StartAgent::opencode));

    EXPECT_TRUE(c.options(StartAgent::claude, false).empty());
    EXPECT_EQ(c.launchExecutable(StartAgent::claude, true).error(),
              WireError(WireErrorCode::notSupported, "The agent installation has changed."));
    EXPECT_EQ(c.launchExecutable(StartAgent::claude, false).value(), located[StartAgent::claude]);
    EXPECT_EQ(c.launchExecutable(StartAgent::codex, true).value(), located[StartAgent::codex]);
    EXPECT_EQ(c.launchExecutable(StartAgent::opencode, false).error(),
              WireError(WireErrorCode::notSupported,
                        "OpenCode start is unavailable. Restart the host after installing a supported version."));
    located.erase(StartAgent::claude);
    EXPECT_EQ(catalog().launchExecutable(StartAgent::claude, false).error(),
              WireError(WireErrorCode::notSupported, "claude is not installed on this host."));
}

TEST_F(Catalog, ALinkedExecutableIsCheckedAsItsTargetAndAChangeUnverifiesIt) {
    const auto real = agent("claude-2.0", claudeHelp);
    fs::create_symlink(real, root / "claude");
    located[StartAgent::claude] = (root / "claude").string();
    auto c = catalog();
    detect(c);
    ASSERT_EQ(c.options(StartAgent::claude, false).size(), 3u);
    EXPECT_EQ(c.options(StartAgent::claude, false)[0],
              (StartModelOption{"opus", {"low", "medium", "high", "xhigh", "max"}}));
    EXPECT_EQ(c.options(StartAgent::claude, false)[1], (StartModelOption{"sonnet", {"low", "medium", "high"}}));
    EXPECT_EQ(c.options(StartAgent::claude, false)[2], (StartModelOption{"haiku", {}}));
    EXPECT_EQ(c.launchExecutable(StartAgent::claude, true).value(), real);

    // Touched after detection: no longer the checked file.
    const auto later = fs::last_write_time(real) + std::chrono::seconds(5);
    fs::last_write_time(real, later);
    EXPECT_TRUE(c.options(StartAgent::claude, false).empty());
    EXPECT_FALSE(c.launchExecutable(StartAgent::claude, true).has_value());
    // Fixtures need no installation.
    EXPECT_EQ(c.options(StartAgent::claude, true).size(), 3u);
    ASSERT_EQ(c.options(StartAgent::codex, true).size(), 3u);
    EXPECT_EQ(c.options(StartAgent::codex, true)[1], (StartModelOption{"gpt-6-sol", {"low", "medium", "high"}}));
    EXPECT_TRUE(c.options(StartAgent::opencode, true).empty());
}

TEST(StartModelCatalogTest, CodexCacheGivesKnownModelsAndEffortsInTheirOrder) {
    const std::string cache = R"({"models":[
        {"slug":"gpt-6-sol","visibility":"hide","supported_reasoning_levels":[{"effort":"low"}]},
        {"slug":"gpt-6-sol","visibility":"list","supported_reasoning_levels":[
            {"effort":"high","description":"deep"},{"effort":"turbo"},{"effort":"low"}]},
        {"slug":"gpt-6-astra","visibility":"list","supported_reasoning_levels":[]},
        {"slug":"gpt-6-luna","visibility":"list","supported_reasoning_levels":[{"effort":"low","weight":3}]},
        {"slug":"gpt-9","visibility":"list","supported_reasoning_levels":[{"effort":"low"}]}]})";
    const auto options = StartModelCatalog::codexOptions(cache);
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0], (StartModelOption{"gpt-6-astra", {}}));
    EXPECT_EQ(options[1], (StartModelOption{"gpt-6-sol", {"low", "high"}}));
    for (const std::string broken : {"", "[]", "{\"models\":{}}", "{\"models\":[1]}", "{\"models\":[{}], x"})
        EXPECT_TRUE(StartModelCatalog::codexOptions(broken).empty()) << broken;
}

TEST_F(Catalog, CodexCacheIsReadUpToItsLimit) {
    located[StartAgent::codex] = agent("codex", codexHelp);
    const auto home = root / "codex-home";
    fs::create_directory(home);
    auto c = catalog({{"CODEX_HOME", home.string()}, {"HOME", root.string()}});
    detect(c);
    std::string body = R"({"models":[{"slug":"gpt-6-luna","visibility":"list","supported_reasoning_levels":[{"effort":"medium"}]}]})";
    const auto withSize = [&](std::size_t size) {
        std::string bytes = body + std::string(size - body.size(), ' ');
        std::ofstream(home / "models_cache.json", std::ios::trunc) << bytes;
    };
    withSize(2'097'152);
    EXPECT_EQ(c.options(StartAgent::codex, false), (std::vector<StartModelOption>{{"gpt-6-luna", {"medium"}}}));
    withSize(2'097'153);
    EXPECT_TRUE(c.options(StartAgent::codex, false).empty());
}

TEST_F(Catalog, FindsOpenCodeOnPathButClaudeOnlyInToolFolders) {
    const auto onPath = root / "path-bin";
    const auto local = root / ".local" / "bin";
    fs::create_directories(onPath);
    fs::create_directories(local);
    writeScript(onPath / "opencode", "");
    writeScript(onPath / "claude", "");
    const Environment environment{{"PATH", "relative:" + onPath.string() + "::"}, {"HOME", root.string()}};
    EXPECT_EQ(StartModelCatalog::findExecutable(StartAgent::opencode, environment), (onPath / "opencode").string());
    const auto claude = StartModelCatalog::findExecutable(StartAgent::claude, environment);
    EXPECT_NE(claude, (onPath / "claude").string());
    writeScript(local / "claude", "");
    // A claude in the system's own tool folders would come first.
    if (!claude) {
        EXPECT_EQ(StartModelCatalog::findExecutable(StartAgent::claude, environment), (local / "claude").string());
    }
}

}  // namespace
}  // namespace nuvik::host::testing
