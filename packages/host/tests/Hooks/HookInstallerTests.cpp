#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Hooks/ClaudeHookInstaller.hpp"
#include "Hooks/CodexHookInstaller.hpp"
#include "Hooks/HookCommandLine.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host {
namespace {
using testing::readFile;

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using Clock = HookFileEditor::Clock;

const std::vector<std::string> claudeEvents{"PermissionRequest", "Notification",     "Stop",          "StopFailure",
                                            "PreToolUse",        "PostToolUse",      "PermissionDenied",
                                            "SessionStart",      "SessionEnd",       "MessageDisplay",
                                            "UserPromptSubmit"};
const std::vector<std::string> codexEvents{"SessionStart", "UserPromptSubmit", "PreToolUse",
                                           "PermissionRequest", "PostToolUse", "Stop"};

void writeFile(const fs::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

std::set<std::string> namesIn(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
}

OrderedJSON parsedFile(const fs::path& path) {
    auto tree = OrderedJSON::parse(readFile(path));
    EXPECT_TRUE(tree.has_value()) << path;
    return tree ? *tree : OrderedJSON();
}

std::vector<std::string> keysOf(const OrderedJSON& value) {
    std::vector<std::string> keys;
    if (const auto* members = value.objectMembers())
        for (const auto& m : *members) keys.push_back(m.key);
    return keys;
}

// The command strings of an event's handlers, in order.
std::vector<std::string> commandsOf(const OrderedJSON& tree, std::string_view event) {
    std::vector<std::string> commands;
    const auto* hooks = tree["hooks"];
    const auto* value = hooks ? (*hooks)[event] : nullptr;
    if (!value) return commands;
    for (const auto* handler : HookFileEditor::handlers(*value)) {
        const auto* command = (*handler)["command"];
        const auto* url = (*handler)["url"];
        const auto* text = command ? command : url;
        commands.push_back(text ? text->stringValue().value_or("?") : "?");
    }
    return commands;
}

struct Home {
    TemporaryDirectory directory;
    fs::path root = fs::path(directory.path()) / "home dir";
    fs::path claudeFile = root / ".claude" / "settings.json";
    fs::path codexFile = root / ".codex" / "hooks.json";
    fs::path executable = "/opt/nuvik/bin/nuvik-host";
    fs::path socket = "/tmp/nuvik-hooks-1000/0123456789abcdef0123456789abcdef";

    Home() {
        fs::create_directories(claudeFile.parent_path());
        fs::create_directories(codexFile.parent_path());
    }
    ClaudeHookInstaller claude() const { return {claudeFile, executable, socket, 130, 5}; }
    CodexHookInstaller codex() const { return {codexFile, executable, socket, 130, 5}; }
    std::string command(std::string_view agent, std::string_view event) const {
        return "'" + executable.string() + "' hook " + std::string(agent) + " " + std::string(event) + " --socket '" +
               socket.string() + "'";
    }
};

const auto now = Clock::now();

TEST(HookInstaller, FreshInstallCreatesTheFileWithOneGroupPerEvent) {
    Home home;
    auto outcome = home.claude().install(now);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(*outcome, HookInstallOutcome::writtenWith(std::nullopt));
    EXPECT_EQ(modeOf(home.claudeFile), 0644u);
    EXPECT_EQ(namesIn(home.claudeFile.parent_path()), std::set<std::string>{"settings.json"});

    const auto content = readFile(home.claudeFile);
    EXPECT_TRUE(content.starts_with("{\n  \"hooks\": {\n    \"PermissionRequest\": [\n      {\n        \"hooks\": [\n"
                                    "          {\n            \"type\": \"command\",\n            \"command\": \"'" +
                                    home.executable.string() + "' hook claude PermissionRequest --socket '" +
                                    home.socket.string() + "'\",\n            \"timeout\": 130\n          }\n"))
        << content;
    EXPECT_TRUE(content.ends_with("}\n}\n"));
    auto tree = parsedFile(home.claudeFile);
    EXPECT_EQ(keysOf(tree), std::vector<std::string>{"hooks"});
    EXPECT_EQ(keysOf(*tree["hooks"]), claudeEvents);
    for (const auto& event : claudeEvents) {
        const auto* groups = (*tree["hooks"])[event]->arrayElements();
        ASSERT_EQ(groups->size(), 1u) << event;
        EXPECT_EQ(keysOf(groups->front()), std::vector<std::string>{"hooks"});
        auto handlers = HookFileEditor::handlers(*(*tree["hooks"])[event]);
        ASSERT_EQ(handlers.size(), 1u);
        EXPECT_EQ(keysOf(*handlers[0]), (std::vector<std::string>{"type", "command", "timeout"}));
        const std::string timeout = event == "PermissionRequest" ? "130" : event == "MessageDisplay" ? "2" : "5";
        EXPECT_EQ(*(*handlers[0])["timeout"], OrderedJSON::number(timeout)) << event;
        EXPECT_EQ(commandsOf(tree, event), std::vector<std::string>{home.command("claude", event)});
    }
    EXPECT_EQ(home.claude().installedEvents(), claudeEvents);

    auto codex = home.codex().install(now);
    ASSERT_TRUE(codex.has_value());
    auto codexTree = parsedFile(home.codexFile);
    EXPECT_EQ(keysOf(*codexTree["hooks"]), codexEvents);
    for (const auto& event : codexEvents) {
        auto handlers = HookFileEditor::handlers(*(*codexTree["hooks"])[event]);
        ASSERT_EQ(handlers.size(), 1u);
        EXPECT_EQ(*(*handlers[0])["timeout"], OrderedJSON::number(event == "PermissionRequest" ? "130" : "5"));
        EXPECT_EQ(commandsOf(codexTree, event), std::vector<std::string>{home.command("codex", event)});
    }
}

TEST(HookInstaller, SecondInstallIsUnchangedAndWritesNothing) {
    Home home;
    writeFile(home.claudeFile, R"({"model": "x"})");
    ASSERT_TRUE(home.claude().install(now).has_value());
    const auto names = namesIn(home.claudeFile.parent_path());
    const auto content = readFile(home.claudeFile);
    EXPECT_EQ(names.size(), 2u);  // the file and one backup

    auto again = home.claude().install(now + std::chrono::seconds(5));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, HookInstallOutcome::unchanged());
    EXPECT_EQ(namesIn(home.claudeFile.parent_path()), names);
    EXPECT_EQ(readFile(home.claudeFile), content);
    auto plan = home.claude().editor().plan(true);
    ASSERT_TRUE(plan.has_value());
    EXPECT_FALSE(plan->writes);
    EXPECT_TRUE(plan->eventsAdded.empty());
}

TEST(HookInstaller, KeepsTheUsersHooksAndSettingsAndUndoesCleanly) {
    Home home;
    const std::string original = R"({
  "zeta": 1.50, "env": {"API_KEY": "s\u0065cret", "LIST": [1e3, {}]},
  "hooks": {
    "Stop": [{"matcher": "*", "hooks": [{"type": "command", "command": "say done", "timeout": 10.0}]}],
    "CustomEvent": [{"hooks": [{"type": "command", "command": "echo hi"}]}],
    "Notification": {"odd": true}
  },
  "theme": "dark"
})";
    writeFile(home.claudeFile, original);
    ::chmod(home.claudeFile.c_str(), 0640);

    auto installed = home.claude().install(now);
    ASSERT_TRUE(installed.has_value()) << installed.error().message();
    const fs::path backup = home.claudeFile.string() + ".nuvik-backup-" + HookFileEditor::backupStamp(now);
    EXPECT_EQ(*installed, HookInstallOutcome::writtenWith(backup));
    EXPECT_EQ(readFile(backup), original);
    EXPECT_EQ(modeOf(backup), 0600u);
    EXPECT_EQ(modeOf(home.claudeFile), 0640u);

    auto tree = parsedFile(home.claudeFile);
    EXPECT_EQ(keysOf(tree), (std::vector<std::string>{"zeta", "env", "hooks", "theme"}));
    EXPECT_EQ(*tree["zeta"], OrderedJSON::number("1.50"));
    EXPECT_EQ((*tree["env"]).serialized(2), "{\n    \"API_KEY\": \"s\\u0065cret\",\n    \"LIST\": [\n      1e3,\n"
                                            "      {}\n    ]\n  }");
    // Existing members keep their places; new events follow them.
    std::vector<std::string> expectedKeys{"Stop", "CustomEvent", "Notification", "PermissionRequest"};
    for (const auto& e : claudeEvents)
        if (e != "Stop" && e != "Notification" && e != "PermissionRequest") expectedKeys.push_back(e);
    EXPECT_EQ(keysOf(*tree["hooks"]), expectedKeys);
    EXPECT_EQ(commandsOf(tree, "Stop"), (std::vector<std::string>{"say done", home.command("claude", "Stop")}));
    EXPECT_EQ(keysOf((*(*tree["hooks"])["Stop"]->arrayElements())[0]), (std::vector<std::string>{"matcher", "hooks"}));
    EXPECT_EQ(commandsOf(tree, "CustomEvent"), std::vector<std::string>{"echo hi"});
    // A member that is not an array becomes our array.
    EXPECT_EQ(commandsOf(tree, "Notification"), std::vector<std::string>{home.command("claude", "Notification")});

    auto events = home.claude().installedEvents();
    ASSERT_TRUE(events.has_value());
    EXPECT_EQ(events->size(), claudeEvents.size());

    auto removed = home.claude().uninstall(now);
    ASSERT_TRUE(removed.has_value());
    EXPECT_TRUE(removed->written);
    auto expected = parsedFile(backup);
    // Only the event that was replaced by our array differs from the original.
    auto afterwards = parsedFile(home.claudeFile);
    EXPECT_EQ(keysOf(*afterwards["hooks"]), (std::vector<std::string>{"Stop", "CustomEvent"}));
    expected.set("hooks", [&] {
        auto hooks = *expected["hooks"];
        hooks.remove("Notification");
        return hooks;
    }());
    EXPECT_EQ(readFile(home.claudeFile), expected.serialized() + "\n");
    EXPECT_EQ(home.claude().installedEvents(), std::vector<std::string>{});
    EXPECT_EQ(*home.claude().uninstall(now), HookInstallOutcome::unchanged());
}

