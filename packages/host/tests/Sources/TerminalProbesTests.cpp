#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Sources/SourceRegistration.hpp"
#include "Sources/TerminalProbes.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host {
namespace {
namespace fs = std::filesystem;
using Status = SourceProbe::Status;
using testing::IoPool;
using testing::TemporaryDirectory;
using testing::writeScript;

// A Unix socket bound at `path`; listening unless `listen` is false (a stale socket file).
class BoundSocket {
public:
    BoundSocket(const fs::path& path, bool listen = true, bool inheritable = false) {
        fs::create_directories(path.parent_path());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | (inheritable ? 0 : SOCK_CLOEXEC), 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
        if (listen) ::listen(fd_, 4);
    }
    ~BoundSocket() { ::close(fd_); }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

private:
    int fd_ = -1;
};

// A temporary home with an empty ".local/bin", and a context over it.
struct Home {
    TemporaryDirectory directory;
    fs::path home = directory.path();
    fs::path bin = home / ".local/bin";
    TerminalProbeContext context;

    Home() {
        fs::create_directories(bin);
        context.runner = std::make_shared<ProcessCommandRunner>();
        context.home = home;
        // No inherited socket folders: every case names its own.
        context.environment = {{"TMPDIR", (home / "tmp").string()}};
    }
    void tool(const std::string& name, const std::string& body = "exit 0\n") { writeScript(bin / name, body); }
    std::set<std::string> claimed() const { return context.claimed->get(); }
};

Status checked(IoPool& io, const SourceProbe& probe) { return io.run(probe.check()); }

TEST(TerminalProbesTests, SevenProbesInOrderWithTheirNamesAndHints) {
    Home h;
    auto probes = SourceRegistration::terminalProbes(h.context);
    struct Row {
        std::string id;
        std::optional<std::string> name;
        bool hasInstalledTest;
        std::optional<std::string> hint;
    };
    std::vector<Row> expected{
        {"zellij", "Zellij", false, std::nullopt},
        {"wezterm", "WezTerm", false, std::nullopt},
        {"kitty", std::nullopt, false, std::nullopt},
        {"cmux", std::nullopt, false, std::nullopt},
        {"rex", "Rex", true, "Start Rex and Nuvik picks it up."},
        {"paradev", "Paradev", true, "Open a workspace in Paradev and Nuvik picks it up in read-only mode."},
        {"t3code", "T3 Code", true, "Start a thread in T3 Code and Nuvik picks it up in read-only mode."},
    };
    ASSERT_EQ(probes.size(), expected.size());
    IoPool io;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        EXPECT_EQ(probes[i].id, expected[i].id);
        EXPECT_EQ(probes[i].name, expected[i].name) << expected[i].id;
        EXPECT_EQ(bool(probes[i].isInstalled), expected[i].hasInstalledTest) << expected[i].id;
        if (probes[i].isInstalled) {
            EXPECT_FALSE(probes[i].isInstalled()) << expected[i].id;
        }
        EXPECT_EQ(probes[i].hint, expected[i].hint) << expected[i].id;
        // Nothing is installed in this home: every probe answers inactive.
        EXPECT_EQ(checked(io, probes[i]), Status::inactive()) << expected[i].id;
    }
    auto plain = SourceRegistration::plainTerminalProbe(h.context);
    EXPECT_EQ(plain.id, "terminal");
    EXPECT_EQ(plain.name, "Plain terminals");
    EXPECT_FALSE(plain.isInstalled);
    EXPECT_FALSE(plain.hint);
}

TEST(TerminalProbesTests, ClaimChangesTheSharedSetInPlace) {
    TerminalProbeContext context;
    TerminalProbeContext copy = context;  // shares the set, as every probe does
    context.claim("kitty", true);
    copy.claim("cmux", true);
    context.claim("kitty", true);
    EXPECT_EQ(copy.claimed->get(), (std::set<std::string>{"cmux", "kitty"}));
    copy.claim("kitty", false);
    copy.claim("absent", false);
    EXPECT_EQ(context.claimed->get(), (std::set<std::string>{"cmux"}));
}

