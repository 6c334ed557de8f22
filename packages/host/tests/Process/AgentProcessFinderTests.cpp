#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Process/AgentProcessFinder.hpp"

namespace nuvik::host {
namespace {

namespace Finder = AgentProcessFinder;

ProcessTable makeTable(const std::vector<ProcessTable::Entry>& entries) {
    std::string listing;
    for (const auto& e : entries) listing += std::to_string(e.pid) + " " + std::to_string(e.ppid) + " " + e.command + "\n";
    return ProcessTable(listing, 4096, true);
}

// A scripted foreground test that records what it was asked.
struct ScriptedForeground {
    std::map<std::int32_t, std::optional<bool>> answers;
    std::vector<std::pair<std::int32_t, std::int32_t>> asked;

    Finder::ForegroundTest test() {
        return [this](std::int32_t pid, std::int32_t shell) -> std::optional<bool> {
            asked.emplace_back(pid, shell);
            const auto it = answers.find(pid);
            return it == answers.end() ? std::nullopt : it->second;
        };
    }
};

TEST(AgentProcessFinder, ExecutableNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/local/bin/claude --resume x", "claude"},
        {"   codex", "codex"},
        {"", ""},
        {"    ", ""},
        {"/", "/"},
        {"//", "/"},
        {"-zsh", "-zsh"},
        {"/opt/tools/", "tools"},
        {"/Applications/My App/bin/x", "My"},
        {"claude\t-c", "claude\t-c"},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(Finder::executable(line), expected) << "'" << line << "'";
}

TEST(AgentProcessFinder, AgentOfCommandLine) {
    using K = AgentKind;
    const std::pair<std::string, std::optional<AgentKind>> cases[] = {
        {"claude", K::claude},
        {"/Users/a/.local/bin/claude -c", K::claude},
        {"codex resume", K::codex},
        {"/usr/bin/opencode", K::opencode},
        {"Claude", std::nullopt},
        {"claude-code", std::nullopt},
        {"/x/versions/2.1.14 --resume", K::claude},
        {"2.1", std::nullopt},
        {"2.1.14.5", std::nullopt},
        {"v2.1.14", std::nullopt},
        {"2..14", std::nullopt},
        {".2.1", std::nullopt},
        // Digits of other scripts are decimal digits too.
        {"\u0662.\u0661.\u0664", K::claude},
        {"\uFF12.1.14", K::claude},
        // Superscript two is a digit but not a decimal one.
        {"\u00B2.1.14", std::nullopt},
        {"node /usr/lib/node_modules/@anthropic-ai/claude-code/cli.js", K::claude},
        {"bun /x/codex", K::codex},
        {"node /x/@openai/codex/bin/codex.js", K::codex},
        {"node /x/opencode", K::opencode},
        {"node  /x/claude extra args", K::claude},
        {"node server.js", std::nullopt},
        {"node", std::nullopt},
        {"deno /x/claude", std::nullopt},
        {"node --inspect /x/claude", std::nullopt},
        // The containment tests look at the script only.
        {"node server.js @anthropic-ai/claude-code", std::nullopt},
        {"agy", K::gemini},
        {"/usr/bin/agy --model m", K::gemini},
        {"agy -p hello", std::nullopt},
        {"agy update", std::nullopt},
        {"vim", std::nullopt},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(Finder::agent(line), expected) << line;
}

TEST(AgentProcessFinder, ShellsAreTheThirteenNames) {
    for (const char* name : {"login", "zsh", "-zsh", "bash", "-bash", "sh", "-sh", "fish", "-fish", "nu", "-nu", "dash",
                             "-dash"})
        EXPECT_TRUE(Finder::isShell(name)) << name;
    for (const char* name : {"ksh", "tcsh", "-login", "Bash", "zsh5", ""}) EXPECT_FALSE(Finder::isShell(name)) << name;
}

using Match = AgentProcessMatch;

TEST(AgentProcessFinder, FindCases) {
    using K = AgentKind;
    const auto none = std::nullopt;
    struct Case {
        const char* name;
        std::vector<ProcessTable::Entry> table;
        std::map<std::int32_t, std::optional<bool>> foreground;
        Match expected;
    };
    const Case cases[] = {
        {"root missing", {{5, 1, "zsh"}}, {}, {10, none, none}},
        {"empty table", {}, {}, {10, none, none}},
        {"root is an agent", {{10, 1, "claude"}}, {}, {10, 10, K::claude}},
        {"root is another program", {{10, 1, "vim x"}}, {}, {10, 10, none}},
        {"shell without children", {{10, 1, "-zsh"}}, {}, {10, none, none}},
        {"shell running vim", {{10, 1, "-zsh"}, {11, 10, "vim notes"}}, {}, {10, 11, none}},
        {"first agent among children",
         {{10, 1, "zsh"}, {90, 10, "node server.js"}, {100, 10, "claude"}},
         {},
         {10, 100, K::claude}},
        {"first child when none is an agent",
         {{10, 1, "zsh"}, {95, 10, "make"}, {90, 10, "tail -f log"}},
         {},
         {10, 90, none}},
        {"foreground codex among two",
         {{10, 1, "zsh"}, {20, 10, "codex"}, {30, 10, "codex"}},
         {{20, false}, {30, true}},
         {10, 30, K::codex}},
        {"pipeline of two foreground agents",
         {{10, 1, "zsh"}, {20, 10, "codex"}, {30, 10, "claude"}},
         {{20, true}, {30, true}},
         {10, none, none}},
        {"all answers unknown", {{10, 1, "zsh"}, {20, 10, "codex"}}, {}, {10, 20, K::codex}},
        {"all unknown with two agents",
         {{10, 1, "zsh"}, {20, 10, "codex"}, {30, 10, "claude"}},
         {},
         {10, none, none}},
        {"codex answered false, none true", {{10, 1, "zsh"}, {20, 10, "codex"}}, {{20, false}}, {10, none, none}},
        {"foreground non-agent beside a background gemini",
         {{10, 1, "bash"}, {20, 10, "agy"}, {30, 10, "less file"}},
         {{20, false}, {30, true}},
         {10, 30, none}},
        {"zsh, bash, claude",
         {{10, 1, "-zsh"}, {20, 10, "bash"}, {30, 20, "claude --resume"}},
         {},
         {20, 30, K::claude}},
        {"job missing from the table descends no further",
         {{10, 1, "sh"}, {20, 10, "bash"}},
         {},
         {20, none, none}},
    };
    for (const auto& c : cases) {
        ScriptedForeground foreground{c.foreground, {}};
        const auto match = Finder::find(10, makeTable(c.table), foreground.test());
        EXPECT_EQ(match, c.expected) << c.name;
    }
}

TEST(AgentProcessFinder, AgentPidOnlyForAgents) {
    EXPECT_EQ((Match{10, 10, AgentKind::claude}).agentPid(), 10);
    EXPECT_EQ((Match{10, 11, std::nullopt}).agentPid(), std::nullopt);
    EXPECT_EQ((Match{10, std::nullopt, std::nullopt}).agentPid(), std::nullopt);
}

TEST(AgentProcessFinder, ForegroundIsAskedOnlyWhenCodexOrGeminiChildExists) {
    ScriptedForeground foreground;
    const auto plain = makeTable({{10, 1, "zsh"}, {20, 10, "claude"}, {30, 10, "node x"}});
    EXPECT_EQ(Finder::find(10, plain, foreground.test()), (Match{10, 20, AgentKind::claude}));
    EXPECT_TRUE(foreground.asked.empty());

    const auto withCodex = makeTable({{10, 1, "zsh"}, {30, 10, "vim"}, {20, 10, "codex"}});
    Finder::find(10, withCodex, foreground.test());
    // Every child once, in ascending order, with the shell as expected parent.
    EXPECT_EQ(foreground.asked, (std::vector<std::pair<std::int32_t, std::int32_t>>{{20, 10}, {30, 10}}));
}

TEST(AgentProcessFinder, DescendsAtMostEightShells) {
    std::vector<ProcessTable::Entry> chain{{1, 0, "bash"}};
    for (std::int32_t pid = 2; pid <= 9; ++pid) chain.push_back({pid, pid - 1, "bash"});
    chain.push_back({10, 9, "claude"});
    // Nine nested shells: the ninth is the job, and no agent.
    EXPECT_EQ(Finder::find(1, makeTable(chain), {}), (Match{8, 9, std::nullopt}));
    // Eight nested shells: the agent under the eighth is found.
    EXPECT_EQ(Finder::find(2, makeTable(chain), {}), (Match{9, 10, AgentKind::claude}));
}

}  // namespace
}  // namespace nuvik::host
