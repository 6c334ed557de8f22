#include "KeepAwake/LogindInhibitorBackend.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/ChildSignals.hpp"

extern char** environ;

namespace nuvik::host {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view readyLine = "held\n";
constexpr int readyTimeoutMs = 3000;

struct Pipe {
    int read = -1, write = -1;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
};

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads what is there within `timeoutMs` (until end of file or `limit` bytes).
std::string readFor(int fd, int timeoutMs, std::size_t limit) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (text.size() < limit) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) break;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        std::array<char, 256> buffer{};
        ssize_t n = ::read(fd, buffer.data(), std::min(buffer.size(), limit - text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
        if (text.find('\n') != std::string::npos) break;
    }
    return text;
}

// Waits for the child, killing it when it does not end within a second.
int reap(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::string firstLine(std::string text) {
    if (auto end = text.find('\n'); end != std::string::npos) text.resize(end);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

LogindInhibitorBackend::LogindInhibitorBackend(fs::path systemdInhibit, fs::path cat, Log log)
    : systemdInhibit_(std::move(systemdInhibit)), cat_(std::move(cat)), log_(std::move(log)) {}

LogindInhibitorBackend::~LogindInhibitorBackend() {
    for (auto& [id, hold] : holds_) end(hold);
}

void LogindInhibitorBackend::end(Hold hold) {
    // End of input stops `cat`; the signal stops systemd-inhibit even if it waits.
    closeFd(hold.pipe);
    ::kill(hold.pid, SIGTERM);
    reap(hold.pid);
}

void LogindInhibitorBackend::logFailure(const std::string& text) {
    // Each decision retries; the same refusal is written once.
    std::lock_guard lock(mutex_);
    if (text == lastFailure_) return;
    lastFailure_ = text;
    if (log_) log_(fmt::format("keep-awake: could not take a logind inhibitor: {}", text));
}

std::optional<std::uint32_t> LogindInhibitorBackend::acquire(std::string_view reason) {
    Pipe input, output, errors;
    if (!input.open()) return std::nullopt;
    if (!output.open() || !errors.open()) {
        closeFd(input.read), closeFd(input.write), closeFd(output.read), closeFd(output.write);
        return std::nullopt;
    }
    // `cat` only runs once the lock is taken; its echo of this line says so.
    (void)::write(input.write, readyLine.data(), readyLine.size());

    std::vector<std::string> storage{systemdInhibit_.string(),
                                     fmt::format("--what={}", what),
                                     fmt::format("--who={}", who),
                                     fmt::format("--why={}", reason),
                                     "--mode=block",
                                     "--",
                                     cat_.string()};
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors.write, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    ChildSignals::setDefaults(attributes);
    // Its own process group: a Ctrl-C meant for the host does not drop the hold
    // before the host decides to.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, systemdInhibit_.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    closeFd(input.read);
    closeFd(output.write);
    closeFd(errors.write);
    if (spawned != 0) {
        closeFd(input.write), closeFd(output.read), closeFd(errors.read);
        logFailure(fmt::format("cannot start {}: {}", systemdInhibit_.string(),
                               std::error_code(spawned, std::generic_category()).message()));
        return std::nullopt;
    }

    std::string echoed = readFor(output.read, readyTimeoutMs, readyLine.size());
    closeFd(output.read);
    if (echoed == readyLine) {
        closeFd(errors.read);
        std::lock_guard lock(mutex_);
        lastFailure_.clear();
        std::uint32_t id = nextID_++;
        if (nextID_ == 0) nextID_ = 1;
        holds_[id] = Hold{pid, input.write};
        return id;
    }

    closeFd(input.write);
    ::kill(pid, SIGTERM);
    std::string refusal = firstLine(readFor(errors.read, 200, 512));
    closeFd(errors.read);
    int status = reap(pid);
    if (refusal.empty()) {
        if (echoed.empty() && WIFEXITED(status))
            refusal = fmt::format("systemd-inhibit ended with status {}", WEXITSTATUS(status));
        else
            refusal = "systemd-inhibit did not confirm the inhibitor";
    }
    logFailure(refusal);
    return std::nullopt;
}

void LogindInhibitorBackend::release(std::uint32_t id) {
    Hold hold;
    {
        std::lock_guard lock(mutex_);
        auto it = holds_.find(id);
        if (it == holds_.end()) return;
        hold = it->second;
        holds_.erase(it);
    }
    end(hold);
}

}  // namespace nuvik::host
