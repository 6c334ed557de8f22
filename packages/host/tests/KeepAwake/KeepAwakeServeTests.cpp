// `nuvik-host serve` composes the keep-awake controller with the configured mode.
#include <csignal>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TemporaryDirectory;

bool logindRuns() {
    struct stat info{};
    return ::stat("/run/systemd/system", &info) == 0 && S_ISDIR(info.st_mode) &&
           ::access("/usr/bin/systemd-inhibit", X_OK) == 0;
}

std::string inhibitors() {
    ChildProcess list("/usr/bin/systemd-inhibit", "systemd-inhibit", {"--list", "--no-pager", "--no-legend"},
                      {{"PATH", "/usr/bin:/bin"}});
    auto finished = list.wait(10s);
    return finished ? finished->out : std::string();
}

TEST(KeepAwakeServe, AlwaysModeHoldsWhereItCanAndSaysSoWhereItCannot) {
    TemporaryDirectory home;
    const std::string data = home.path() + "/data";
    std::filesystem::create_directories(data);
    std::ofstream(data + "/config.json") << R"({"keepAwakeMode": "always"})";
    ChildProcess host(NUVIK_HOST_EXE, "nuvik-host", {"serve", "--port", "0"},
                      {{"HOME", home.path()}, {"NUVIK_DATA_DIR", data}, {"PATH", "/usr/bin:/bin"}});
    ASSERT_TRUE(host.waitForError("listening on http://127.0.0.1:", 10s)) << host.errorSoFar();

    if (!logindRuns()) {
        EXPECT_TRUE(host.waitForError(
            "keep-awake: keeping this machine awake is not available here: systemd-logind is not running.\n", 5s))
            << host.errorSoFar();
    } else if (host.errorSoFar().find("keep-awake: could not take a logind inhibitor") == std::string::npos) {
        EXPECT_NE(inhibitors().find("nuvik-host"), std::string::npos);
    }
    host.signal(SIGTERM);
    auto finished = host.wait(10s);
    ASSERT_TRUE(finished.has_value());
    if (logindRuns()) {
        EXPECT_EQ(inhibitors().find("nuvik-host"), std::string::npos);
    }
}

TEST(KeepAwakeServe, OffModeAsksForNothing) {
    TemporaryDirectory home;
    const std::string data = home.path() + "/data";
    ChildProcess host(NUVIK_HOST_EXE, "nuvik-host", {"serve", "--port", "0"},
                      {{"HOME", home.path()}, {"NUVIK_DATA_DIR", data}, {"PATH", "/usr/bin:/bin"}});
    ASSERT_TRUE(host.waitForError("listening on http://127.0.0.1:", 10s)) << host.errorSoFar();
    host.signal(SIGTERM);
    auto finished = host.wait(10s);
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(finished->err.find("keep-awake:"), std::string::npos) << finished->err;
}

}  // namespace
}  // namespace nuvik::host
