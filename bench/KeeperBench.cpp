// Helper of keeper-throughput.sh.
//
//   gen MIB FILE                 writes a deterministic terminal stream of MIB MiB
//   bare FILE                    `cat FILE` in a pseudo-terminal read directly
//   tmux FILE SOCKET             `cat FILE` in a tmux session with one attached client
//   keeper KEEPER FILE PARENT    `cat FILE` in a keeper's shell (session folder made in PARENT)
//                                with one attached viewer
//   type SOCKET TEXT             types TEXT into a keeper through its viewer socket
//
// The throughput modes print "BYTES SECONDS RECEIVED": the stream's size,
// the time from starting the stream to the end of the viewer's output, and
// the bytes the viewer received.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kColumns = 120;
constexpr int kRows = 40;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "nuvik-keeper-bench: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

// ---- stream generator ----

struct Random {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

const char* const kWords[] = {"build",  "warning:", "error:", "src/Keeper+Loop.cpp:42:7", "note:",   "the",   "value",
                              "of",     "function", "return", "std::string_view",         "compile", "linking", "CXX",
                              "object", "test",     "PASSED", "FAILED",                   "ms",      "→",       "résumé",
                              "─────",  "日本語",   "✓",      "0x7ffd5c2a",               "[INFO]",  "[DEBUG]", "GET /v1/sessions"};

void colourOn(std::string& out, Random& r) {
    switch (r.below(4)) {
        case 0: out += "\x1b[" + std::to_string(30 + r.below(8)) + "m"; break;
        case 1: out += "\x1b[1;" + std::to_string(90 + r.below(8)) + "m"; break;
        case 2: out += "\x1b[38;5;" + std::to_string(r.below(256)) + "m"; break;
        default:
            out += "\x1b[38;2;" + std::to_string(r.below(256)) + ";" + std::to_string(r.below(256)) + ";" +
                   std::to_string(r.below(256)) + "m";
    }
}

void textLine(std::string& out, Random& r, unsigned width) {
    std::size_t visible = 0;
    while (visible < width) {
        const char* word = kWords[r.below(sizeof kWords / sizeof *kWords)];
        const bool colour = r.below(3) == 0;
        if (colour) colourOn(out, r);
        out += word;
        if (colour) out += "\x1b[0m";
        out += ' ';
        visible += std::strlen(word) + 1;
    }
    out += '\n';
}

// One piece of output of a typical program: log lines, a full-screen
// redraw, or a progress line.
void piece(std::string& out, Random& r) {
    const unsigned kind = r.below(10);
    if (kind < 7) {
        for (unsigned i = 0, n = 1 + r.below(20); i < n; ++i) textLine(out, r, 20 + r.below(100));
    } else if (kind < 9) {
        out += "\x1b[H";
        for (int row = 1; row <= kRows; ++row) {
            out += "\x1b[" + std::to_string(row) + ";1H";
            if (r.below(4) == 0) out += "\x1b[7m";
            std::string line;
            textLine(line, r, 10 + r.below(90));
            line.pop_back();
            out += line + "\x1b[0m\x1b[K";
        }
        out += "\x1b[" + std::to_string(1 + r.below(kRows)) + ";" + std::to_string(1 + r.below(kColumns)) + "H";
    } else {
        for (unsigned step = 0; step <= 100; step += 5) {
            out += "\r\x1b[K\x1b[32m[";
            out.append(step / 5, '#');
            out.append(20 - step / 5, ' ');
            out += "]\x1b[0m " + std::to_string(step) + "%";
        }
        out += "\r\n\x1b[A\x1b[B";
    }
}

int generate(long mib, const char* path) {
    FILE* file = std::fopen(path, "wb");
    if (!file) fail(path);
    const std::size_t total = static_cast<std::size_t>(mib) << 20;
    Random r;
    std::string chunk;
    std::size_t written = 0;
    while (written < total) {
        chunk.clear();
        while (chunk.size() < (1u << 20)) piece(chunk, r);
        const std::size_t n = std::min(chunk.size(), total - written);
        if (std::fwrite(chunk.data(), 1, n, file) != n) fail(path);
        written += n;
    }
    // End on a reset so a cut sequence does not leak into what follows.
    std::fputs("\x1b[0m\r\n", file);
    if (std::fclose(file) != 0) fail(path);
    return 0;
}

// ---- pseudo-terminals and reading ----

std::size_t fileSize(const char* path) {
    struct stat st {};
    if (::stat(path, &st) != 0) fail(path);
    return static_cast<std::size_t>(st.st_size);
}

pid_t spawnInPty(int& master, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    struct winsize size {};
    size.ws_col = kColumns;
    size.ws_row = kRows;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) fail("forkpty");
    if (pid == 0) {
        for (const auto& entry : env) ::putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Reads until end of file (or EIO), or until `quietMs` passed without data
// when it is not negative. Returns the bytes read.
std::size_t drain(int fd, int quietMs = -1, std::string* seen = nullptr) {
    static std::vector<char> buffer(1 << 16);
    std::size_t total = 0;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, quietMs < 0 ? -1 : quietMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return total;
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return total;
        total += static_cast<std::size_t>(n);
        if (seen) seen->append(buffer.data(), static_cast<std::size_t>(n));
    }
}

void report(std::size_t bytes, Clock::time_point start, std::size_t received) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%zu %.6f %zu\n", bytes, seconds, received);
}