TEST(HookInstaller, UninstallAfterInstallGivesBackTheOriginalLayout) {
    Home home;
    const std::string original =
        R"({"b": 2, "hooks": {"Stop": [{"hooks": [{"type": "command", "command": "mine"}]}]}, "a": [1.0]})";
    writeFile(home.claudeFile, original);
    ASSERT_TRUE(home.claude().install(now).has_value());
    ASSERT_TRUE(home.claude().uninstall(now + std::chrono::seconds(1)).has_value());
    EXPECT_EQ(readFile(home.claudeFile), OrderedJSON::parse(original)->serialized() + "\n");

    // A file that only ever held our hooks loses its "hooks" member.
    writeFile(home.codexFile, R"({"version": 1})");
    ASSERT_TRUE(home.codex().install(now).has_value());
    ASSERT_TRUE(home.codex().uninstall(now).has_value());
    EXPECT_EQ(readFile(home.codexFile), "{\n  \"version\": 1\n}\n");
}

TEST(HookInstaller, RecognisesOurHandlersAndLeavesOthersAlone) {
    Home home;
    const auto otherCopy = "'/usr/local/other place/nuvik-host' hook claude Stop --socket '/tmp/old'";
    const std::string file = std::string(R"({"hooks": {
      "Stop": [{"hooks": [
          {"type": "command", "command": "user-before"},
          {"type": "command", "command": ")") + otherCopy + R"("},
          {"type": "command", "command": "user-after"}]}],
      "PreToolUse": [{"hooks": [{"type": "http", "url": "http://127.0.0.1:47800/hooks/claude/event"}]}],
      "PostToolUse": [{"hooks": [{"type": "http", "url": "http://localhost:47800/hooks/claude/event"},
                                 {"type": "http", "url": "http://127.0.0.1:47800/hooks/claude/other"},
                                 {"type": "command",
                                  "command": "/opt/nuvik/bin/nuvik-host hook claude Stop --socket '/x'"},
                                 {"type": "command", "command": ["not", "text"]}]}],
      "Legacy": [{"hooks": [{"type": "command", "command": "'/a/nuvik-host' hook claude Stop --socket '/s'"}]}, 7]
    }})";
    writeFile(home.claudeFile, file);
    auto before = home.claude().installedEvents();
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(*before, (std::vector<std::string>{"Stop", "PreToolUse", "Legacy"}));

    auto plan = home.claude().editor().plan(true);
    ASSERT_TRUE(plan.has_value());
    EXPECT_TRUE(plan->writes);
    EXPECT_EQ(plan->eventsAdded, claudeEvents);
    EXPECT_EQ(plan->eventsRemoved, std::vector<std::string>{"Legacy"});
    auto removal = home.claude().editor().plan(false);
    EXPECT_EQ(removal->eventsRemoved, (std::vector<std::string>{"Stop", "PreToolUse", "Legacy"}));
    EXPECT_TRUE(removal->writes);

    ASSERT_TRUE(home.claude().install(now).has_value());
    auto tree = parsedFile(home.claudeFile);
    // The group keeps the user's handlers, in their order; ours comes in a group of its own.
    EXPECT_EQ(commandsOf(tree, "Stop"),
              (std::vector<std::string>{"user-before", "user-after", home.command("claude", "Stop")}));
    EXPECT_EQ(commandsOf(tree, "PreToolUse"), std::vector<std::string>{home.command("claude", "PreToolUse")});
    EXPECT_EQ(commandsOf(tree, "PostToolUse"),
              (std::vector<std::string>{"http://localhost:47800/hooks/claude/event",
                                        "http://127.0.0.1:47800/hooks/claude/other",
                                        "/opt/nuvik/bin/nuvik-host hook claude Stop --socket '/x'", "?",
                                        home.command("claude", "PostToolUse")}));
    // The group that held only ours is gone; the stray element stays.
    EXPECT_EQ((*tree["hooks"])["Legacy"]->serialized(), "[\n  7\n]");
}

