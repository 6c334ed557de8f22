#include "KeepAwake/PowerAssertionBackend.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KeepAwake/KeepAwakeController.hpp"
#include "KeepAwake/LogindInhibitorBackend.hpp"
#include "Platform/PlatformProcess.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host {
namespace {
using testing::readFile;
using testing::writeScript;

namespace fs = std::filesystem;
using testing::EventLog;
using testing::TemporaryDirectory;
using V = std::vector<std::string>;

bool processExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

PowerAssertionBackends::Log into(EventLog& log) {
    return [&log](std::string_view line) { log.add(std::string(line)); };
}

TEST(PowerAssertionBackends, ChoosesTheInhibitorOnlyWhereSystemdAndItsToolAreThere) {
    TemporaryDirectory tools;
    TemporaryDirectory runDirectory;
    struct Case {
        const char* name;
        fs::path run;
        bool installTool;
        std::string logged;  // empty: the inhibitor backend is chosen
    };
    const std::vector<Case> cases = {
        {"no systemd", fs::path(runDirectory.path()) / "missing", true,
         "keep-awake: keeping this machine awake is not available here: systemd-logind is not running."},
        {"no systemd-inhibit", runDirectory.path(), false,
         "keep-awake: keeping this machine awake is not available here: systemd-inhibit is not installed."},
        {"both present", runDirectory.path(), true, ""},
    };
    fs::create_symlink("/bin/cat", fs::path(tools.path()) / "cat");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(fs::path(tools.path()) / "systemd-inhibit");
        if (c.installTool) writeScript(fs::path(tools.path()) / "systemd-inhibit", "exit 1\n");
        EventLog log;
        auto backend = PowerAssertionBackends::choose(c.run, {tools.path()}, into(log));
        if (c.logged.empty()) {
            EXPECT_NE(dynamic_cast<LogindInhibitorBackend*>(backend.get()), nullptr);
            continue;
        }
        ASSERT_NE(dynamic_cast<UnavailablePowerAssertionBackend*>(backend.get()), nullptr);
        // Never a pretended hold; the reason is written once however often asked.
        EXPECT_EQ(backend->acquire(KeepAwakeController::assertionReason), std::nullopt);
        EXPECT_EQ(backend->acquire(KeepAwakeController::assertionReason), std::nullopt);
        EXPECT_EQ(log.events(), V{c.logged});
    }
}

// A stand-in for systemd-inhibit that records its arguments and process id and
// then runs the command after "--", as the real one does once it holds the lock.
struct FakeInhibit {
    TemporaryDirectory directory;
    fs::path tool = fs::path(directory.path()) / "systemd-inhibit";
    fs::path arguments = fs::path(directory.path()) / "arguments";
    fs::path pid = fs::path(directory.path()) / "pid";

    void grants() {
        writeScript(tool, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + arguments.string() +
                              "'\necho $$ > '" + pid.string() +
                              "'\nwhile [ \"$1\" != \"--\" ]; do shift; done\nshift\nexec \"$@\"\n");
    }
    void refuses() { writeScript(tool, "echo 'Failed to inhibit: Access denied' >&2\nexit 1\n"); }
    pid_t recordedPid() const { return static_cast<pid_t>(std::stol(readFile(pid))); }
};

TEST(LogindInhibitorBackend, HoldsTheInhibitorWhileHeldAndEndsItOnRelease) {
    FakeInhibit fake;
    fake.grants();
    EventLog log;
    LogindInhibitorBackend backend(fake.tool, "/bin/cat", into(log));

    auto id = backend.acquire(KeepAwakeController::assertionReason);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(readFile(fake.arguments), "--what=idle:sleep\n--who=nuvik-host\n"
                                        "--why=Nuvik host keeping Mac awake while coding agents work\n"
                                        "--mode=block\n--\n/bin/cat\n");
    pid_t pid = fake.recordedPid();
    EXPECT_TRUE(processExists(pid));

    auto second = backend.acquire("another");
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*second, *id);
    pid_t secondPid = fake.recordedPid();

    backend.release(*id);
    EXPECT_FALSE(processExists(pid));  // ended and reaped
    EXPECT_TRUE(processExists(secondPid));
    backend.release(*id);  // unknown now: nothing happens
    backend.release(*second);
    EXPECT_FALSE(processExists(secondPid));
    EXPECT_TRUE(log.events().empty());
}

TEST(LogindInhibitorBackend, AHoldEndsWithTheBackend) {
    FakeInhibit fake;
    fake.grants();
    pid_t pid = -1;
    {
        LogindInhibitorBackend backend(fake.tool, "/bin/cat", {});
        ASSERT_TRUE(backend.acquire("reason").has_value());
        pid = fake.recordedPid();
        EXPECT_TRUE(processExists(pid));
    }
    EXPECT_FALSE(processExists(pid));
}

TEST(LogindInhibitorBackend, ARefusalIsLoggedOnceAndHoldsNothing) {
    FakeInhibit fake;
    fake.refuses();
    EventLog log;
    LogindInhibitorBackend backend(fake.tool, "/bin/cat", into(log));
    EXPECT_EQ(backend.acquire("reason"), std::nullopt);
    EXPECT_EQ(backend.acquire("reason"), std::nullopt);
    EXPECT_EQ(log.events(), V{"keep-awake: could not take a logind inhibitor: Failed to inhibit: Access denied"});

    EventLog missingLog;
    LogindInhibitorBackend missing(fs::path(fake.directory.path()) / "absent", "/bin/cat", into(missingLog));
    EXPECT_EQ(missing.acquire("reason"), std::nullopt);
    ASSERT_EQ(missingLog.events().size(), 1u);
    EXPECT_TRUE(missingLog.events()[0].starts_with("keep-awake: could not take a logind inhibitor: cannot start "))
        << missingLog.events()[0];
}

std::string inhibitorList() {
    testing::ChildProcess list("/usr/bin/systemd-inhibit", "systemd-inhibit", {"--list", "--no-pager", "--no-legend"},
                               PlatformProcess::environment());
    auto finished = list.wait(std::chrono::seconds(10));
    return finished ? finished->out : std::string();
}

TEST(LogindInhibitorBackend, TakesARealInhibitorWhereLogindAnswers) {
    struct stat info{};
    if (::stat("/run/systemd/system", &info) != 0 || ::access("/usr/bin/systemd-inhibit", X_OK) != 0)
        GTEST_SKIP() << "systemd-logind does not run on this machine (no /run/systemd/system or systemd-inhibit)";
    EventLog log;
    auto backend = PowerAssertionBackends::system(
        [&log](std::string_view line) { log.add(std::string(line)); });
    auto id = backend->acquire(KeepAwakeController::assertionReason);
    if (!id) GTEST_SKIP() << "logind refused the inhibitor here: " << (log.events().empty() ? "" : log.events()[0]);
    EXPECT_NE(inhibitorList().find("nuvik-host"), std::string::npos);
    backend->release(*id);
    EXPECT_EQ(inhibitorList().find("nuvik-host"), std::string::npos);
}

}  // namespace
}  // namespace nuvik::host
