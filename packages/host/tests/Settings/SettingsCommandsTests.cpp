#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "Hooks/HookSocket.hpp"
#include "Settings/KeepAwakeCommandRequest.hpp"
#include "Settings/SettingsCommands.hpp"
#include "support/ChildProcess.hpp"
#include "support/ScriptedUnixServer.hpp"

namespace nuvik::host {
namespace {

using testing::runHost;
using testing::ScriptedUnixServer;
using testing::TemporaryDirectory;

struct DataDirectory {
    TemporaryDirectory home;
    std::filesystem::path data() const { return std::filesystem::path(home.path()) / "data"; }
    std::filesystem::path config() const { return data() / "config.json"; }
    std::map<std::string, std::string> environment() const {
        return {{"HOME", home.path()}, {"NUVIK_DATA_DIR", data().string()}};
    }
    void put(const std::string& json) const {
        std::filesystem::create_directories(data());
        std::ofstream(config(), std::ios::binary) << json;
    }
    std::string bytes() const {
        std::ifstream in(config(), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }
};

const std::string existing = R"({"hostName": "Studio", "keepAwakeMode": "off", "velmor": {"port": 7070}, "x": [1]})";

TEST(KeepAwakeCommandRequest, CarriesOneRequiredModeKey) {
    for (auto [mode, json] : std::vector<std::pair<KeepAwakeMode, std::string>>{
             {KeepAwakeMode::off, R"({"mode":"off"})"},
             {KeepAwakeMode::whileWorking, R"({"mode":"whileWorking"})"},
             {KeepAwakeMode::always, R"({"mode":"always"})"}}) {
        EXPECT_EQ(WireCoding::wireEncoder().encode(KeepAwakeCommandRequest{mode}).value(), json);
        EXPECT_EQ(WireCoding::decoder().decode<KeepAwakeCommandRequest>(json).value(), KeepAwakeCommandRequest{mode});
    }
    for (const std::string bad : {"{}", R"({"mode":null})", R"({"mode":"Always"})", R"({"mode":1})", "[]"})
        EXPECT_FALSE(WireCoding::decoder().decode<KeepAwakeCommandRequest>(bad)) << bad;
}

// keep-awake against a host that answers on this data directory's hook
// socket; the listener runs in this test process, the same executable, so the
// client's peer check accepts it.
struct RunningHost {
    DataDirectory directory;
    std::filesystem::path socket = HookSocket::address(directory.data());
    std::expected<HookSocket::Reservation, UnixSocketClient::Failure> reservation = HookSocket::reserve(socket);
    std::string reply;
    ScriptedUnixServer server{socket, [this](int connection, const std::string&) {
                                  ScriptedUnixServer::send(connection, reply);
                              }};