TEST(HookInstaller, ChangedSocketOrTimeoutReplacesTheOldHandler) {
    Home home;
    ASSERT_TRUE(home.claude().install(now).has_value());

    auto moved = home.claude();
    moved.socketPath = "/tmp/nuvik-hooks-1000/ffffffffffffffffffffffffffffffff";
    auto plan = moved.editor().plan(true);
    ASSERT_TRUE(plan.has_value());
    EXPECT_TRUE(plan->writes);
    EXPECT_EQ(plan->eventsAdded, claudeEvents);
    EXPECT_TRUE(plan->eventsRemoved.empty());
    EXPECT_EQ(plan->fingerprint, HookFileEditor::fingerprint(home.claudeFile));
    ASSERT_TRUE(moved.install(now).has_value());
    auto tree = parsedFile(home.claudeFile);
    EXPECT_EQ(commandsOf(tree, "Stop").size(), 1u);
    EXPECT_TRUE(commandsOf(tree, "Stop")[0].ends_with("ffffffffffffffffffffffffffffffff'"));

    auto slower = moved;
    slower.eventTimeout = 9;
    auto slowerPlan = slower.editor().plan(true);
    EXPECT_EQ(slowerPlan->eventsAdded.size(), claudeEvents.size() - 2);  // all but permission and message display
    ASSERT_TRUE(slower.install(now).has_value());
    EXPECT_EQ(*slower.install(now), HookInstallOutcome::unchanged());
}