TEST(TerminalProbesTests, ZellijIsActiveWhileItsSocketFolderHasAListener) {
    IoPool io;
    struct Case {
        const char* what;
        bool installed;
        std::string variable;   // names the socket folder's base, or empty for TMPDIR
        std::string subfolder;  // where the socket goes, under the base
        int listeners;
        bool staleOnly;
        Status expected;
    } cases[] = {
        {"no zellij executable", false, "ZELLIJ_SOCKET_DIR", "contract_version_1", 1, false, Status::inactive()},
        {"own socket folder", true, "ZELLIJ_SOCKET_DIR", "contract_version_1", 1, false, Status::active()},
        {"runtime folder", true, "XDG_RUNTIME_DIR", "zellij/contract_version_1", 1, false, Status::active()},
        {"temporary folder", true, "", "", 1, false, Status::active()},
        {"more than 32 sockets", true, "XDG_RUNTIME_DIR", "zellij/contract_version_1", 40, false, Status::active()},
        {"stale socket only", true, "ZELLIJ_SOCKET_DIR", "contract_version_1", 1, true, Status::inactive()},
        {"wrong contract folder", true, "ZELLIJ_SOCKET_DIR", "contract_version_2", 1, false, Status::inactive()},
    };
    for (const auto& c : cases) {
        Home h;
        if (c.installed) h.tool("zellij");
        fs::path base = h.home / "run";
        fs::path folder = base / c.subfolder;
        if (c.variable.empty()) folder = h.home / "tmp" / ("zellij-" + std::to_string(::getuid())) / "contract_version_1";
        else h.context.environment[c.variable] = base.string();
        std::vector<std::unique_ptr<BoundSocket>> sockets;
        for (int i = 0; i < c.listeners; ++i)
            sockets.push_back(std::make_unique<BoundSocket>(folder / ("s" + std::to_string(i)), !c.staleOnly));
        EXPECT_EQ(checked(io, SourceRegistration::zellijProbe(h.context)), c.expected) << c.what;
    }
}

TEST(TerminalProbesTests, ZellijSocketFolders) {
    EXPECT_EQ(ZellijParsers::socketDirectories({{"ZELLIJ_SOCKET_DIR", "/z"}, {"XDG_RUNTIME_DIR", "/run/user/5"}}, 5),
              (std::vector<fs::path>{"/z/contract_version_1"}));
    EXPECT_EQ(ZellijParsers::socketDirectories({{"XDG_RUNTIME_DIR", "/run/user/5"}, {"TMPDIR", "/t"}}, 5),
              (std::vector<fs::path>{"/run/user/5/zellij/contract_version_1", "/t/zellij-5/contract_version_1"}));
    EXPECT_EQ(ZellijParsers::socketDirectories({{"ZELLIJ_SOCKET_DIR", ""}, {"XDG_RUNTIME_DIR", "relative"}}, 7),
              (std::vector<fs::path>{"/tmp/zellij-7/contract_version_1"}));
}

