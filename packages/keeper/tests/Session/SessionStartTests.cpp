#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "Cli/CommandLine.hpp"
#include "Support/KeeperHarness.hpp"

namespace nuvik::keeper::test {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool contains(const std::vector<std::string>& all, const std::string& one) {
    return std::find(all.begin(), all.end(), one) != all.end();
}

// Managed starts take their home from the password database; an isolated
// user gives them a private one, so login shells read no real start-up files.
std::unique_ptr<SessionUser> isolatedUser() { return SessionUser::available() ? std::make_unique<SessionUser>() : nullptr; }

TEST(KeeperStart, BadUsagePrintsTheUsageTextAndExits2) {
    TempDir home("keeper-home-"), session;
    std::vector<std::string> fiveArguments = {"--managed-shell", "/bin/bash", "/tmp", "--"};
    std::vector<std::string> seventy = {"--managed-shell", "/bin/bash", "/tmp", "--"};
    while (seventy.size() < 69) seventy.push_back("/bin/true");
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"--shell", "x"}, fiveArguments, seventy, {"--read-history"}, {"--size-control", "--managed-shell"},
    };
    for (const auto& argv : cases) {
        Process keeper(keeperExecutable(), argv, session.path(), keeperEnvironment(home.path()));
        auto result = keeper.wait();
        ASSERT_TRUE(result) << argv.size();
        EXPECT_EQ(result->status, 2) << argv.size();
        EXPECT_EQ(result->err, std::string(kUsageText)) << argv.size();
        EXPECT_EQ(result->out, "");
        EXPECT_FALSE(fs::exists(session / "rezoze.v1"));
    }
}

TEST(KeeperStart, ManagedStartsRefuseBadShellsDirectoriesAndPrograms) {
    TempDir home("keeper-home-"), session, work;
    const std::vector<std::vector<std::string>> cases = {
        {"--managed-shell", "/bin/sh", work.path().string()},
        {"--managed-shell", "/bin/bash", "relative/dir"},
        {"--managed-shell", "/bin/bash", work.path().string(), "--", "true"},
        {"--resume", "relative", "/bin/true", "true"},
    };
    for (const auto& argv : cases) {
        Process keeper(keeperExecutable(), argv, session.path(), keeperEnvironment(home.path()));
        auto result = keeper.wait();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 1) << argv[1] << " " << argv[2];
        EXPECT_EQ(result->out, "");
        EXPECT_EQ(result->err, "");
        EXPECT_FALSE(fs::exists(session / "rezoze.v1"));
    }
}

TEST(KeeperStart, SessionDirectoryMustBePrivate) {
    TempDir home("keeper-home-"), session("keeper-open-", 0755);
    Process keeper(keeperExecutable(), {"--shell"}, session.path(), keeperEnvironment(home.path()));
    auto result = keeper.wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 1);
    EXPECT_FALSE(fs::exists(session / "rezoze.v1"));
    EXPECT_FALSE(fs::exists(session / "history.v1"));
}

TEST(KeeperStart, SecondKeeperInTheSameDirectoryLeavesTheFirstOneServing) {
    TempDir home("keeper-home-"), session;
    Process first(keeperExecutable(), {"--shell"}, session.path(), keeperEnvironment(home.path()));
    ASSERT_TRUE(eventually([&] { return fs::exists(session / "history.v1"); }));
    Process second(keeperExecutable(), {"--shell"}, session.path(), keeperEnvironment(home.path()));
    auto result = second.wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 1);
    ViewerClient viewer(session / "rezoze.v1");
    ASSERT_TRUE(viewer.request('P'));
    EXPECT_EQ(viewer.read(8).size(), 8u);
}

TEST(KeeperStart, ManagedCommandRunsInALoginEnvironmentAndReportsItsStart) {
    TempDir parent("keeper-parent-"), home("keeper-home-"), work("keeper-work-"), tmp("keeper-tmp-");
    auto user = isolatedUser();
    const fs::path session = parent / "r-0123456789";
    fs::create_directory(session);
    ::chmod(session.c_str(), 0700);
    auto env = keeperEnvironment(home.path());
    env["LC_TIME"] = "C";
    env["TMPDIR"] = tmp.path().string();
    env["NUVIK_NOT_PASSED_ON"] = "1";
    const std::string script = "env > env.txt; exit 3";
    Process keeper(keeperExecutable(), {"--managed-shell", "/bin/bash", work.path().string(), "--", "/bin/sh", "-c", script},
                   session, env, user.get());
    EXPECT_EQ(keeper.readOut(1), "\x01");
    auto result = keeper.wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 3);
    EXPECT_EQ(result->out, "");  // nothing after the start byte
    EXPECT_FALSE(fs::exists(session)) << "an emptied r- session directory is removed";

    const struct passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const std::string userHome = user ? user->home().string() : pw->pw_dir;
    const std::string userName = user ? "keeper-tester" : pw->pw_name;
    auto entries = lines(readFile(work / "env.txt"));
    EXPECT_TRUE(contains(entries, "HOME=" + userHome));
    EXPECT_TRUE(contains(entries, "USER=" + userName));
    EXPECT_TRUE(contains(entries, "LOGNAME=" + userName));
    EXPECT_TRUE(contains(entries, "SHELL=/bin/bash"));
    EXPECT_TRUE(contains(entries, "TMPDIR=" + tmp.path().string()));
    EXPECT_TRUE(contains(entries, "TERM=xterm-256color"));
    EXPECT_TRUE(contains(entries, "NUVIK_REZOZE_INITIAL_HOME=" + userHome));
    // A keeper that is not root offers resume reporting to its program.
    if (user) {
        EXPECT_TRUE(contains(entries, "NUVIK_REZOZE_PANE=" + session.string()));
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const std::string& e) { return e.starts_with("OSC7577_TOKEN="); }), 1);
    }
    EXPECT_TRUE(contains(entries, "LANG=C.UTF-8"));
    EXPECT_TRUE(contains(entries, "LC_TIME=C"));
    EXPECT_FALSE(contains(entries, "NUVIK_NOT_PASSED_ON=1"));
    EXPECT_TRUE(contains(entries, "PWD=" + work.path().string()));
}

