#pragma once
// Real keepers for the keeper-source tests. The keeper admits as "the host"
// only the nuvik-host file beside its own executable, so the rig puts hard
// links of the keeper and of this test program side by side in a private
// folder: the test process then passes the keeper's host check.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Rezoze/RezozeDirectory.hpp"

namespace nuvik::host::testing {

class KeeperRig {
public:
    KeeperRig() {
        char pattern[] = "/tmp/rzk-XXXXXX";
        root_ = ::mkdtemp(pattern);
        ::chmod(root_.c_str(), 0700);
        const std::filesystem::path bin = std::filesystem::path(NUVIK_HOST_EXE).parent_path();
        std::filesystem::create_hard_link(bin / "nuvik-keeper", root_ / "nuvik-keeper");
        std::filesystem::create_hard_link(std::filesystem::read_symlink("/proc/self/exe"), root_ / "nuvik-host");
        sessions_ = root_ / "s";
        std::filesystem::create_directory(sessions_);
        ::chmod(sessions_.c_str(), 0700);
    }
    ~KeeperRig() {
        for (auto& [name, pid] : keepers_) stop(pid, SIGKILL);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    KeeperRig(const KeeperRig&) = delete;
    KeeperRig& operator=(const KeeperRig&) = delete;

    std::string sessions() const { return sessions_.string(); }
    std::filesystem::path sessionDirectory(const std::string& name) const { return sessions_ / name; }

    // A managed keeper (viewer mode 2) running `program` through bash.
    pid_t startManaged(const std::string& name, std::vector<std::string> program = {"/bin/cat"}) {
        std::vector<std::string> args = {"nuvik-keeper", "--managed-shell", "/bin/bash", root_.string()};
        if (!program.empty()) {
            args.push_back("--");
            for (auto& word : program) args.push_back(word);
        }
        return start(name, args);
    }

    pid_t start(const std::string& name, const std::vector<std::string>& args) {
        auto directory = sessions_ / name;
        std::filesystem::create_directory(directory);
        ::chmod(directory.c_str(), 0700);
        const std::string exe = (root_ / "nuvik-keeper").string();
        pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(directory.c_str()) != 0) ::_exit(126);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        keepers_[name] = pid;
        waitForSocket(name);
        return pid;
    }

    void waitForSocket(const std::string& name) {
        auto socket = sessions_ / name / "rezoze.v1";
        for (int i = 0; i < 500; ++i) {
            struct stat info {};
            if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "keeper socket never appeared for " << name;
    }

    // Ends the keeper: SIGTERM lets it clean up, SIGKILL leaves its socket behind.
    void stop(const std::string& name, int signal = SIGTERM) {
        auto found = keepers_.find(name);
        if (found == keepers_.end()) return;
        stop(found->second, signal);
        keepers_.erase(found);
    }

private:
    static void stop(pid_t pid, int signal) {
        ::kill(pid, signal);
        for (int i = 0; i < 300; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    std::filesystem::path root_;
    std::filesystem::path sessions_;
    std::map<std::string, pid_t> keepers_;
};

// A socket file like a keeper's, with nobody listening once `listen` is false.
inline int bindSocket(const std::filesystem::path& path, mode_t mode = 0600) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::chmod(path.c_str(), mode);
    ::listen(fd, 4);
    return fd;
}

}  // namespace nuvik::host::testing