TEST(HookInstaller, RefusesFilesItCannotEditWithoutTouchingThem) {
    struct Case {
        std::string name;
        std::string content;
        HookInstallError::Kind kind;
    };
    const Case cases[] = {
        {"too large", "{\"a\": \"" + std::string(4'194'305 - 9, 'x') + "\"}", HookInstallError::Kind::tooLarge},
        {"array", "[1, 2]", HookInstallError::Kind::notAnObject},
        {"syntax", "{\"hooks\": {,}}", HookInstallError::Kind::unreadable},
        {"empty", "", HookInstallError::Kind::unreadable},
        {"hooks not an object", R"({"hooks": [1]})", HookInstallError::Kind::notAnObject},
    };
    for (const auto& c : cases) {
        Home home;
        writeFile(home.claudeFile, c.content);
        if (c.name == "too large") {
            ASSERT_EQ(fs::file_size(home.claudeFile), 4'194'305u);
        }
        auto outcome = home.claude().install(now);
        ASSERT_FALSE(outcome.has_value()) << c.name;
        EXPECT_EQ(outcome.error().kind, c.kind) << c.name;
        EXPECT_EQ(outcome.error().name, "settings.json") << c.name;
        EXPECT_EQ(readFile(home.claudeFile), c.content) << c.name;
        EXPECT_EQ(namesIn(home.claudeFile.parent_path()), std::set<std::string>{"settings.json"}) << c.name;
        if (c.kind != HookInstallError::Kind::notAnObject || c.name == "array") {
            EXPECT_FALSE(home.claude().installedEvents().has_value()) << c.name;
            EXPECT_FALSE(home.claude().uninstall(now).has_value()) << c.name;
        }
    }
    {
        Home home;
        writeFile(home.claudeFile, R"({"hooks": "none"})");
        auto plan = home.claude().editor().plan(true);
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(plan.error().message(), "settings.json: its \"hooks\" member is not a JSON object");
    }
    // Something other than a regular file is refused at once, never read.
    for (const auto kind : {"fifo", "directory"}) {
        Home home;
        if (std::string(kind) == "fifo") ASSERT_EQ(::mkfifo(home.claudeFile.c_str(), 0600), 0);
        else fs::create_directory(home.claudeFile);
        auto outcome = home.claude().install(now);
        ASSERT_FALSE(outcome.has_value()) << kind;
        EXPECT_EQ(outcome.error(), HookInstallError::unreadable("settings.json", "settings.json: not a regular file"));
        EXPECT_EQ(HookFileEditor::fingerprint(home.claudeFile), "absent");
    }
    Home home;
    writeFile(home.claudeFile, "{\"hooks\": {,}}");
    EXPECT_EQ(home.claude().install(now).error().message(), "settings.json: not valid JSON (at byte 11)");
    // Exactly the limit is read.
    writeFile(home.claudeFile, "{\"a\": \"" + std::string(4'194'304 - 9, 'x') + "\"}");
    EXPECT_TRUE(home.claude().installedEvents().has_value());
}