TEST(KeeperStart, SessionDirectoryIsRemovedOnlyWhenItsNameIsASessionName) {
    TempDir parent("keeper-parent-"), home("keeper-home-"), work("keeper-work-");
    const std::pair<std::string, bool> cases[] = {
        {"r-0123456789", true},
        {"s-0123456789abcdef01234567", true},
        {"r-0123456789ab", false},
        {"r-ABCDEF0123", false},
        {"x-0123456789", false},
    };
    auto user = isolatedUser();
    std::vector<std::unique_ptr<Process>> keepers;
    for (const auto& [name, removed] : cases) {
        const fs::path session = parent / name;
        fs::create_directory(session);
        ::chmod(session.c_str(), 0700);
        keepers.push_back(std::make_unique<Process>(
            keeperExecutable(), std::vector<std::string>{"--managed-shell", "/bin/bash", work.path().string(), "--", "/bin/true"},
            session, keeperEnvironment(home.path()), user.get()));
    }
    for (std::size_t i = 0; i < keepers.size(); ++i) {
        const auto& [name, removed] = cases[i];
        auto result = keepers[i]->wait(30s);
        ASSERT_TRUE(result) << name;
        EXPECT_EQ(result->status, 0) << name;
        const fs::path session = parent / name;
        EXPECT_EQ(fs::exists(session), !removed) << name;
        if (fs::exists(session)) {
            EXPECT_TRUE(fs::is_empty(session)) << name;
        }
    }
}

TEST(KeeperStart, ChildKilledBySignalGives128PlusTheSignal) {
    TempDir home("keeper-home-"), session, work;
    auto user = isolatedUser();
    Process keeper(keeperExecutable(),
                   {"--managed-shell", "/bin/bash", work.path().string(), "--", "/bin/sh", "-c", "kill -9 $$"}, session.path(),
                   keeperEnvironment(home.path()), user.get());
    auto result = keeper.wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 137);
    EXPECT_EQ(result->out, "\x01");
    EXPECT_TRUE(fs::exists(session.path())) << "a directory without a session name stays";
    EXPECT_FALSE(fs::exists(session / "rezoze.v1"));
    EXPECT_FALSE(fs::exists(session / "history.v1"));
}

TEST(KeeperStart, FailedExecWritesNothingAndExits1) {
    TempDir home("keeper-home-"), session;
    // A directory that cannot be entered makes the child fail before exec.
    Process keeper(keeperExecutable(), {"--managed-shell", "/bin/bash", "/nonexistent/nuvik-dir"}, session.path(),
                   keeperEnvironment(home.path()));
    auto result = keeper.wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 1);
    EXPECT_EQ(result->out, "");
    EXPECT_FALSE(fs::exists(session / "rezoze.v1"));
}

TEST(KeeperStart, ResumeNeedsAResumeToken) {
    TempDir home("keeper-home-"), session, work;
    Process keeper(keeperExecutable(), {"--resume", work.path().string(), "/bin/sleep", "sleep", "5"}, session.path(),
                   keeperEnvironment(home.path()));
    auto result = keeper.wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 1);
    EXPECT_EQ(result->out, "");
}

TEST(KeeperStart, FixtureSessionFollowsFixtureKeys) {
    TempDir home("keeper-home-"), session;
    Process keeper(keeperExecutable(), {}, session.path(), keeperEnvironment(home.path()));
    ViewerClient viewer(session / "rezoze.v1");
    ASSERT_TRUE(viewer.request('A'));
    viewer.readUntil("fixture session");
    ASSERT_TRUE(viewer.request('K', 'x'));  // not a fixture key: nothing is typed
    ASSERT_TRUE(viewer.request('K', 'T'));
    EXPECT_NE(viewer.readUntil("fixture: text").find("fixture: text"), std::string::npos);
    EXPECT_EQ(viewer.received().find("fixture: bye"), std::string::npos);
    ASSERT_TRUE(viewer.request('K', 'Q'));
    auto result = keeper.wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0);
    EXPECT_TRUE(viewer.closedByKeeper());
    EXPECT_NE(viewer.received().find("fixture: bye"), std::string::npos) << "output before the end is still delivered";
    EXPECT_FALSE(fs::exists(session / "rezoze.v1"));
}

}  // namespace
}  // namespace nuvik::keeper::test
