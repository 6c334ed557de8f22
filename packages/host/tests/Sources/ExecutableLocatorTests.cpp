#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Sources/SourceRegistration.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {
namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

void writeFile(const fs::path& path, mode_t mode) {
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
}

TEST(ExecutableLocator, DefaultDirectoriesInSearchOrder) {
    EXPECT_EQ(ExecutableLocator::defaultDirectories("/home/ada"),
              (Paths{"/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin", "/usr/bin", "/home/ada/.local/bin",
                     "/home/ada/.cargo/bin", "/home/ada/.nix-profile/bin", "/run/current-system/sw/bin"}));
}

TEST(ExecutableLocator, FindsTheFirstExecutableFileAndNeverAPath) {
    testing::TemporaryDirectory root;
    const fs::path base = root.path();
    const fs::path notADirectory = base / "plain-file";
    const fs::path first = base / "first", second = base / "second", third = base / "third";
    for (const auto& dir : {first, second, third}) fs::create_directory(dir);
    writeFile(notADirectory, 0755);
    writeFile(first / "tool", 0644);   // not executable: skipped
    fs::create_directory(first / "dir-tool");  // a folder is no executable
    writeFile(second / "tool", 0755);
    writeFile(third / "tool", 0755);
    writeFile(third / "dir-tool", 0755);
    const Paths folders{notADirectory, first, second, third};

    struct Case {
        std::string name;
        std::optional<fs::path> found;
    };
    const std::vector<Case> cases{
        {"tool", second / "tool"},
        {"dir-tool", third / "dir-tool"},
        {"missing", std::nullopt},
        {"", std::nullopt},
        {"second/tool", std::nullopt},
        {(second / "tool").string(), std::nullopt},
        {"../second/tool", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ExecutableLocator::find(c.name, folders), c.found) << c.name;
    EXPECT_EQ(ExecutableLocator::find("tool", {}), std::nullopt);
}

}  // namespace
}  // namespace nuvik::host
