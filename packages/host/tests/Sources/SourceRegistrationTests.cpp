#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "Sources/SourceRegistration.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host {
namespace {
using testing::readFile;
namespace fs = std::filesystem;
using testing::IoPool;
using testing::TemporaryDirectory;
using Kind = DetectedTool::Kind;
using State = DetectedTool::State;

std::vector<std::string> idsOf(const std::vector<SourceProbe>& probes) {
    std::vector<std::string> ids;
    for (const auto& probe : probes) ids.push_back(probe.id);
    return ids;
}

const SourceProbe& probeNamed(const std::vector<SourceProbe>& probes, const std::string& id) {
    for (const auto& probe : probes)
        if (probe.id == id) return probe;
    throw std::runtime_error("no probe " + id);
}

HostConfig::RezozeObservation observation(std::string directory, bool only) {
    HostConfig::RezozeObservation rezoze;
    rezoze.directory = std::move(directory);
    rezoze.only = only;
    return rezoze;
}

const std::vector<std::string> standardOrder{"zmx",  "revov", "tmux",    "zellij",   "wezterm", "kitty", "cmux",
                                             "rex",  "paradev", "t3code", "roro",    "terminal", "pi",   "opencode"};

TEST(SourceRegistrationTests, ProbeListFollowsTheConfiguration) {
    HostConfig::RezozeObservation keeper = observation("/nonexistent", false);
    HostConfig::RezozeObservation keeperOnly = observation("/nonexistent", true);
    std::vector<std::string> withKeeper = standardOrder;
    withKeeper.push_back("rezoze");
    struct Case {
        bool isolatedZmx;
        std::optional<HostConfig::RezozeObservation> rezoze;
        std::vector<std::string> expected;
    } cases[] = {
        {false, std::nullopt, standardOrder},
        {true, keeper, {"zmx"}},
        {true, std::nullopt, {"zmx"}},
        {false, keeperOnly, {"rezoze"}},
        {false, keeper, withKeeper},
    };
    for (const auto& c : cases) {
        HostConfig config;
        config.isolatedZmx = c.isolatedZmx;
        config.rezoze = c.rezoze;
        EXPECT_EQ(idsOf(SourceRegistration::probes(config)), c.expected);
    }
}

TEST(SourceRegistrationTests, KeeperProbeIsActiveWhenItsDirectoryOpens) {
    TemporaryDirectory directory;
    IoPool io;
    for (auto [path, expected] : {std::pair{directory.path(), SourceProbe::Status::active()},
                                  std::pair{directory.path() + "/missing", SourceProbe::Status::inactive()}}) {
        HostConfig config;
        config.rezoze = observation(path, true);
        auto probes = SourceRegistration::probes(config);
        ASSERT_EQ(probes.size(), 1u);
        EXPECT_EQ(probes[0].name, "Nuvik Tevra");
        EXPECT_FALSE(probes[0].isInstalled);
        EXPECT_EQ(io.run(probes[0].check()), expected) << path;
    }
}

TEST(SourceRegistrationTests, AbsentIntegrationsAreNeitherInstalledNorActive) {
    IoPool io;
    auto probes = SourceRegistration::probes("/nonexistent-home", {});
    for (const auto& probe : probes) {
        if (probe.id == "tmux") continue;
        // Some probes (zellij, wezterm, kitty, cmux, terminal) have no installed test.
        if (probe.isInstalled) {
            EXPECT_FALSE(probe.isInstalled()) << probe.id;
        }
        EXPECT_EQ(io.run(probe.check()), SourceProbe::Status::inactive()) << probe.id;
    }
    EXPECT_EQ(probeNamed(probes, "terminal").name, "Plain terminals");
    EXPECT_EQ(probeNamed(probes, "revov").hint, "Start revov and Nuvik picks it up.");
}

TEST(SourceRegistrationTests, TmuxSocketDirectory) {
    EXPECT_EQ(TmuxParsers::socketDirectory({}, 1000), fs::path("/tmp/tmux-1000"));
    EXPECT_EQ(TmuxParsers::socketDirectory({{"TMUX_TMPDIR", ""}}, 1000), fs::path("/tmp/tmux-1000"));
    EXPECT_EQ(TmuxParsers::socketDirectory({{"TMUX_TMPDIR", "/run/x"}}, 7), fs::path("/run/x/tmux-7"));
    EXPECT_EQ(TmuxParsers::socketDirectory({{"TMUX_TMPDIR", "/var/run//"}}, 501).string(), "/var/run/tmux-501");
    EXPECT_EQ(TmuxParsers::socketDirectory({{"TMUX_TMPDIR", "/"}}, 501).string(), "//tmux-501");
}

// A Unix socket bound at `path`, listening or not.
int boundSocket(const fs::path& path, bool listen) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    if (listen) ::listen(fd, 4);
    return fd;
}