TEST(TerminalProbesTests, WezTermSocketsAndProbe) {
    Home h;
    fs::path runtime = h.home / "run/wezterm";
    h.context.environment["XDG_RUNTIME_DIR"] = (h.home / "run").string();
    EXPECT_EQ(WezTermParsers::runtimeDirectory(h.context.environment, h.home), runtime);
    EXPECT_EQ(WezTermParsers::runtimeDirectory({}, h.home), h.home / ".local/share/wezterm");

    BoundSocket gui(runtime / "gui-sock-42");
    BoundSocket sock(runtime / "sock");
    BoundSocket other(runtime / "other-sock");
    BoundSocket stale(runtime / "gui-sock-1", false);
    BoundSocket own(h.home / "elsewhere/own");
    Environment withOwn{{"WEZTERM_UNIX_SOCKET", (runtime / "sock").string()}};
    // The variable's socket comes first and is not repeated; "other-sock" and the stale one never count.
    EXPECT_EQ(WezTermParsers::listeningSockets(withOwn, runtime),
              (std::vector<fs::path>{runtime / "sock", runtime / "gui-sock-42"}));
    EXPECT_EQ(WezTermParsers::listeningSockets({{"WEZTERM_UNIX_SOCKET", (h.home / "elsewhere/own").string()}},
                                               h.home / "missing"),
              (std::vector<fs::path>{h.home / "elsewhere/own"}));

    IoPool io;
    EXPECT_EQ(checked(io, SourceRegistration::weztermProbe(h.context)), Status::inactive());  // no executable
    h.tool("wezterm");
    EXPECT_EQ(checked(io, SourceRegistration::weztermProbe(h.context)), Status::active());
    h.context.environment["XDG_RUNTIME_DIR"] = (h.home / "empty").string();
    EXPECT_EQ(checked(io, SourceRegistration::weztermProbe(h.context)), Status::inactive());
}