int runBare(const char* file) {
    const std::size_t bytes = fileSize(file);
    int master;
    const auto start = Clock::now();
    const pid_t pid = spawnInPty(master, {"cat", file}, {});
    const std::size_t received = drain(master);
    report(bytes, start, received);
    ::waitpid(pid, nullptr, 0);
    return 0;
}

int runCommand(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

int runTmux(const char* file, const std::string& socket) {
    const std::size_t bytes = fileSize(file);
    const std::string command = "read go; exec cat '" + std::string(file) + "'";
    if (runCommand({"tmux", "-S", socket, "-f", "/dev/null", "new-session", "-d", "-x", std::to_string(kColumns), "-y",
                    std::to_string(kRows), "sh", "-c", command}) != 0)
        fail("tmux new-session");
    int master;
    const pid_t client = spawnInPty(master, {"tmux", "-S", socket, "attach"}, {"TERM=xterm-256color"});
    drain(master, 300);  // the first drawing of the attached client
    const auto start = Clock::now();
    if (runCommand({"tmux", "-S", socket, "send-keys", "Enter"}) != 0) fail("tmux send-keys");
    const std::size_t received = drain(master);
    report(bytes, start, received);
    ::waitpid(client, nullptr, 0);
    return 0;
}

// ---- a keeper viewer ----

int connectViewer(const std::string& path) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fail("connect " + path);
}

void sendAll(int fd, const std::string& bytes) {
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) fail("send");
}

// 'R' raw input: one request of up to 8,192 bytes; the keeper answers 'T'.
void typeInto(const std::string& socket, const std::string& text) {
    const int fd = connectViewer(socket);
    std::string request = {'\x01', 'R', static_cast<char>(text.size() >> 8), static_cast<char>(text.size() & 0xFF)};
    sendAll(fd, request + text);
    char reply[4];
    std::size_t got = 0;
    while (got < 4) {
        const ssize_t n = ::read(fd, reply + got, 4 - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != 4 || reply[1] != 'T') {
        errno = EPROTO;
        fail("typing into the keeper");
    }
    ::close(fd);
}

int runKeeper(const char* keeperPath, const char* file, const std::string& parent) {
    const std::size_t bytes = fileSize(file);
    std::string pattern = parent + "/keeper-XXXXXX";
    if (!::mkdtemp(pattern.data())) fail("mkdtemp " + parent);
    const std::string directory = pattern;
    char* keeper = ::realpath(keeperPath, nullptr);
    if (!keeper) fail(keeperPath);
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        if (::chdir(directory.c_str()) != 0) _exit(126);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        const std::string home = "HOME=" + directory;
        char* env[] = {const_cast<char*>(home.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"),
                       const_cast<char*>("LANG=C.UTF-8"), nullptr};
        ::execle(keeper, keeper, "--shell", static_cast<char*>(nullptr), env);
        _exit(127);
    }
    const std::string socket = directory + "/rezoze.v1";
    const int viewer = connectViewer(socket);
    sendAll(viewer, std::string{'\x01', 'A', '\0', '\0'});
    std::string seen;
    for (int i = 0; i < 100 && seen.find("tevra$") == std::string::npos; ++i) drain(viewer, 50, &seen);
    const auto start = Clock::now();
    typeInto(socket, "exec cat '" + std::string(file) + "'\r");
    const std::size_t received = drain(viewer);
    report(bytes, start, received);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) std::fprintf(stderr, "nuvik-keeper-bench: the keeper ended abnormally\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // The measuring reader (this process, in every mode) runs ahead of the
    // machine's other work when allowed, so that a reader descheduled for a
    // moment is not what gets measured; what it starts runs normally.
    if (std::getenv("NUVIK_BENCH_RT_READER")) {
        struct sched_param priority {};
        priority.sched_priority = 1;
        if (::sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &priority) != 0)
            std::fprintf(stderr, "nuvik-keeper-bench: no real-time priority for the reader (%s)\n", std::strerror(errno));
    }
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "gen" && argc == 4) return generate(std::atol(argv[2]), argv[3]);
    if (mode == "bare" && argc == 3) return runBare(argv[2]);
    if (mode == "tmux" && argc == 4) return runTmux(argv[2], argv[3]);
    if (mode == "keeper" && argc == 5) return runKeeper(argv[2], argv[3], argv[4]);
    if (mode == "type" && argc == 4) {
        typeInto(argv[2], argv[3]);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: nuvik-keeper-bench gen MIB FILE | bare FILE | tmux FILE SOCKET | keeper KEEPER FILE PARENT | "
                 "type SOCKET TEXT\n");
    return 2;
}
