// Process readings and listening ports from /proc: parsers on fixed text,
// a recorded proc tree, and real child processes of this test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "Process/KernelProcess.hpp"
#include "Resources/ListeningPortScanner.hpp"
#include "Resources/ProcessUsage.hpp"
#include "Resources/ResourceSampler.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string statLine(std::string pidAndName, int fieldsAfterName, std::map<int, std::string> values = {}) {
    std::string line = pidAndName;
    for (int field = 0; field < fieldsAfterName; ++field) {
        auto found = values.find(field);
        line += ' ';
        line += found != values.end() ? found->second : std::string(field == 0 ? "S" : "7");
    }
    return line + "\n";
}

TEST(ProcessUsage, ParsesStatLines) {
    auto parsed = ProcessUsage::parseStat(statLine("42 (a) (b)", 22, {{1, "41"}, {11, "3"}, {12, "4"}, {19, "900"}}));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->pid, 42);
    EXPECT_EQ(parsed->comm, "a) (b");
    EXPECT_EQ(parsed->ppid, 41);
    EXPECT_EQ(parsed->utimeTicks, 3u);
    EXPECT_EQ(parsed->stimeTicks, 4u);
    EXPECT_EQ(parsed->startTicks, 900u);

    struct Case {
        std::string name;
        std::string text;
        bool parses;
    } cases[] = {
        {"21 fields", statLine("42 (x)", 21), false},
        {"22 fields", statLine("42 (x)", 22), true},
        {"negative child time", statLine("42 (x)", 22, {{13, "-5"}}), true},
        {"negative own time", statLine("42 (x)", 22, {{11, "-5"}}), false},
        {"pid 0", statLine("0 (x)", 22), false},
        {"no name", "42 x S 1\n", false},
        {"over 64 KiB", statLine("42 (x)", 22) + std::string(65'536, ' '), false},
    };
    for (const auto& c : cases) EXPECT_EQ(ProcessUsage::parseStat(c.text).has_value(), c.parses) << c.name;
    EXPECT_EQ(ProcessUsage::parseStat(statLine("42 (x)", 22, {{13, "-5"}, {0, "Z"}}))->cutimeTicks, 0u);
}

TEST(ListeningPortScanner, IgnoresTheHostsOwnKindOfPrograms) {
    struct Case {
        std::optional<std::string> name;
        bool ignored;
    } cases[] = {
        {std::nullopt, false}, {"", false},       {"   ", false},          {"node", false},
        {"tmux", true},        {" Claude \n", true}, {"/opt/x/Codex", true}, {"language_server_linux_x64", true},
        {"language_server", true}, {"language-server", false}, {"vite", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ListeningPortScanner::isIgnoredProcess(c.name), c.ignored) << c.name.value_or("(none)");
}

// A proc tree on disk: one process holding two sockets, and the kernel's tables.
struct FakeProc {
    testing::TemporaryDirectory dir;
    fs::path root = dir.path();

    FakeProc(const std::string& name, const std::vector<std::string>& tcp, const std::vector<std::string>& tcp6) {
        fs::create_directories(root / "77" / "fd");
        fs::create_directories(root / "net");
        std::ofstream(root / "77" / "stat") << statLine("77 (" + name + ")", 22);
        fs::create_symlink("socket:[111]", root / "77" / "fd" / "3");
        fs::create_symlink("socket:[222]", root / "77" / "fd" / "4");
        fs::create_symlink("pipe:[333]", root / "77" / "fd" / "5");
        fs::create_symlink("socket:[]", root / "77" / "fd" / "6");
        auto table = [](const fs::path& path, const std::vector<std::string>& rows) {
            std::ofstream out(path);
            out << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
            for (const auto& row : rows) out << row << "\n";
        };
        table(root / "net" / "tcp", tcp);
        table(root / "net" / "tcp6", tcp6);
    }
};

std::string row(const std::string& local, const std::string& state, const std::string& inode) {
    return "   0: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000  1000        0 " +
           inode + " 1 0000000000000000 100 0 0 10 0";
}

TEST(ListeningPortScanner, ReadsOnlyTheProcesssOwnLoopbackListeners) {
    FakeProc proc("vite",
                  {row("0100007F:0BB8", "0A", "111"),      // 127.0.0.1:3000
                   row("0501A8C0:0BB9", "0A", "111"),      // a LAN address
                   row("00000000:C000", "0A", "222"),      // 0.0.0.0:49152, ephemeral
                   row("00000000:BFFF", "0A", "222"),      // 0.0.0.0:49151
                   row("0100007F:1F90", "01", "111"),      // established
                   row("0100007F:1F91", "0A", "999")},     // another process's socket
                  {row("00000000000000000000000000000000:1435", "0A", "222"),   // [::]:5173
                   row("00000000000000000000000001000000:1436", "0A", "111"),   // [::1]:5174
                   row("0000000000000000FFFF00000100007F:1437", "0A", "111")}); // mapped 127.0.0.1:5175
    auto ports = ListeningPortScanner::listeningPorts(77, true, proc.root.string());
    EXPECT_EQ(ports, (std::vector<ListeningPort>{
                         ListeningPort{3000, "127.0.0.1", "vite", 77}, ListeningPort{49151, "0.0.0.0", "vite", 77},
                         ListeningPort{5173, "*", "vite", 77}, ListeningPort{5174, "::1", "vite", 77},
                         ListeningPort{5175, "127.0.0.1", "vite", 77}}));
    auto unfiltered = ListeningPortScanner::listeningPorts(77, false, proc.root.string());
    EXPECT_EQ(unfiltered.size(), 6u);
    EXPECT_EQ(unfiltered[1], (ListeningPort{49152, "0.0.0.0", "vite", 77}));
    // The cap stops before the IPv6 table.
    EXPECT_EQ(ListeningPortScanner::listeningPorts(77, true, proc.root.string(), 2032, 1),
              std::vector<ListeningPort>{(ListeningPort{3000, "127.0.0.1", "vite", 77})});
    EXPECT_TRUE(ListeningPortScanner::listeningPorts(1, false, proc.root.string()).empty());

    FakeProc agent("claude", {row("0100007F:0BB8", "0A", "111")}, {});
    EXPECT_TRUE(ListeningPortScanner::listeningPorts(77, true, agent.root.string()).empty());
    EXPECT_EQ(ListeningPortScanner::listeningPorts(77, false, agent.root.string()).size(), 1u);
}

// A child of this test; killed and reaped at the end.
struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

TEST(ProcessUsage, MeasuresABusyChild) {
    constexpr std::size_t megabytes = 64;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    Child child;
    child.pid = ::fork();
    ASSERT_GE(child.pid, 0);
    if (child.pid == 0) {
        // Only system calls after fork: this test process has threads.
        void* memory = ::mmap(nullptr, megabytes << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) ::_exit(1);
        std::memset(memory, 1, megabytes << 20);
        (void)!::write(ready[1], "r", 1);
        for (;;) asm volatile("" ::: "memory");
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    auto table = ProcessUsage::table();
    ASSERT_TRUE(table.contains(child.pid));
    EXPECT_EQ(table.at(child.pid).parent, ::getpid());
    EXPECT_FALSE(table.at(child.pid).zombie);
    auto facts = KernelProcess::facts(child.pid);
    ASSERT_TRUE(facts);
    EXPECT_EQ(table.at(child.pid).start, facts->startSeconds * 1'000'000 + facts->startMicros);

    ResourceSampler sampler;
    auto clock = [] { return std::chrono::duration_cast<ResourceSampler::Instant>(std::chrono::steady_clock::now().time_since_epoch()); };
    const ResourceSampler::Roots roots{{"busy", {child.pid}}};
    auto sample = [&] {
        return sampler.sample(ProcessUsage::table(), roots, 0, clock(), [](std::int32_t pid) { return ProcessUsage::read(pid); },
                              [](std::int32_t) { return std::vector<ListeningPort>{}; }, 150ms, clock);
    };
    auto first = sample();
    EXPECT_EQ(first.at("busy").cpuPercent, std::nullopt);
    EXPECT_EQ(first.at("busy").processes, 1);
    EXPECT_GE(first.at("busy").memoryBytes, (megabytes << 20));

    auto before = ProcessUsage::read(child.pid);
    ASSERT_EQ(before.kind, ProcessReading::Kind::usage);
    // Long enough for the kernel's tick-grained counters to move.
    std::this_thread::sleep_for(500ms);
    auto second = sample();
    auto after = ProcessUsage::read(child.pid);
    EXPECT_GT(after.cpu, before.cpu);
    ASSERT_TRUE(second.at("busy").cpuPercent);
    EXPECT_GT(*second.at("busy").cpuPercent, 0.0);
    EXPECT_GE(second.at("busy").memoryBytes, (megabytes << 20));

    ::kill(child.pid, SIGKILL);
    // Killed but not reaped: a zombie that is neither read nor counted.
    EXPECT_TRUE(testing::eventually([&] {
        auto now = ProcessUsage::table();
        return now.contains(child.pid) && now.at(child.pid).zombie;
    }));
    EXPECT_EQ(sample().at("busy").processes, 0);
    const pid_t reaped = child.pid;
    ::waitpid(reaped, nullptr, 0);
    child.pid = -1;
    EXPECT_EQ(ProcessUsage::read(reaped).kind, ProcessReading::Kind::gone);
}

// Binds the first free port from `from` on `address`; returns it, or 0.
std::uint16_t listenFrom(int fd, const char* address, std::uint16_t from) {
    for (std::uint16_t port = from; port < from + 200; ++port) {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &where.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 && ::listen(fd, 4) == 0) return port;
    }
    return 0;
}

TEST(ListeningPortScanner, FindsTheServersOfARealChild) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    Child child;
    child.pid = ::fork();
    ASSERT_GE(child.pid, 0);
    if (child.pid == 0) {
        std::uint16_t ports[3] = {};
        int loopback = ::socket(AF_INET, SOCK_STREAM, 0);
        int wildcard = ::socket(AF_INET, SOCK_STREAM, 0);
        int ephemeral = ::socket(AF_INET, SOCK_STREAM, 0);
        ports[0] = listenFrom(loopback, "127.0.0.1", 23'000);
        ports[1] = listenFrom(wildcard, "0.0.0.0", 24'000);
        ports[2] = listenFrom(ephemeral, "127.0.0.1", 55'000);
        // A client connection of its own is not a server.
        int client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(ports[0]);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        (void)!::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to);
        (void)!::write(ready[1], ports, sizeof ports);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    std::uint16_t ports[3] = {};
    ASSERT_EQ(::read(ready[0], ports, sizeof ports), static_cast<ssize_t>(sizeof ports));
    ::close(ready[0]);
    ASSERT_NE(ports[0], 0);
    ASSERT_NE(ports[1], 0);
    ASSERT_NE(ports[2], 0);

    const auto name = ProcessUsage::readStat(child.pid)->comm;
    auto found = ListeningPortScanner::listeningPorts(child.pid, true);
    EXPECT_EQ(found, (std::vector<ListeningPort>{ListeningPort{ports[0], "127.0.0.1", name, child.pid},
                                                 ListeningPort{ports[1], "0.0.0.0", name, child.pid}}));
    auto unfiltered = ListeningPortScanner::listeningPorts(child.pid, false);
    EXPECT_EQ(unfiltered.size(), 3u);
    // The sockets are the child's: this process does not list them.
    for (const auto& own : ListeningPortScanner::listeningPorts(::getpid(), false))
        EXPECT_TRUE(own.port != ports[0] && own.port != ports[1] && own.port != ports[2]) << own.port;
}

}  // namespace
}  // namespace nuvik::host
