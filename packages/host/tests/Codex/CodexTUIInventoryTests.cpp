#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Codex/CodexTUIInventory.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

using Registration = CodexTUIInventory::Registration;

const std::string threadA = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string threadB = "bbbbbbbb-0000-4000-8000-000000000002";
const std::string threadC = "cccccccc-0000-4000-8000-000000000003";

JSONValue json(const std::string& text) {
    auto value = JSONValue::decode(std::string_view(text));
    EXPECT_TRUE(value) << text;
    return value.value_or(JSONValue());
}

std::string page(const std::string& entries) { return R"({"nextCursor":null,"data":[)" + entries + "]}"; }

std::string status(const std::string& origin, const std::string& extra = R"("pluginId":null,"environmentId":null)",
                   const std::string& state = "connected") {
    return R"({"name":"codex_tui","httpOrigin":")" + origin + R"(","runtimeStatus":")" + state + R"(",)" + extra +
           "}";
}

TEST(CodexTUIInventory, LoadedThreadsMustBeOneCompleteCanonicalPage) {
    std::string thirtyThree;
    for (int i = 0; i < 33; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "aaaaaaaa-0000-4000-8000-%012d", i);
        thirtyThree += (i ? ",\"" : "\"") + std::string(id) + "\"";
    }
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"a next cursor", R"({"nextCursor":"abc","data":[")" + threadA + R"("]})"},
        {"no cursor key", R"({"data":[")" + threadA + R"("]})"},
        {"33 entries", page(thirtyThree)},
        {"upper-case id", page("\"AAAAAAAA-0000-4000-8000-000000000001\"")},
        {"the same id twice", page("\"" + threadA + "\",\"" + threadA + "\"")},
        {"a number", page("\"" + threadA + "\",7")},
        {"not a UUID", page("\"thread-1\"")},
        {"data not an array", R"({"nextCursor":null,"data":{}})"},
        {"not an object", "[]"},
    };
    for (const auto& [name, text] : refused) {
        const auto ids = CodexTUIInventory::threadIDs(json(text));
        ASSERT_FALSE(ids) << name;
        EXPECT_EQ(ids.error(), CodexTUIFailure::cannotParseResponse) << name;
    }

    EXPECT_EQ(CodexTUIInventory::threadIDs(json(page(""))), std::set<std::string>{});
    EXPECT_EQ(CodexTUIInventory::threadIDs(json(page("\"" + threadA + "\",\"" + threadB + "\""))),
              (std::set<std::string>{threadA, threadB}));
}

TEST(CodexTUIInventory, OriginsMustBeExactlyLoopbackWithAPort) {
    const std::vector<std::string> refusedOrigins = {
        "http://127.0.0.1:0",     "http://127.0.0.1:08080", "http://127.0.0.1:8080/", "http://localhost:8080",
        "http://127.0.0.2:8080",  "https://127.0.0.1:8080", "http://127.0.0.1:",      "http://127.0.0.1:+80",
        "http://127.0.0.1:65536", "http://127.0.0.1:80 ",
    };
    for (const auto& origin : refusedOrigins) {
        CodexTUIInventory inventory;
        const auto recorded = inventory.record(json(page(status(origin))), threadA);
        ASSERT_FALSE(recorded) << origin;
        EXPECT_EQ(recorded.error(), CodexTUIFailure::cannotParseResponse) << origin;
        EXPECT_TRUE(inventory.ports.empty()) << origin;
    }

    CodexTUIInventory inventory;
    ASSERT_TRUE(inventory.record(json(page(status("http://127.0.0.1:8080"))), threadA));
    EXPECT_EQ(inventory.ports, (std::map<std::uint16_t, Registration>{{8080, {Registration::connected{threadA}}}}));
}

TEST(CodexTUIInventory, StatusPagesRefuseOtherServersAndThirdEntries) {
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"a third entry", page(status("http://127.0.0.1:1") + "," + status("http://127.0.0.1:2") + "," +
                               status("http://127.0.0.1:3"))},
        {"another server", page(R"({"name":"other","httpOrigin":"http://127.0.0.1:80","runtimeStatus":"connected",)"
                                R"("pluginId":null,"environmentId":null})")},
        {"an empty entry", page("{}")},
        {"a string entry", page("\"codex_tui\"")},
        {"no origin", page(R"({"name":"codex_tui","runtimeStatus":"connected"})")},
    };
    for (const auto& [name, text] : refused) {
        CodexTUIInventory inventory;
        EXPECT_FALSE(inventory.record(json(text), threadA)) << name;
    }
    // The bad second entry leaves the first one entered.
    CodexTUIInventory inventory;
    EXPECT_FALSE(inventory.record(json(page(status("http://127.0.0.1:5000") + ",{}")), threadA));
    EXPECT_TRUE(inventory.ports.contains(5000));
}