// A process whose argv[0] ends in "/kitty" (a link to sleep), holding `socketFd` when given.
class FakeKitty {
public:
    FakeKitty(const fs::path& folder) {
        fs::path kitty = folder / "kitty";
        fs::create_directories(folder);
        fs::create_symlink("/bin/sleep", kitty);
        pid_ = ::fork();
        if (pid_ == 0) {
            char* argv[] = {const_cast<char*>(kitty.c_str()), const_cast<char*>("30"), nullptr};
            ::execv(kitty.c_str(), argv);
            ::_exit(127);
        }
        // Wait until the exec shows in /proc, so the scan sees "kitty" and not this test.
        for (int i = 0; i < 200; ++i) {
            if (testing::readFile("/proc/" + std::to_string(pid_) + "/cmdline").starts_with(kitty.string())) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~FakeKitty() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

TEST(TerminalProbesTests, KittyFollowsItsProcessesAndTheirSockets) {
    IoPool io;
    Home h;
    h.context.claim("kitty", true);
    // Not installed: inactive without looking, even while a kitty runs; the claim is not touched.
    {
        FakeKitty running(h.home / "elsewhere");
        EXPECT_EQ(checked(io, SourceRegistration::kittyProbe(h.context)), Status::inactive());
        EXPECT_EQ(h.claimed(), (std::set<std::string>{"kitty"}));
    }
    h.tool("kitty");
    auto probe = SourceRegistration::kittyProbe(h.context);
    // Installed, not running.
    EXPECT_FALSE(KittyProtocol::sockets().kittyRunning);
    EXPECT_EQ(checked(io, probe), Status::inactive());
    EXPECT_TRUE(h.claimed().empty());
    // Running without remote control.
    h.context.claim("kitty", true);
    {
        FakeKitty running(h.home / "app1");
        EXPECT_EQ(checked(io, probe),
                  Status::needsSetup("needs remote control turned on (allow_remote_control and listen_on in kitty.conf)"));
        EXPECT_TRUE(h.claimed().empty());
    }
    // Running with a listening socket that it holds open.
    {
        fs::path path = h.home / "kitty-sock";
        auto socket = std::make_unique<BoundSocket>(path, true, true);
        FakeKitty running(h.home / "app2");
        socket.reset();  // only the kitty process holds it now
        auto found = KittyProtocol::sockets();
        EXPECT_TRUE(found.kittyRunning);
        EXPECT_EQ(found.sockets, (std::vector<fs::path>{path}));
        EXPECT_EQ(checked(io, probe), Status::active());
        EXPECT_EQ(h.claimed(), (std::set<std::string>{"kitty"}));
    }
}

std::string cmuxReply(const std::string& mode, const fs::path& socket) {
    return "printf '%s' '{\"effective_mode\":\"" + mode + "\",\"socket_path\":\"" + socket.string() + "\"}'\n";
}

TEST(TerminalProbesTests, CmuxAnswersByModeAndSocket) {
    IoPool io;
    struct Case {
        const char* what;
        std::optional<std::string> script;  // none: no cmux installed
        bool live;
        Status expected;
    } cases[] = {
        {"allowAll with a live socket", cmuxReply("allowAll", "@SOCKET@"), true, Status::active()},
        {"automation with a live socket", cmuxReply("automation", "@SOCKET@"), true, Status::active()},
        {"other mode with a live socket", cmuxReply("cmuxOnly", "@SOCKET@"), true,
         Status::needsSetup("needs Settings > Automation > Socket Control Mode: Automation mode")},
        {"allowAll with a stale socket", cmuxReply("allowAll", "@SOCKET@"), false, Status::inactive()},
        {"status command fails", "echo '{}'; exit 1\n", true, Status::inactive()},
        {"status is not JSON", "echo socket ok\n", true, Status::inactive()},
        {"no cmux", std::nullopt, true, Status::inactive()},
    };
    for (const auto& c : cases) {
        Home h;
        fs::path socketPath = h.home / "cmux.sock";
        BoundSocket socket(socketPath, c.live);
        if (c.script) {
            std::string body = *c.script;
            if (auto at = body.find("@SOCKET@"); at != std::string::npos) body.replace(at, 8, socketPath.string());
            h.tool("cmux", body);
        }
        if (c.expected == Status::active()) h.context.claim("other", true);
        else h.context.claim("cmux", true);
        EXPECT_EQ(checked(io, SourceRegistration::cmuxProbe(h.context)), c.expected) << c.what;
        std::set<std::string> claims = c.expected == Status::active() ? std::set<std::string>{"cmux", "other"}
                                                                      : std::set<std::string>{};
        EXPECT_EQ(h.claimed(), claims) << c.what;
    }
}

TEST(TerminalProbesTests, CmuxStatusRunsTheStatusCommand) {
    IoPool io;
    Home h;
    auto runner = h.context.runner;
    // The arguments reach the tool as given.
    h.tool("cmux", "[ \"$1 $2\" = 'socket-status --json' ] || exit 3\n"
                   "echo '{\"configured_mode\":\"automation\",\"socket_path\":\"/run/cmux.sock\"}'\n");
    EXPECT_EQ(io.run(SourceRegistration::cmuxStatus(h.bin / "cmux", runner)),
              (CmuxSocketStatus{"automation", "/run/cmux.sock"}));
    EXPECT_EQ(io.run(SourceRegistration::cmuxStatus(std::nullopt, runner)), std::nullopt);
    EXPECT_EQ(io.run(SourceRegistration::cmuxStatus(h.bin / "missing", runner)), std::nullopt);
    h.tool("cmux", "echo '{\"configured_mode\":\"automation\",\"socket_path\":\"/run/cmux.sock\"}'; exit 1\n");
    EXPECT_EQ(io.run(SourceRegistration::cmuxStatus(h.bin / "cmux", runner)), std::nullopt);
}

TEST(TerminalProbesTests, CmuxStatusReplies) {
    std::string longMode(40, 'm');
    struct Case {
        std::string json;
        std::optional<CmuxSocketStatus> expected;
    } cases[] = {
        {R"({"effective_mode":"allowAll","configured_mode":"off","socket_path":"/a"})", CmuxSocketStatus{"allowAll", "/a"}},
        {R"({"configured_mode":"automation","socket_path":"/b"})", CmuxSocketStatus{"automation", "/b"}},
        // A present effective mode that is not text is not replaced by the configured one.
        {R"({"effective_mode":1,"configured_mode":"automation","socket_path":"/b"})", std::nullopt},
        {R"({"effective_mode":"allowAll","socket_path":"relative"})", std::nullopt},
        {R"({"effective_mode":"allowAll"})", std::nullopt},
        {R"({"socket_path":"/a"})", std::nullopt},
        {R"(["allowAll","/a"])", std::nullopt},
        {"not json", std::nullopt},
        {R"({"effective_mode":")" + longMode + R"(","socket_path":"/c"})", CmuxSocketStatus{std::string(32, 'm'), "/c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(CmuxProtocol::status(c.json), c.expected) << c.json;
    EXPECT_TRUE((CmuxSocketStatus{"allowAll", "/"}).admitsNuvik());
    EXPECT_FALSE((CmuxSocketStatus{"AllowAll", "/"}).admitsNuvik());
}

TEST(TerminalProbesTests, RexIsActiveWhenItsListingSucceedsWhole) {
    IoPool io;
    struct Case {
        const char* what;
        std::string script;
        Status expected;
    } cases[] = {
        {"listing exits 0", "[ \"$1 $2\" = 'ls --json' ] || exit 2\necho '{\"blocks\":[]}'\n", Status::active()},
        {"listing exits 1", "echo '[]'; exit 1\n", Status::inactive()},
        {"listing larger than the cap", "head -c 600000 /dev/zero | tr '\\0' x\n", Status::inactive()},
    };
    for (const auto& c : cases) {
        Home h;
        h.tool("rex", c.script);
        auto rex = RexCLI::findExecutable(ExecutableLocator::defaultDirectories(h.home));
        ASSERT_EQ(rex, h.bin / "rex");
        auto probe = SourceRegistration::rexProbe(h.context, rex);
        EXPECT_TRUE(probe.isInstalled());
        EXPECT_EQ(checked(io, probe), c.expected) << c.what;
    }
    Home h;
    auto none = SourceRegistration::rexProbe(h.context, std::nullopt);
    EXPECT_FALSE(none.isInstalled());
    EXPECT_EQ(checked(io, none), Status::inactive());
}

TEST(TerminalProbesTests, RexIsNeverLookedUpOnTheSearchPath) {
    Home h;
    fs::path pathFolder = h.home / "on-path";
    fs::create_directories(pathFolder);
    writeScript(pathFolder / "rex", "exit 0\n");
    std::string saved = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", (pathFolder.string() + ":/usr/bin:/bin").c_str(), 1);
    auto found = RexCLI::findExecutable({h.bin});
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(found, std::nullopt);
    EXPECT_EQ(RexCLI::findExecutable({h.bin, pathFolder}), pathFolder / "rex");
    EXPECT_EQ(RexCLI::listRequest("/x/rex"),
              CommandRequest("/x/rex", {"ls", "--json"}, std::nullopt, std::chrono::seconds(3), 524'288));
}

TEST(TerminalProbesTests, ParadevAndT3CodeLookForTheirDatabases) {
    IoPool io;
    TemporaryDirectory folder;
    fs::path path = folder.path();
    std::optional<fs::path> answer;
    SourceRegistration::FolderLookup lookup = [&answer] { return answer; };
    Home h;
    auto paradev = SourceRegistration::paradevProbe(h.context, lookup);
    auto t3code = SourceRegistration::t3codeProbe(h.context, lookup);
    struct Case {
        std::optional<fs::path> folder;
        std::vector<std::string> files;
        Status paradev, t3code;
    } cases[] = {
        {std::nullopt, {"local.db", "statev2.sqlite"}, Status::inactive(), Status::inactive()},
        {path, {}, Status::inactive(), Status::inactive()},
        {path, {"local.db"}, Status::active(), Status::inactive()},
        {path, {"state.sqlite"}, Status::inactive(), Status::active()},
        {path, {"statev2.sqlite"}, Status::inactive(), Status::active()},
    };
    for (const auto& c : cases) {
        for (const char* name : {"local.db", "state.sqlite", "statev2.sqlite"}) fs::remove(path / name);
        for (const auto& name : c.files) std::ofstream(path / name) << "x";
        answer = c.folder;
        // The folder is asked anew on every check.
        EXPECT_EQ(paradev.isInstalled(), c.folder.has_value());
        EXPECT_EQ(t3code.isInstalled(), c.folder.has_value());
        EXPECT_EQ(checked(io, paradev), c.paradev) << c.files.size();
        EXPECT_EQ(checked(io, t3code), c.t3code) << c.files.size();
    }
}

TEST(TerminalProbesTests, ParadevAndT3CodeDefaultFolders) {
    TemporaryDirectory directory;
    fs::path home = directory.path();
    fs::path own = home / "own";
    EXPECT_EQ(ParadevParsers::defaultHomeDirectory({}, home), std::nullopt);
    EXPECT_EQ(T3CodeParsers::defaultDataDirectory({}, home), std::nullopt);
    fs::create_directories(home / ".superset");
    fs::create_directories(home / ".t3code/userdata");
    EXPECT_EQ(ParadevParsers::defaultHomeDirectory({}, home), home / ".superset");
    EXPECT_EQ(T3CodeParsers::defaultDataDirectory({}, home), home / ".t3code/userdata");
    fs::create_directories(home / ".paradev");
    fs::create_directories(home / ".t3/userdata");
    EXPECT_EQ(ParadevParsers::defaultHomeDirectory({}, home), home / ".paradev");
    EXPECT_EQ(T3CodeParsers::defaultDataDirectory({}, home), home / ".t3/userdata");
    // Variables count only when absolute and present on disk; a missing one does not stop the search.
    fs::create_directories(own / "userdata");
    Environment missing{{"PARADEV_HOME_DIR", (home / "nope").string()}, {"T3CODE_DATA_DIR", (home / "nope").string()},
                        {"SUPERSET_HOME_DIR", "own"}};
    EXPECT_EQ(ParadevParsers::defaultHomeDirectory(missing, home), home / ".paradev");
    EXPECT_EQ(T3CodeParsers::defaultDataDirectory(missing, home), home / ".t3/userdata");
    Environment set{{"SUPERSET_HOME_DIR", own.string()}, {"T3_HOME", own.string()}};
    EXPECT_EQ(ParadevParsers::defaultHomeDirectory(set, home), own);
    EXPECT_EQ(T3CodeParsers::defaultDataDirectory(set, home), own / "userdata");
}

TEST(TerminalProbesTests, PlainTerminalsNeedSignsOfAnAgent) {
    IoPool io;
    struct Case {
        const char* what;
        std::string tool;    // in ~/.local/bin
        std::string folder;  // in the home folder
        Status expected;
    } cases[] = {
        {"nothing", "", "", Status::inactive()},
        {"claude", "claude", "", Status::active()},
        {"codex", "codex", "", Status::active()},
        {"agy", "agy", "", Status::active()},
        {"another tool", "gemini", "", Status::inactive()},
        {"claude sessions", "", ".claude/sessions", Status::active()},
        {"codex sessions", "", ".codex/sessions", Status::active()},
        {"antigravity presence", "", ".gemini/antigravity-cli/presence", Status::active()},
        {"claude folder without sessions", "", ".claude/projects", Status::inactive()},
    };
    for (const auto& c : cases) {
        Home h;
        if (!c.tool.empty()) h.tool(c.tool);
        if (!c.folder.empty()) fs::create_directories(h.home / c.folder);
        EXPECT_EQ(checked(io, SourceRegistration::plainTerminalProbe(h.context)), c.expected) << c.what;
    }
}

TEST(TerminalProbesTests, HostProbeListUsesTheseProbes) {
    Home h;
    h.tool("zmx", "exit 1\n");
    auto probes = SourceRegistration::probes(h.home, h.context.environment);
    ASSERT_GE(probes.size(), 12u);
    EXPECT_EQ(probes[0].id, "zmx");
    EXPECT_TRUE(probes[0].isInstalled());  // the home folder's ".local/bin/zmx"
    EXPECT_EQ(probes[7].id, "rex");
    EXPECT_EQ(probes[7].hint, "Start Rex and Nuvik picks it up.");
    EXPECT_EQ(probes[11].id, "terminal");
    EXPECT_EQ(probes[11].name, "Plain terminals");
}

}  // namespace
}  // namespace nuvik::host
