#include "Sockets/SocketTestSupport.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nuvik::host::testing {
namespace fs = std::filesystem;

std::string readUntilClosed(int fd, std::chrono::milliseconds within) {
    std::string data;
    auto deadline = std::chrono::steady_clock::now() + within;
    char buffer[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

int boundSocket(const fs::path& path, bool listening) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
    std::strcpy(address.sun_path, path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind");
    if (listening && ::listen(fd, 64) != 0) throw std::runtime_error("listen");
    return fd;
}

SocketListener::SocketListener(const fs::path& path, Handler handler)
    : socket_(boundSocket(path)), handler_(std::move(handler)) {
    start();
}

SocketListener::SocketListener(int listeningSocket, Handler handler)
    : socket_(listeningSocket), handler_(std::move(handler)) {}

void SocketListener::start() {
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { serve(); });
}

SocketListener::~SocketListener() {
    if (thread_.joinable()) {
        char byte = 0;
        (void)!::write(stop_[1], &byte, 1);
        thread_.join();
    }
    for (int fd : {socket_, stop_[0], stop_[1]})
        if (fd >= 0) ::close(fd);
}

void SocketListener::serve() {
    for (;;) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Connections already waiting are still served before stopping.
        if (fds[1].revents && !(fds[0].revents & POLLIN)) return;
        int connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        ++accepted_;
        handler_(connection);
        ::close(connection);
    }
}

ProgramPeer::ProgramPeer(int socket, const fs::path& executable, const fs::path& connectTo) {
    int input[2], ready[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Everything the child needs is prepared before the fork: it may only make
    // async-signal-safe calls.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, connectTo.c_str(), sizeof address.sun_path - 1);
    const bool connecting = !connectTo.empty();
    std::string program = executable.string();
    std::vector<std::string> words{"nuvik-host", "hook", "codex", "PermissionRequest", "--socket", "/nonexistent/hook.sock"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string pathVariable = "PATH=/usr/bin:/bin", home = "HOME=/nonexistent";
    char* envp[] = {pathVariable.data(), home.data(), nullptr};

    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("fork");
    if (child_ == 0) {
        int failure = 0;
        int made = connecting ? ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address)
                              : ::listen(socket, 64);
        if (made != 0) failure = errno;
        if (failure == 0 && ::dup2(input[0], 0) < 0) failure = errno;
        if (failure == 0) {
            ::execve(program.c_str(), argv.data(), envp);
            failure = errno;
        }
        (void)!::write(ready[1], &failure, sizeof failure);
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(ready[1]);
    childInput_ = input[1];
    // The ready pipe closes when the exec replaces the child's image.
    int failure = 0;
    ssize_t n = ::read(ready[0], &failure, sizeof failure);
    ::close(ready[0]);
    if (n > 0) throw std::runtime_error(std::string("child peer failed: ") + std::strerror(failure));
    // Wait until the new image is fully in place: its executable and environment.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string proc = "/proc/" + std::to_string(child_);
    for (;;) {
        std::error_code ec;
        auto exe = fs::read_symlink(proc + "/exe", ec);
        std::ifstream environ(proc + "/environ");
        std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        if (!ec && fs::equivalent(exe, executable, ec) && !text.empty()) break;
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("child did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ProgramPeer::~ProgramPeer() {
    // End of input: the blocked hook command finds no host and exits.
    if (childInput_ >= 0) ::close(childInput_);
    if (child_ > 0) {
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(child_, nullptr, WNOHANG) == child_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
}

ForeignListener::ForeignListener(const fs::path& path, const fs::path& executable, Handler handler)
    : ForeignListener(boundSocket(path, false), executable, std::move(handler)) {}

ForeignListener::ForeignListener(int socket, const fs::path& executable, Handler handler)
    : SocketListener(socket, std::move(handler)), peer_(std::make_unique<ProgramPeer>(socket, executable)) {
    start();
}

ReceivedRequest parseRequest(const std::string& raw) {
    ReceivedRequest request;
    auto headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos) return request;
    std::string head = raw.substr(0, headEnd);
    request.body = raw.substr(headEnd + 4);
    std::size_t start = 0;
    bool first = true;
    while (start <= head.size()) {
        auto end = head.find("\r\n", start);
        std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (first) request.requestLine = line;
        else if (auto colon = line.find(": "); colon != std::string::npos)
            request.headers[line.substr(0, colon)] = line.substr(colon + 2);
        first = false;
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return request;
}

HostRun runHostWithInput(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                         const std::string& input, bool closeInput, std::chrono::milliseconds within) {
    // A child that exits without reading its input must not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> words{"nuvik-host"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries;
    for (const auto& [k, v] : environment) entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, NUVIK_HOST_EXE, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn");

    // The writer runs beside the reader so a child that never reads cannot block the test.
    std::thread writer([fd = in[1], &input, closeInput] {
        writeAll(fd, input);
        if (closeInput) ::close(fd);
    });
    HostRun run;
    run.out = readUntilClosed(out[0], within);
    ::close(out[0]);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + within;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    writer.join();
    if (!closeInput) ::close(in[1]);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace nuvik::host::testing
