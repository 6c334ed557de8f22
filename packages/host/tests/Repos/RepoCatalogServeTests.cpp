// A real `nuvik-host serve` builds its catalog from where agents worked, and
// the host's own tools reach it through the catalog.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Changes/GitFixture.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TemporaryDirectory;

// Outside the system's temporary folder, which the catalog never lists.
class CatalogFolder {
public:
    // Beside the build when it is outside the temporary folders, else in
    // the user's home (a clone under /tmp puts the build there too).
    CatalogFolder() {
        std::vector<fs::path> bases{fs::path(NUVIK_HOST_EXE).parent_path().parent_path()};
        if (const char* home = std::getenv("HOME"); home && *home == '/') bases.emplace_back(home);
        for (const auto& base : bases) {
            const std::string text = base.string() + "/";
            if (text.starts_with("/tmp/") || text.starts_with("/var/tmp/") || text.starts_with("/dev/shm/")) continue;
            std::string pattern = (base / "repo-catalog-XXXXXX").string();
            if (!::mkdtemp(pattern.data())) continue;
            path_ = pattern;
            return;
        }
    }
    ~CatalogFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(RepoCatalogServe, AFolderWhereClaudeCodeWorkedIsAStartPlace) {
    TemporaryDirectory home;
    CatalogFolder folder;
    if (folder.path().empty()) GTEST_SKIP() << "no writable folder outside the temporary folders";
    const std::string repo = folder.path() + "/project";
    const std::map<std::string, std::string> gitEnvironment{
        {"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    fs::create_directories(repo);
    ASSERT_EQ(testing::runProgram({"/usr/bin/git", "init", "-q"}, gitEnvironment, repo).status, 0);
    const auto transcript = fs::path(home.path()) / ".claude/projects/-project/session.jsonl";
    fs::create_directories(transcript.parent_path());
    std::ofstream(transcript) << "{\"cwd\":\"" << repo << "\",\"type\":\"user\"}\n";

    const std::map<std::string, std::string> environment{{"HOME", home.path()},
                                                         {"NUVIK_DATA_DIR", home.path() + "/data"},
                                                         {"PATH", "/usr/bin:/bin"},
                                                         {"TMUX_TMPDIR", home.path()},
                                                         {"LANG", "C.UTF-8"}};
    ChildProcess host(NUVIK_HOST_EXE, "nuvik-host", {"serve", "--port", "0"}, environment);
    ASSERT_TRUE(host.waitForError("listening on http://127.0.0.1:", 20s)) << host.errorSoFar();
    const std::string nuvik = (fs::path(NUVIK_HOST_EXE).parent_path() / "nuvik").string();

    // The first reading is made as the host starts; until then the folder is unknown.
    std::optional<testing::Finished> targets;
    for (int attempt = 0; attempt < 150; ++attempt) {
        targets = ChildProcess(nuvik, "nuvik", {"targets", repo}, environment).wait(30s);
        ASSERT_TRUE(targets);
        if (targets->status == 0) break;
        EXPECT_EQ(targets->err, "nuvik: " + repo + " is not a folder or worktree in this host's catalog.\n");
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(targets->status, 0) << targets->err;
    EXPECT_TRUE(targets->out.starts_with("TARGET\tSOURCE\tTITLE\n")) << targets->out;

    // A folder nobody worked in stays unknown.
    auto elsewhere = ChildProcess(nuvik, "nuvik", {"targets", folder.path()}, environment).wait(30s);
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->status, 1);

    host.signal(SIGTERM);
    EXPECT_TRUE(host.wait(10s));
}

}  // namespace
}  // namespace nuvik::host