TEST(SourceRegistrationTests, ListeningSocketsSkipStaleFilesAndLinks) {
    TemporaryDirectory directory;
    fs::path dir = directory.path();
    int a = boundSocket(dir / "b-live", true);
    int b = boundSocket(dir / "a-live", true);
    int stale = boundSocket(dir / "c-stale", false);
    std::ofstream(dir / "d-file") << "x";
    fs::create_symlink(dir / "a-live", dir / "e-link");
    EXPECT_EQ(UnixSocket::listening(dir, 32), (std::vector<fs::path>{dir / "a-live", dir / "b-live"}));
    EXPECT_EQ(UnixSocket::listening(dir, 1), (std::vector<fs::path>{dir / "a-live"}));
    EXPECT_TRUE(UnixSocket::listening(dir / "missing", 32).empty());
    for (int fd : {a, b, stale}) ::close(fd);
}

// A real tmux server under its own socket folder, killed at the end.
class TmuxServer {
public:
    explicit TmuxServer(const std::string& tmpdir)
        : environment_{{"TMUX_TMPDIR", tmpdir}, {"PATH", "/usr/bin:/bin"}, {"SHELL", "/bin/sh"}, {"TERM", "xterm"},
                       {"HOME", tmpdir}} {}
    bool start() { return tmux({"-f", "/dev/null", "-L", "nuvik-test", "new-session", "-d", "-s", "t"}); }
    bool stop() { return tmux({"-L", "nuvik-test", "kill-server"}); }
    ~TmuxServer() { stop(); }

private:
    bool tmux(std::vector<std::string> arguments) {
        testing::ChildProcess child("/usr/bin/tmux", "tmux", arguments, environment_);
        auto done = child.wait(std::chrono::seconds(10));
        return done && done->status == 0;
    }
    std::map<std::string, std::string> environment_;
};