TEST(HookInstaller, FollowsASymbolicLinkToTheRealFile) {
    Home home;
    const auto realDirectory = home.root / "dotfiles";
    fs::create_directories(realDirectory);
    writeFile(realDirectory / "claude.json", R"({"keep": true})");
    fs::create_symlink("../dotfiles/claude.json", home.claudeFile);

    auto outcome = home.claude().install(now);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    const auto backup = fs::canonical(realDirectory).string() + "/claude.json.nuvik-backup-" +
                        HookFileEditor::backupStamp(now);
    EXPECT_EQ(outcome->backupPath, fs::path(backup));
    EXPECT_EQ(readFile(backup), R"({"keep": true})");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(home.claudeFile)));
    EXPECT_EQ(keysOf(parsedFile(realDirectory / "claude.json")), (std::vector<std::string>{"keep", "hooks"}));

    // A link to a file that does not exist yet: the file is created where it points.
    fs::create_symlink("../dotfiles/codex.json", home.codexFile);
    ASSERT_TRUE(home.codex().install(now).has_value());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(home.codexFile)));
    EXPECT_EQ(keysOf(*parsedFile(realDirectory / "codex.json")["hooks"]), codexEvents);
}

TEST(HookInstaller, BackupsAreNeverOverwrittenAndFailedRenamesLeaveNoTrace) {
    Home home;
    writeFile(home.claudeFile, R"({"first": 1})");
    const auto editor = home.claude().editor();
    auto first = editor.write(OrderedJSON::fields({{"second", OrderedJSON::number("2")}}), true, now);
    ASSERT_TRUE(first.has_value());
    auto second = editor.write(OrderedJSON::fields({{"third", OrderedJSON::number("3")}}), true, now);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(first->backupPath, second->backupPath);
    EXPECT_EQ(readFile(*first->backupPath), R"({"first": 1})");
    EXPECT_EQ(readFile(home.claudeFile), "{\n  \"third\": 3\n}\n");

    // A backup path taken by a link is left alone and not written through.
    const auto later = now + std::chrono::hours(1);
    const fs::path linked = home.claudeFile.string() + ".nuvik-backup-" + HookFileEditor::backupStamp(later);
    fs::create_symlink(home.root / "elsewhere", linked);
    ASSERT_TRUE(editor.write(OrderedJSON::object(), true, later).has_value());
    EXPECT_FALSE(fs::exists(home.root / "elsewhere"));

    // Renaming over a directory fails: the temporary file is removed.
    const auto blocked = home.root / "blocked";
    fs::create_directories(blocked / "inside");
    HookFileEditor onDirectory(blocked, {}, [](const OrderedJSON&) { return false; });
    auto failed = onDirectory.write(OrderedJSON::object(), false, now);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, HookInstallError::Kind::unreadable);
    EXPECT_EQ(failed.error().name, "blocked");
    EXPECT_EQ(namesIn(home.root), (std::set<std::string>{".claude", ".codex", "blocked"}));

    // A missing folder is not created.
    HookFileEditor nowhere(home.root / "missing" / "hooks.json", {}, [](const OrderedJSON&) { return false; });
    auto missing = nowhere.write(OrderedJSON::object(), false, now);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().name.starts_with(".hooks.json.nuvik-"));
    EXPECT_FALSE(fs::exists(home.root / "missing"));
}