TEST(CodexTUIInventory, AnyDoubtMakesAPortAmbiguous) {
    const std::vector<std::pair<std::string, std::string>> doubtful = {
        {"a plugin id", status("http://127.0.0.1:7000", R"("pluginId":"p","environmentId":null)")},
        {"an environment id", status("http://127.0.0.1:7000", R"("pluginId":null,"environmentId":"e")")},
        {"no environment key", status("http://127.0.0.1:7000", R"("pluginId":null)")},
        {"starting", status("http://127.0.0.1:7000", R"("pluginId":null,"environmentId":null)", "starting")},
    };
    for (const auto& [name, entry] : doubtful) {
        CodexTUIInventory inventory;
        ASSERT_TRUE(inventory.record(json(page(entry)), threadA)) << name;
        EXPECT_EQ(inventory.ports.at(7000), Registration{Registration::ambiguous{}}) << name;
        EXPECT_EQ(inventory.binding({7000}), std::nullopt) << name;
    }

    // Reported by two threads; a later report of a third does not clear it.
    CodexTUIInventory inventory;
    ASSERT_TRUE(inventory.record(json(page(status("http://127.0.0.1:7000"))), threadA));
    ASSERT_TRUE(inventory.record(json(page(status("http://127.0.0.1:7000"))), threadB));
    EXPECT_EQ(inventory.ports.at(7000), Registration{Registration::ambiguous{}});
    ASSERT_TRUE(inventory.record(json(page(status("http://127.0.0.1:7000"))), threadC));
    EXPECT_EQ(inventory.ports.at(7000), Registration{Registration::ambiguous{}});
}

TEST(CodexTUIInventory, BindsOnlyThroughExactlyOneRegisteredPort) {
    CodexTUIInventory inventory;
    ASSERT_TRUE(inventory.record(json(page(status("http://127.0.0.1:7001"))), threadA));
    ASSERT_TRUE(inventory.record(json(page(status("http://127.0.0.1:7002"))), threadB));

    EXPECT_EQ(inventory.binding({7001, 9999}), (CodexTUIBinding{threadA, 7001}));
    EXPECT_EQ(inventory.binding({7001, 7002}), std::nullopt);
    EXPECT_EQ(inventory.binding({9999}), std::nullopt);
    EXPECT_EQ(inventory.binding({}), std::nullopt);
}

// ---- listening ports of real processes

struct Pipe {
    int ends[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(ends), 0); }
    ~Pipe() {
        for (int fd : ends)
            if (fd >= 0) ::close(fd);
    }
};

int listenOn(in_addr_t address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 1) != 0) return -1;
    return fd;
}

std::uint16_t portOf(int fd) {
    sockaddr_in where{};
    socklen_t length = sizeof where;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
    return ntohs(where.sin_port);
}

// A process that listens on 127.0.0.1 and 0.0.0.0 and sits in a session of
// its own: in the foreground of a new pseudo-terminal, in the background of
// it, or without any terminal.
class Listener {
public:
    enum class Place { foreground, background, noTerminal };

    explicit Listener(Place place) {
        int master = -1;
        std::string slave;
        if (place != Place::noTerminal) {
            master = ::posix_openpt(O_RDWR | O_NOCTTY);
            EXPECT_GE(master, 0);
            EXPECT_EQ(::grantpt(master), 0);
            EXPECT_EQ(::unlockpt(master), 0);
            slave = ::ptsname(master);
        }
        Pipe report;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls from here on.
            ::setsid();
            if (place != Place::noTerminal) {
                const int terminal = ::open(slave.c_str(), O_RDWR);
                if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) ::_exit(2);
                if (place == Place::background) {
                    // A new group that is not the terminal's foreground one.
                    ::setpgid(0, 0);
                    const pid_t child = ::fork();
                    if (child != 0) {
                        ::pause();
                        ::_exit(0);
                    }
                    ::setpgid(0, 0);
                } else {
                    ::tcsetpgrp(terminal, ::getpgrp());
                }
            }
            const int loopback = listenOn(INADDR_LOOPBACK);
            const int any = listenOn(INADDR_ANY);
            const std::uint16_t ports[3] = {portOf(loopback), portOf(any), 0};
            pid_t self = ::getpid();
            (void)!::write(report.ends[1], ports, sizeof ports);
            (void)!::write(report.ends[1], &self, sizeof self);
            for (;;) ::pause();
        }
        ::close(report.ends[1]);
        report.ends[1] = -1;
        std::uint16_t ports[3] = {};
        EXPECT_EQ(::read(report.ends[0], ports, sizeof ports), static_cast<ssize_t>(sizeof ports));
        EXPECT_EQ(::read(report.ends[0], &listening_, sizeof listening_), static_cast<ssize_t>(sizeof listening_));
        loopbackPort = ports[0];
        anyPort = ports[1];
        if (master >= 0) master_ = master;
    }
    ~Listener() {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::kill(listening_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        if (master_ >= 0) ::close(master_);
    }
    // The process holding the sockets.
    pid_t pid() const { return listening_; }
    void stop() const { ::kill(listening_, SIGSTOP); }

    std::uint16_t loopbackPort = 0;
    std::uint16_t anyPort = 0;

private:
    pid_t pid_ = -1;
    pid_t listening_ = -1;
    int master_ = -1;
};

