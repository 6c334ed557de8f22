#include "Support/KeeperHarness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "Support/PeerStandIn.hpp"

namespace nuvik::keeper::test {

namespace fs = std::filesystem;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
}

TempDir::TempDir(std::string_view prefix, mode_t mode) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    ::chmod(path_.c_str(), mode);
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string keeperExecutable() { return NUVIK_KEEPER_EXE; }

std::string testExecutable() {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::map<std::string, std::string> keeperEnvironment(const fs::path& home) {
    return {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
}

SessionUser::SessionUser()
    : outerUid_(::getuid()), uid_(outerUid_ == 0 ? 1000 : outerUid_), outerGid_(::getgid()),
      gid_(outerGid_ == 0 ? 1000 : outerGid_) {
    uidMap_ = std::to_string(uid_) + " " + std::to_string(outerUid_) + " 1\n";
    gidMap_ = std::to_string(gid_) + " " + std::to_string(outerGid_) + " 1\n";
    passwd_ = (files_ / "passwd").string();
    std::ofstream(passwd_) << "keeper-tester:x:" << uid_ << ':' << gid_ << ":Keeper Tester:" << home().string()
                           << ":/bin/bash\n";
    ::chmod(passwd_.c_str(), 0644);
    ::chmod(files_.path().c_str(), 0755);
}

namespace {
bool writeProcFile(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}
}  // namespace

bool SessionUser::enter() const {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    if (!writeProcFile("/proc/self/setgroups", "deny") || !writeProcFile("/proc/self/uid_map", uidMap_) ||
        !writeProcFile("/proc/self/gid_map", gidMap_))
        return false;
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    return ::mount(passwd_.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 && ::getuid() == uid_;
}

bool SessionUser::available() {
    static const bool works = [] {
        SessionUser probe;
        pid_t pid = ::fork();
        if (pid == 0) ::_exit(probe.enter() ? 0 : 1);
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return works;
}

Process::Process(const std::string& executable, const std::vector<std::string>& args, const fs::path& cwd,
                 const std::map<std::string, std::string>& env, const SessionUser* user) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argStrings{executable};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings;
    for (const auto& [key, value] : env) envStrings.push_back(key + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::close_range(3, ~0U, 0);
        if (user && !user->enter()) ::_exit(125);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(executable.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
}

Process::~Process() {
    if (!result_ && pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

void Process::drain(int& fd, std::string& into) {
    if (fd < 0) return;
    char buffer[4096];
    for (;;) {
        struct pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        into.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string Process::readOut(std::size_t count, std::chrono::milliseconds deadline) {
    eventually([&] {
        drain(out_, outText_);
        return outText_.size() >= count || out_ < 0;
    }, deadline);
    std::string taken = outText_.substr(0, count);
    outText_.erase(0, taken.size());
    return taken;
}

std::optional<RunResult> Process::wait(std::chrono::milliseconds deadline) {
    if (result_) return result_;
    int raw = 0;
    bool done = eventually([&] {
        drain(out_, outText_);
        drain(err_, errText_);
        return ::waitpid(pid_, &raw, WNOHANG) == pid_;
    }, deadline);
    if (!done) return std::nullopt;
    eventually([&] {
        drain(out_, outText_);
        drain(err_, errText_);
        return out_ < 0 && err_ < 0;
    }, 2s);
    RunResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    result.out = outText_;
    result.err = errText_;
    // Whatever the keeper left in its process group (its session's programs) goes too.
    ::kill(-pid_, SIGKILL);
    result_ = result;
    return result_;
}

ViewerClient::ViewerClient(const fs::path& socket) {
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    eventually([&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            fd_ = fd;
            return true;
        }
        ::close(fd);
        return false;
    });
}

ViewerClient::~ViewerClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool ViewerClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool ViewerClient::request(char letter, std::uint8_t a, std::uint8_t b, std::string_view payload) {
    return send(frame(letter, a, b) + std::string(payload));
}

std::string ViewerClient::read(std::size_t count, std::chrono::milliseconds deadline) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (got.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        struct pollfd p {fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[65536];
        ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - got.size()), 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    seen_ += got;
    return got;
}

std::string ViewerClient::readUntil(std::string_view needle, std::chrono::milliseconds deadline) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (got.find(needle) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        struct pollfd p {fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[65536];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    seen_ += got;
    return got;
}

bool ViewerClient::closedByKeeper(std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        struct pollfd p {fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[65536];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n == 0) return true;
        if (n < 0) return errno == ECONNRESET;
        seen_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string frame(char letter, std::uint8_t a, std::uint8_t b) {
    return std::string{'\x01', letter, static_cast<char>(a), static_cast<char>(b)};
}

std::string readScreen(const std::filesystem::path& socket) {
    using namespace std::chrono_literals;
    ViewerClient viewer(socket);
    if (!viewer.request('S')) return {};
    std::string header = viewer.read(8, 2s);
    if (header.size() != 8) return {};
    return viewer.read(beU32(header, 4), 2s);
}

std::uint32_t beU32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

std::uint64_t beU64(std::string_view bytes, std::size_t at) {
    return (std::uint64_t{beU32(bytes, at)} << 32) | beU32(bytes, at + 4);
}

std::string toHex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string fromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

HostInstall::HostInstall() {
    fs::copy_file(keeperExecutable(), dir_ / "nuvik-keeper");
    fs::copy_file(testExecutable(), dir_ / "nuvik-host");
    ::chmod((dir_ / "nuvik-keeper").c_str(), 0755);
    ::chmod((dir_ / "nuvik-host").c_str(), 0755);
}

RunResult HostInstall::runPeer(const std::string& executable, const fs::path& socket, const std::vector<std::string>& steps,
                               const std::map<std::string, std::string>& env) const {
    std::vector<std::string> args{kPeerStandInFlag, socket.string()};
    args.insert(args.end(), steps.begin(), steps.end());
    auto environment = env;
    environment.emplace("PATH", "/usr/bin:/bin");
    Process peer(executable, args, dir_.path(), environment);
    auto result = peer.wait();
    return result.value_or(RunResult{});
}

// ---- The stand-in peer ----

int peerStandInMain(int argc, char** argv) {
    if (argc < 3) return 64;
    ViewerClient client(argv[2]);
    if (!client.connected()) return 65;
    for (int i = 3; i < argc; ++i) {
        std::string step = argv[i];
        if (step.starts_with("send:")) {
            if (!client.send(fromHex(step.substr(5)))) std::printf("sendfailed\n");
        } else if (step.starts_with("recv:")) {
            std::size_t count = std::stoul(step.substr(5));
            std::printf("%s\n", toHex(client.read(count, 5s)).c_str());
        } else if (step == "eof") {
            std::printf("%s\n", client.closedByKeeper(3s) ? "eof" : "open");
        }
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace nuvik::keeper::test
