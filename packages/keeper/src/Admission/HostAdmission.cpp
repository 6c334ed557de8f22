#include "Admission/HostAdmission.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace nuvik::keeper {
namespace {

constexpr char kHostAnswer = 'H';
constexpr char kOtherAnswer = 'O';

void writeAnswer(int fd, bool verified) {
    char byte = verified ? kHostAnswer : kOtherAnswer;
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

// Moves a descriptor to number 4 or higher, close-on-exec, so it survives
// the child's descriptor setup of 0 to 3.
int moveHigh(int fd) {
    if (fd >= 4) return fd;
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 4);
    ::close(fd);
    return high;
}

}  // namespace

HostAdmission::HostAdmission(std::optional<std::filesystem::path> host, std::optional<std::filesystem::path> self)
    : host_(std::move(host)), self_(std::move(self)) {}

HostAdmission::~HostAdmission() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    for (auto& record : records_) {
        if (record.inUse.load() && record.answerFd >= 0) ::close(record.answerFd);
    }
    for (pid_t& pid : ended_) {
        if (pid > 0) ::waitpid(pid, nullptr, WNOHANG);
    }
}

bool HostAdmission::verifiedHost(int socket) const {
    if (!host_) return false;
    return peer::verifySocketPeer(socket, *host_).has_value();
}

int HostAdmission::admissionStart(int socket) {
    Record* record = nullptr;
    for (auto& candidate : records_) {
        if (!candidate.inUse.load(std::memory_order_acquire)) {
            record = &candidate;
            break;
        }
    }
    if (!record) return -1;
    // The peer is pinned here, on the loop thread; the worker never touches the socket.
    auto identity = peer::socketPeer(socket);
    if (!identity) return -1;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    if (::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    record->peer = *identity;
    record->answerFd = fds[1];
    record->inUse.store(true, std::memory_order_release);
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(record);
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
    return fds[0];
}

void HostAdmission::run() {
    for (;;) {
        Record* record = nullptr;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            record = queue_.front();
            queue_.pop_front();
        }
        checkAdmission(*record);
    }
}

void HostAdmission::checkAdmission(Record& record) {
    bool verified = host_ && peer::verifyProcess(record.peer, *host_).has_value();
    writeAnswer(record.answerFd, verified);
    ::close(record.answerFd);
    record.answerFd = -1;
    record.inUse.store(false, std::memory_order_release);
}

int HostAdmission::watchStart(int socket, pid_t& pid) {
    pid = 0;
    int unreaped = watchReap();
    if (running_ + unreaped >= kMaxWatchChecks) return -1;
    if (!self_ || self_->native().size() > 1024) return -1;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    int readEnd = moveHigh(fds[0]);
    int writeEnd = moveHigh(fds[1]);
    if (readEnd < 0 || writeEnd < 0 || ::fcntl(readEnd, F_SETFL, ::fcntl(readEnd, F_GETFL) | O_NONBLOCK) != 0) {
        if (readEnd >= 0) ::close(readEnd);
        if (writeEnd >= 0) ::close(writeEnd);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The socket first, in case it sits at 0, 1 or 2; a dup2 onto itself
    // clears close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, socket, 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    std::string path = self_->native();
    char* argv[] = {path.data(), const_cast<char*>("--verify-peer"), nullptr};
    char* envp[] = {nullptr};
    pid_t child = 0;
    int rc = ::posix_spawn(&child, path.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(writeEnd);
    if (rc != 0) {
        ::close(readEnd);
        return -1;
    }
    ++running_;
    pid = child;
    return readEnd;
}

void HostAdmission::watchEnd(int fd, pid_t pid) {
    if (fd >= 0) ::close(fd);
    if (running_ > 0) --running_;
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    pid_t reaped;
    do {
        reaped = ::waitpid(pid, nullptr, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == pid || (reaped < 0 && errno == ECHILD)) return;
    for (pid_t& slot : ended_) {
        if (slot == 0) {
            slot = pid;
            return;
        }
    }
}

int HostAdmission::watchReap() {
    int remaining = 0;
    for (pid_t& slot : ended_) {
        if (slot == 0) continue;
        pid_t reaped = ::waitpid(slot, nullptr, WNOHANG);
        if (reaped == slot || (reaped < 0 && errno == ECHILD)) slot = 0;
        else ++remaining;
    }
    return remaining;
}

int HostAdmission::checkAnswer(int fd) {
    char byte = 0;
    ssize_t n = ::read(fd, &byte, 1);
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? -2 : -1;
    if (n == 0) return -1;
    if (byte == kHostAnswer) return 1;
    if (byte == kOtherAnswer) return 0;
    return -1;
}

int verifyPeerMain() {
    bool verified = false;
    if (::fcntl(3, F_GETFD) >= 0) {
        auto host = peer::siblingExecutable("nuvik-host");
        verified = host && peer::verifySocketPeer(3, *host).has_value();
    }
    char byte = verified ? kHostAnswer : kOtherAnswer;
    ssize_t n;
    do {
        n = ::write(1, &byte, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? 0 : 1;
}

}  // namespace nuvik::keeper