    std::pair<std::expected<int, std::string>, std::vector<std::string>> keepAwake(KeepAwakeMode mode) {
        std::vector<std::string> printed;
        auto status = SettingsCommands::runKeepAwake(mode, directory.environment(),
                                                     [&](std::string_view line) { printed.emplace_back(line); });
        return {status, printed};
    }
};

TEST(KeepAwakeCommand, ARunningHostTakesTheModeAndConfigIsLeftToIt) {
    RunningHost host;
    ASSERT_TRUE(host.reservation);
    host.directory.put(existing);
    host.reply = ScriptedUnixServer::reply(200, "\"off\"");  // the reply's value is not used
    auto [status, printed] = host.keepAwake(KeepAwakeMode::always);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(printed, std::vector<std::string>{"always"});
    EXPECT_EQ(host.directory.bytes(), existing);
    auto requests = host.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("POST /cli/keep-awake ")) << requests[0];
    EXPECT_TRUE(requests[0].ends_with("{\"mode\":\"always\"}")) << requests[0];
}

TEST(KeepAwakeCommand, ARefusalOfARunningHostIsAnErrorAndWritesNothing) {
    struct Case {
        std::string reply;
        std::string message;
    };
    const std::string unreadable =
        "The running nuvik-host sent a reply that could not be read; the keep-awake mode may not have changed.";
    const std::vector<Case> cases{
        {ScriptedUnixServer::reply(422, R"({"message":"Keep Awake is managed by policy."})"),
         "Keep Awake is managed by policy."},
        {ScriptedUnixServer::reply(422, "nope"), "nuvik-host answered 422."},
        {ScriptedUnixServer::reply(500, ""), "nuvik-host answered 500."},
        {ScriptedUnixServer::reply(200, "\"sometimes\""), unreadable},
        {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n\"always\"", unreadable},
        {"garbage without a head", unreadable},
    };
    for (const auto& c : cases) {
        RunningHost host;
        ASSERT_TRUE(host.reservation);
        host.directory.put(existing);
        host.reply = c.reply;
        auto [status, printed] = host.keepAwake(KeepAwakeMode::whileWorking);
        ASSERT_FALSE(status) << c.reply;
        EXPECT_EQ(status.error(), c.message) << c.reply;
        EXPECT_TRUE(printed.empty());
        EXPECT_EQ(host.directory.bytes(), existing) << c.reply;
    }
}

TEST(KeepAwakeCommand, AHostThatNeverAnswersCountsAsNoHost) {
    DataDirectory d;
    d.put(existing);
    auto socket = HookSocket::address(d.data());
    auto reservation = HookSocket::reserve(socket);
    ASSERT_TRUE(reservation);
    std::atomic<bool> done{false};
    ScriptedUnixServer silent(socket, [&](int, const std::string&) {
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    std::vector<std::string> printed;
    auto status = SettingsCommands::runKeepAwake(KeepAwakeMode::always, d.environment(),
                                                 [&](std::string_view line) { printed.emplace_back(line); });
    done = true;
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(printed, std::vector<std::string>{"always"});
    EXPECT_EQ(nlohmann::json::parse(d.bytes())["keepAwakeMode"], "always");
    EXPECT_EQ(silent.requests().size(), 1u);
}

TEST(KeepAwakeCommand, WithoutAHostTheModeGoesIntoConfig) {
    DataDirectory d;
    d.put(existing);
    auto set = runHost("nuvik-host", {"keep-awake", "whileWorking"}, d.environment());
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "whileWorking\n");
    EXPECT_EQ(set.err, "");
    auto expected = nlohmann::json::parse(existing);
    expected["keepAwakeMode"] = "whileWorking";
    EXPECT_EQ(nlohmann::json::parse(d.bytes()), expected);
    struct stat info{};
    ASSERT_EQ(::stat(d.config().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto status = runHost("nuvik-host", {"keep-awake", "status"}, d.environment());
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.out, "whileWorking\n");

    // A fresh data directory: created privately, the file holds the one key.
    DataDirectory fresh;
    EXPECT_EQ(runHost("nuvik-host", {"keep-awake", "status"}, fresh.environment()).out, "off\n");
    auto always = runHost("nuvik-host", {"keep-awake", "always"}, fresh.environment());
    EXPECT_EQ(always.status, 0) << always.err;
    EXPECT_EQ(always.out, "always\n");
    EXPECT_EQ(nlohmann::json::parse(fresh.bytes()), nlohmann::json::parse(R"({"keepAwakeMode": "always"})"));
    EXPECT_EQ(runHost("nuvik-host", {"keep-awake", "status"}, fresh.environment()).out, "always\n");
}

TEST(KeepAwakeCommand, AConfigItCannotEditIsReportedAndKept) {
    DataDirectory d;
    d.put("[\"not\", \"an object\"]");
    auto r = runHost("nuvik-host", {"keep-awake", "off"}, d.environment());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "nuvik-host: config.json on the Mac is not a JSON object; fix it there first\n");
    EXPECT_EQ(d.bytes(), "[\"not\", \"an object\"]");

    auto status = runHost("nuvik-host", {"keep-awake", "status"}, d.environment());
    EXPECT_EQ(status.status, 1);
    EXPECT_TRUE(status.err.starts_with("nuvik-host: config.json")) << status.err;
}

TEST(VelmorCommand, SwitchesOnlyItsOwnKey) {
    DataDirectory d;
    d.put(existing);
    auto before = nlohmann::json::parse(existing);
    EXPECT_EQ(runHost("nuvik-host", {"integrations", "velmor", "status"}, d.environment()).out,
              "velmor earnings card: off\n");

    auto enable = runHost("nuvik-host", {"integrations", "velmor", "enable"}, d.environment());
    EXPECT_EQ(enable.status, 0) << enable.err;
    EXPECT_EQ(enable.out, "velmor earnings card: on. Restart nuvik-host to apply.\n");
    auto expected = before;
    expected["velmor"]["enabled"] = true;
    EXPECT_EQ(nlohmann::json::parse(d.bytes()), expected);
    EXPECT_EQ(runHost("nuvik-host", {"integrations", "velmor", "status"}, d.environment()).out,
              "velmor earnings card: on\n");

    auto disable = runHost("nuvik-host", {"integrations", "velmor", "disable"}, d.environment());
    EXPECT_EQ(disable.status, 0) << disable.err;
    EXPECT_EQ(disable.out, "velmor earnings card: off. Restart nuvik-host to apply.\n");
    expected["velmor"]["enabled"] = false;
    EXPECT_EQ(nlohmann::json::parse(d.bytes()), expected);
    EXPECT_EQ(runHost("nuvik-host", {"integrations", "velmor", "status"}, d.environment()).out,
              "velmor earnings card: off\n");
}

}  // namespace
}  // namespace nuvik::host
