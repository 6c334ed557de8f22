#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Start/ShellStartLauncher.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host::testing {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
    struct stat info{};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Runs "/bin/sh <script>" as a terminal would, and waits for it.
std::optional<Finished> runScript(const fs::path& script) {
    ChildProcess child("/bin/sh", "sh", {script.string()}, {{"PATH", "/usr/bin:/bin"}});
    return child.wait(std::chrono::seconds(10));
}

struct Launches : ::testing::Test {
    TemporaryDirectory dir;
    fs::path root = fs::canonical(dir.path());
    fs::path parent = root / "tmp";
    fs::path out = root / "out";

    void SetUp() override {
        fs::create_directory(parent);
        fs::create_directory(out);
        // Prints each argument and the folder between markers, so line feeds show.
        writeScript(root / "program", std::string("for a in \"$@\"; do printf '<%s>' \"$a\"; done > '") + (out / "args").string() +
                                          std::string("'\nprintf '<%s>' \"$(pwd; printf x)\" > '") + (out / "cwd").string() + "'\n");
    }
    AgentLaunch launch(std::string cwd, std::vector<std::string> arguments) {
        AgentLaunch l;
        l.cwd = std::move(cwd);
        l.executable = (root / "program").string();
        l.arguments = std::move(arguments);
        return l;
    }
};

TEST_F(Launches, WritesPrivateFilesAndTheFixedScript) {
    auto made = ShellStartLauncher::make(launch("/some/where", {"--model", "opus"}), parent);
    ASSERT_TRUE(made.has_value());
    const auto folder = made->directory();
    EXPECT_EQ(folder.parent_path(), parent);
    const std::string name = folder.filename().string();
    ASSERT_TRUE(name.starts_with("nuvik-start-"));
    const std::string id = name.substr(12);
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos) << "the UUID is lower case";
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(readFile(folder / "cwd"), "/some/where");
    EXPECT_EQ(readFile(folder / "arg-0"), (root / "program").string());
    EXPECT_EQ(readFile(folder / "arg-1"), "--model");
    EXPECT_EQ(readFile(folder / "arg-2"), "opus");
    EXPECT_FALSE(fs::exists(folder / "arg-3"));
    EXPECT_EQ(readFile(folder / "launch.sh").size(), 463u);
    EXPECT_EQ(readFile(folder / "launch.sh"), ShellStartLauncher::script);
    for (const auto& file : {"cwd", "arg-0", "arg-1", "arg-2", "launch.sh"}) EXPECT_EQ(modeOf(folder / file), 0600u) << file;
}

TEST_F(Launches, TheProgramGetsEveryArgumentAndFolderUnchanged) {
    const fs::path odd = root / "dir with $HOME and\nline\n\n";
    fs::create_directory(odd);
    const std::vector<std::string> arguments = {"it's \"quoted\"", "$(touch pwned)", "trailing\n\n", "", "a b\tc"};
    auto made = ShellStartLauncher::make(launch(odd.string(), arguments), parent);
    ASSERT_TRUE(made.has_value());
    auto exit = runScript(made->scriptPath());
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->status, 0) << exit->err;
    std::string expected;
    for (const auto& a : arguments) expected += "<" + a + ">";
    EXPECT_EQ(readFile(out / "args"), expected);
    EXPECT_EQ(readFile(out / "cwd"), std::string("<") + odd.string() + "\nx>");
    EXPECT_FALSE(fs::exists(made->directory())) << "the script removes its folder before the program runs";
    EXPECT_FALSE(fs::exists(odd / "pwned"));
}

TEST_F(Launches, AFolderThatCannotBeEnteredFailsAndLeavesNothing) {
    auto made = ShellStartLauncher::make(launch((root / "missing").string(), {"x"}), parent);
    ASSERT_TRUE(made.has_value());
    auto exit = runScript(made->scriptPath());
    ASSERT_TRUE(exit.has_value());
    EXPECT_NE(exit->status, 0);
    EXPECT_FALSE(fs::exists(out / "args")) << "the program never ran";
    EXPECT_FALSE(fs::exists(made->directory()));
}

TEST_F(Launches, NoArgumentsWritesOnlyTheProgramAndCleanupRemovesTheFolder) {
    auto made = ShellStartLauncher::make(launch(root.string(), {}), parent);
    ASSERT_TRUE(made.has_value());
    EXPECT_TRUE(fs::exists(made->directory() / "arg-0"));
    EXPECT_FALSE(fs::exists(made->directory() / "arg-1"));
    EXPECT_TRUE(made->cleanup().has_value());
    EXPECT_FALSE(fs::exists(made->directory()));
}

TEST_F(Launches, AMissingParentFailsWithTheFileSystemError) {
    auto made = ShellStartLauncher::make(launch(root.string(), {}), root / "nope" / "deeper");
    ASSERT_FALSE(made.has_value());
    ASSERT_TRUE(std::holds_alternative<std::error_code>(made.error()));
    EXPECT_EQ(std::get<std::error_code>(made.error()), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace nuvik::host::testing