TEST(SourceRegistrationTests, TmuxProbeFollowsARealServer) {
    if (!fs::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
    TemporaryDirectory tmpdir;
    IoPool io;
    Environment environment{{"TMUX_TMPDIR", tmpdir.path()}};
    auto probes = SourceRegistration::probes("/nonexistent-home", environment);
    const SourceProbe& probe = probeNamed(probes, "tmux");
    ASSERT_TRUE(probe.isInstalled);
    EXPECT_TRUE(probe.isInstalled());
    EXPECT_EQ(probe.hint, "Start tmux and Nuvik picks it up.");
    EXPECT_EQ(io.run(probe.check()), SourceProbe::Status::inactive());

    TmuxServer server(tmpdir.path());
    ASSERT_TRUE(server.start());
    EXPECT_EQ(io.run(probe.check()), SourceProbe::Status::active());
    // The settings rows see the same probe as available while no source claims it.
    auto rows = io.run(SourceRegistration::terminalTools(probes, {}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (DetectedTool{"tmux", "tmux", Kind::terminal, State::available, "Start tmux and Nuvik picks it up."}));

    ASSERT_TRUE(server.stop());
    // The server goes away a moment after kill-server returns.
    auto status = SourceProbe::Status::active();
    for (int i = 0; i < 100 && status != SourceProbe::Status::inactive(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        status = io.run(probe.check());
    }
    EXPECT_EQ(status, SourceProbe::Status::inactive());
}

TEST(SourceRegistrationTests, TerminalRowsFollowProbeOrderAndStates) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto probe = [calls](std::string id, std::optional<std::string> name, SourceProbe::Status status,
                         std::optional<bool> installed, std::optional<std::string> hint) {
        SourceProbe p;
        p.id = std::move(id);
        p.name = std::move(name);
        p.hint = std::move(hint);
        p.check = [calls, status]() -> boost::asio::awaitable<SourceProbe::Status> {
            ++*calls;
            co_return status;
        };
        if (installed) p.isInstalled = [value = *installed] { return value; };
        return p;
    };
    std::vector<SourceProbe> probes{
        probe("a", "Alpha", SourceProbe::Status::needsSetup("never asked"), true, "hint a"),
        probe("b", std::nullopt, SourceProbe::Status::needsSetup("Turn it on."), true, "hint b"),
        probe("c", "Gamma", SourceProbe::Status::active(), true, "hint c"),
        probe("d", "Delta", SourceProbe::Status::inactive(), false, "hint d"),
        probe("e", "Epsilon", SourceProbe::Status::inactive(), std::nullopt, "hint e"),
        probe("f", "Phi", SourceProbe::Status::inactive(), true, std::nullopt),
    };
    IoPool io;
    auto rows = io.run(SourceRegistration::terminalTools(probes, {"f", "zzz", "a"}));
    EXPECT_EQ(rows, (std::vector<DetectedTool>{
                        {"a", "Alpha", Kind::terminal, State::connected, std::nullopt},
                        {"b", "b", Kind::terminal, State::needsOptIn, "Turn it on."},
                        {"c", "Gamma", Kind::terminal, State::available, "hint c"},
                        {"f", "Phi", Kind::terminal, State::connected, std::nullopt},
                    }));
    EXPECT_EQ(calls->load(), 4);  // not for the connected a and f
}

TEST(SourceRegistrationTests, FixtureTerminals) {
    DetectedTool tmux{"tmux", "tmux", Kind::terminal, State::available, "Start tmux and Nuvik picks it up."};
    DetectedTool kitty{"kitty", "kitty", Kind::terminal, State::needsOptIn, "Turn on allow_remote_control in kitty.conf."};
    EXPECT_EQ(SourceRegistration::fixtureTerminals({}), (std::vector<DetectedTool>{tmux, kitty}));
    EXPECT_EQ(SourceRegistration::fixtureTerminals({"fixture-revov", "fixture-x"}),
              (std::vector<DetectedTool>{
                  {"fixture-revov", "revov (fixture)", Kind::terminal, State::connected, std::nullopt},
                  {"fixture-x", "zmx (fixture)", Kind::terminal, State::connected, std::nullopt},
                  tmux,
                  kitty,
              }));
}

TEST(SourceRegistrationTests, FixtureHomeIsPreparedOnceAndKeepsExistingSettings) {
    TemporaryDirectory data;
    fs::path home = SourceRegistration::fixtureHome(data.path());
    EXPECT_EQ(home, fs::path(data.path()) / "fixture-home");
    EXPECT_TRUE(fs::is_directory(home / ".codex"));
    std::string settings = readFile(home / ".claude/settings.json");
    EXPECT_EQ(settings, "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"say done\"}]}]}}\n");
    EXPECT_EQ(settings.size(), 79u);

    std::ofstream(home / ".claude/settings.json", std::ios::trunc) << "{}";
    SourceRegistration::fixtureHome(data.path());
    EXPECT_EQ(readFile(home / ".claude/settings.json"), "{}");
}

TEST(SourceRegistrationTests, FixtureEnvironment) {
    TemporaryDirectory data;
    HostConfig config;
    config.dataDirectory = data.path();
    auto environment = SourceRegistration::settingsEnvironment(config, true, nullptr);
    ASSERT_TRUE(environment.has_value());
    EXPECT_EQ(environment->home, fs::path(data.path()) / "fixture-home");
    EXPECT_FALSE(environment->executablePath.empty());
    EXPECT_FALSE(environment->githubCLI);
    EXPECT_FALSE(environment->restart);
    EXPECT_EQ(environment->apnsKeysPresent(), std::nullopt);
    IoPool io;
    EXPECT_TRUE(io.run(environment->velmorReachable()));
    std::vector<DetectedTool> machine = SourceRegistration::fixtureMachine();
    ASSERT_EQ(machine.size(), 3u);
    EXPECT_EQ(machine[1], (DetectedTool{"gh", "GitHub CLI", Kind::developerTool, State::off,
                                        "Turn on GitHub lookups to see pull requests and CI."}));
    for (std::optional<bool> lookups : {std::optional<bool>{true}, std::optional<bool>{false}, std::optional<bool>{}})
        EXPECT_EQ(io.run(environment->machine(lookups)), machine);
    EXPECT_EQ(io.run(environment->terminals({})).size(), 2u);
}

TEST(SourceRegistrationTests, RealEnvironmentUsesTheProbesAndTheMachine) {
    HostConfig config;
    config.rezoze = observation("/nonexistent", true);
    auto environment = SourceRegistration::settingsEnvironment(config, false, nullptr);
    ASSERT_TRUE(environment.has_value());
    EXPECT_EQ(environment->githubCLI, SourceRegistration::githubCLIPath().has_value());
    IoPool io;
    // The keeper probe alone, claimed by the detector: one connected row.
    EXPECT_EQ(io.run(environment->terminals({"rezoze"})),
              (std::vector<DetectedTool>{{"rezoze", "Nuvik Tevra", Kind::terminal, State::connected, std::nullopt}}));
}

TEST(SourceRegistrationTests, RunsUnderLaunchdOnlyWithTheExactLabel) {
    EXPECT_TRUE(SourceRegistration::runsUnderLaunchd({{"XPC_SERVICE_NAME", "com.corvane.nuvik-host"}}));
    for (const Environment& environment : {Environment{}, Environment{{"XPC_SERVICE_NAME", "com.corvane.other"}},
                                           Environment{{"XPC_SERVICE_NAME", "COM.CORVANE.NUVIK-HOST"}},
                                           Environment{{"XPC_SERVICE_NAME", ""}}})
        EXPECT_FALSE(SourceRegistration::runsUnderLaunchd(environment));
}

// Accepts connections on 127.0.0.1; answers each with `reply` (none: stays silent until closed).
class StubServer {
public:
    explicit StubServer(std::optional<std::string> reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(fd_, 4);
        socklen_t length = sizeof(address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            char buffer[4096];
            std::string request;
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::read(client, buffer, sizeof(buffer));
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            request_ = request;
            if (reply_) (void)!::write(client, reply_->data(), reply_->size());
            else ::read(client, buffer, sizeof(buffer));  // until the client gives up
            ::close(client);
        });
    }
    ~StubServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string request() {
        thread_.join();
        thread_ = std::thread([] {});
        return request_;
    }

private:
    std::optional<std::string> reply_;
    int fd_ = -1;
    int port_ = 0;
    std::string request_;
    std::thread thread_;
};

TEST(SourceRegistrationTests, DaemonAnswersWithAnyHttpStatus) {
    IoPool io;
    boost::asio::thread_pool blocking(1);
    StubServer server("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(io.run(SourceRegistration::daemonAnswers(server.url() + "/", blocking.get_executor())));
    EXPECT_EQ(server.request().substr(0, 20), "GET /status HTTP/1.1");
}

TEST(SourceRegistrationTests, DaemonDoesNotAnswer) {
    {
        StubServer silent(std::nullopt);
        EXPECT_FALSE(SourceRegistration::daemonAnswersBlocking(silent.url()));
    }
    int port = 0;
    {
        StubServer closed("");  // a port that was free a moment ago
        port = std::stoi(closed.url().substr(17));
        int poke = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // lets the stub's accept end
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::connect(poke, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::close(poke);
    }
    EXPECT_FALSE(SourceRegistration::daemonAnswersBlocking("http://127.0.0.1:" + std::to_string(port)));
    EXPECT_FALSE(SourceRegistration::daemonAnswersBlocking("file:///etc/hostname"));
}

}  // namespace
}  // namespace nuvik::host