TEST(CodexTUIListeners, ForegroundProcessReportsOnlyItsLoopbackPorts) {
    Listener listener(Listener::Place::foreground);
    ASSERT_NE(listener.loopbackPort, 0);
    EXPECT_EQ(CodexTUIInventory::listeners(listener.pid()), std::set<std::uint16_t>{listener.loopbackPort});
}

TEST(CodexTUIListeners, BackgroundStoppedOrDetachedProcessesReportNothing) {
    Listener background(Listener::Place::background);
    EXPECT_EQ(CodexTUIInventory::listeners(background.pid()), std::set<std::uint16_t>{});

    Listener detached(Listener::Place::noTerminal);
    EXPECT_EQ(CodexTUIInventory::listeners(detached.pid()), std::set<std::uint16_t>{});

    Listener stopped(Listener::Place::foreground);
    ASSERT_EQ(CodexTUIInventory::listeners(stopped.pid()), std::set<std::uint16_t>{stopped.loopbackPort});
    stopped.stop();
    bool seenStopped = false;
    for (int i = 0; i < 500 && !seenStopped; ++i) {
        seenStopped = CodexTUIInventory::listeners(stopped.pid()).empty();
        if (!seenStopped) ::usleep(2000);
    }
    EXPECT_TRUE(seenStopped);

    EXPECT_EQ(CodexTUIInventory::listeners(0), std::set<std::uint16_t>{});
    EXPECT_EQ(CodexTUIInventory::listeners(-1), std::set<std::uint16_t>{});
}

// A process's records as /proc shows them, written into a folder.
class FakeProc {
public:
    static constexpr int pid = 4242;
    explicit FakeProc(const std::string& stat, const std::string& tcp, std::vector<std::string> links)
        : root_(folder_.path()) {
        const auto process = root_ / std::to_string(pid);
        std::filesystem::create_directories(process / "fd");
        std::filesystem::create_directories(process / "net");
        std::ofstream(process / "stat") << stat;
        std::ofstream(process / "net" / "tcp") << tcp;
        int n = 0;
        for (const auto& link : links) std::filesystem::create_symlink(link, process / "fd" / std::to_string(n++));
    }
    const std::filesystem::path& root() const { return root_; }
    void chownProcess(uid_t uid) const { ::chown((root_ / std::to_string(pid)).c_str(), uid, uid); }

private:
    testing::TemporaryDirectory folder_;
    std::filesystem::path root_;
};

const std::string foregroundStat = "4242 (codex) S 1 4242 4242 34816 4242 4194560 0 0 0 0 0 0 0 0 20 0 1 0 100 0 0";
const std::string tcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
std::string tcpRow(const std::string& local, const std::string& state, const std::string& inode) {
    return "   0: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000     0        0 " +
           inode + " 1 0000000000000000 100 0 0 10 0\n";
}

TEST(CodexTUIListeners, ReadsTheProcessTableOfItsOwnSockets) {
    char loopback[9];
    std::snprintf(loopback, sizeof loopback, "%08X", htonl(INADDR_LOOPBACK));
    const std::string lo(loopback);
    const std::string table = tcpHeader + tcpRow(lo + ":1F90", "0A", "111") +  // 8080, ours, listening
                              tcpRow(lo + ":1F91", "01", "112") +              // established
                              tcpRow("00000000:1F92", "0A", "113") +           // 0.0.0.0
                              tcpRow(lo + ":1F93", "0A", "999");               // someone else's
    FakeProc proc(foregroundStat, table, {"socket:[111]", "socket:[112]", "socket:[113]", "/dev/null", "pipe:[5]"});
    EXPECT_EQ(CodexTUIInventory::listeners(FakeProc::pid, proc.root()), std::set<std::uint16_t>{8080});

    // Another user's process.
    proc.chownProcess(12345);
    EXPECT_EQ(CodexTUIInventory::listeners(FakeProc::pid, proc.root()), std::set<std::uint16_t>{});

    // A table it cannot read as one.
    FakeProc garbled(foregroundStat, tcpHeader + "   0: nonsense\n", {"socket:[111]"});
    EXPECT_EQ(CodexTUIInventory::listeners(FakeProc::pid, garbled.root()), std::set<std::uint16_t>{});
}

}  // namespace
}  // namespace nuvik::host