TEST(HookInstaller, PlansWithoutWriting) {
    Home home;
    EXPECT_EQ(home.claude().installedEvents(), std::vector<std::string>{});
    auto missing = home.claude().editor().plan(false);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(*missing, (HookFilePlan{false, false, {}, {}, "absent"}));
    EXPECT_EQ(*home.claude().uninstall(now), HookInstallOutcome::unchanged());
    EXPECT_FALSE(fs::exists(home.claudeFile));

    writeFile(home.claudeFile, "abc");
    EXPECT_EQ(HookFileEditor::fingerprint(home.claudeFile),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    writeFile(home.claudeFile, R"({"hooks": {}})");
    auto removal = home.claude().editor().plan(false);
    EXPECT_EQ(*removal, (HookFilePlan{true, false, {}, {}, HookFileEditor::fingerprint(home.claudeFile)}));
    // An empty "hooks" of the user's own is not rewritten.
    EXPECT_EQ(*home.claude().uninstall(now), HookInstallOutcome::unchanged());
    auto install = home.claude().editor().plan(true);
    EXPECT_TRUE(install->writes);
    EXPECT_EQ(install->eventsAdded, claudeEvents);
    EXPECT_EQ(namesIn(home.claudeFile.parent_path()), std::set<std::string>{"settings.json"});
}

// The words a POSIX shell makes of a command line.
std::vector<std::string> shellWords(const std::string& command) {
    const std::string script = "set -- " + command + "; for a; do printf '%s\\n' \"$a\"; done";
    testing::ChildProcess shell("/bin/sh", "sh", {"-c", script}, {{"PATH", "/usr/bin:/bin"}});
    auto finished = shell.wait(std::chrono::seconds(10));
    EXPECT_TRUE(finished && finished->status == 0);
    std::vector<std::string> words;
    std::stringstream lines(finished ? finished->out : "");
    for (std::string line; std::getline(lines, line);) words.push_back(line);
    return words;
}

TEST(HookInstaller, QuotesPathsSoAShellReadsThemBackExactly) {
    Home home;
    const std::vector<std::pair<std::string, std::string>> paths{
        {"/Users/o'brien/My Apps/nuvik-host", "/tmp/data dir/it's here/socket"},
        {"/opt/$(touch pwned)/`id`/nuvik-host", "/tmp/a;b|c&d*\"e\\f/sock"},
        {"/x/'''/nuvik-host", "/s/''"},
    };
    for (const auto& [executable, socket] : paths) {
        auto claude = home.claude();
        claude.executablePath = executable;
        claude.socketPath = socket;
        ASSERT_TRUE(claude.install(now).has_value()) << executable;
        for (const auto& event : {"PermissionRequest", "Stop"}) {
            const auto commands = commandsOf(parsedFile(home.claudeFile), event);
            ASSERT_EQ(commands.size(), 1u) << executable;
            EXPECT_EQ(shellWords(commands[0]),
                      (std::vector<std::string>{executable, "hook", "claude", event, "--socket", socket}));
        }
        // Recognised as ours afterwards: a second install changes nothing.
        EXPECT_EQ(*claude.install(now), HookInstallOutcome::unchanged()) << executable;
    }
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(HookCommandLine, RecognisesOnlyLinesQuotedAsTheInstallerQuotes) {
    EXPECT_EQ(HookCommandLine::installedPath("'/a/it'\\''s/nuvik-host'"), "/a/it's/nuvik-host");
    EXPECT_EQ(HookCommandLine::installedPath("'/a/it's/nuvik-host'"), std::nullopt);
    EXPECT_EQ(HookCommandLine::installedPath("'relative/nuvik-host'"), std::nullopt);
    EXPECT_EQ(HookCommandLine::installedPath("/a/nuvik-host"), std::nullopt);
    EXPECT_EQ(HookCommandLine::installedPath("'/'"), "/");

    struct Case {
        std::string command;
        std::string agent;
        std::optional<std::filesystem::path> executable;
        bool ours;
    };
    const Case cases[] = {
        {"'/any/dir/nuvik-host' hook claude Stop --socket '/s'", "claude", std::nullopt, true},
        {"'/any/dir/nuvik-host' hook claude Stop --socket '/s'", "claude", "/other/nuvik-host", true},
        {"'/opt/renamed' hook claude Stop --socket '/s'", "claude", std::nullopt, false},
        {"'/opt/renamed' hook claude Stop --socket '/s'", "claude", "/opt/renamed", true},
        {"/any/dir/nuvik-host hook claude Stop --socket '/s'", "claude", std::nullopt, false},
        {"'/d/nuvik-host' hook claude Stop --socket /s", "claude", std::nullopt, false},
        {"'/d/nuvik-host' hook claude Stop --socket 's'", "claude", std::nullopt, false},
        {"'/d/nuvik-host' hook claude SubagentStart --socket '/s'", "claude", std::nullopt, false},
        {"'/d/nuvik-host' hook codex SubagentStart --socket '/s'", "codex", std::nullopt, true},
        {"'/d/nuvik-host' hook codex Stop --port 65535", "codex", std::nullopt, true},
        {"'/d/nuvik-host' hook codex Stop --port 65536", "codex", std::nullopt, false},
        {"'/d/nuvik-host' hook claude Stop --port 80", "claude", std::nullopt, false},
        {"'/d/nuvik-host' hook codex Stop --socket '/s'", "claude", std::nullopt, false},
        {"'/d/nuvik-host' hook claude Stop --socket '/s' hook claude Stop", "claude", std::nullopt, false},
        {"'/d/nuvik-host' hook claude Stop --socket '/s' extra", "claude", std::nullopt, false},
        {"'/d/nuvik-host' hook claude Stop --socket '/a b'", "claude", std::nullopt, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HookCommandLine::isInstalledCommand(c.command, c.agent, c.executable), c.ours) << c.command;
    EXPECT_TRUE(CodexHookInstaller::isNuvikCommand("'/d/nuvik-host' hook codex Stop --port 8"));
    EXPECT_FALSE(CodexHookInstaller::isNuvikCommand("'/d/renamed' hook codex Stop --port 8"));
}

TEST(HookInstaller, RecognisesOnlyLoopbackHookURLs) {
    const std::pair<std::string, bool> cases[] = {
        {"http://127.0.0.1:47800/hooks/claude/event", true},
        {"http://127.0.0.1:1/hooks/claude/permission-request", true},
        {"http://127.0.0.1:99999/hooks/claude/event", true},
        {"http://127.0.0.1:123456/hooks/claude/event", false},
        {"http://127.0.0.1/hooks/claude/event", false},
        {"http://127.0.0.1:/hooks/claude/event", false},
        {"https://127.0.0.1:47800/hooks/claude/event", false},
        {"HTTP://127.0.0.1:47800/hooks/claude/event", false},
        {"http://localhost:47800/hooks/claude/event", false},
        {"http://127.0.0.1:47800/hooks/codex/event", false},
        {"http://127.0.0.1:47800/hooks/claude/event?x", false},
        {" http://127.0.0.1:47800/hooks/claude/event", false},
    };
    for (const auto& [url, ours] : cases) EXPECT_EQ(ClaudeHookInstaller::isNuvikURL(url), ours) << url;
}

}  // namespace
}  // namespace nuvik::host
