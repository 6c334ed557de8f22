#pragma once
// Resume records in the keeper's file format, for the readers' tests.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Process/KernelProcess.hpp"

namespace nuvik::host::testing {

struct RecordFields {
    std::string version = "1";
    std::uint64_t uid = ::geteuid();
    std::int64_t pid = 1;
    std::uint64_t birth = 0;
    std::int64_t time = 1'700'000'000;
    std::uint64_t numbers[6] = {0, 0, 0, 0, 0, 0};
    std::string executable = "/usr/bin/cat";
    std::string cwd = "/tmp";
    std::string home = "/tmp";
    std::vector<std::string> argv = {"cat"};
    std::string separator = " ";
};

inline std::string headerLine(const RecordFields& f) {
    std::string line = f.version;
    auto add = [&](const std::string& value) { line += f.separator + value; };
    add(std::to_string(f.uid));
    add(std::to_string(f.pid));
    add(std::to_string(f.birth));
    add(std::to_string(f.time));
    for (auto number : f.numbers) add(std::to_string(number));
    return line;
}

inline std::string recordBytes(const RecordFields& f, std::string header = {}) {
    std::string bytes = header.empty() ? headerLine(f) : header;
    bytes.push_back('\0');
    for (const auto* text : {&f.executable, &f.cwd, &f.home}) {
        bytes += *text;
        bytes.push_back('\0');
    }
    for (const auto& argument : f.argv) {
        bytes += argument;
        bytes.push_back('\0');
    }
    return bytes;
}

// The pid of a process that has ended and been reaped.
inline pid_t endedProcess() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

inline std::uint64_t birthOf(pid_t pid) {
    auto facts = KernelProcess::facts(pid);
    return facts ? facts->startSeconds * 1'000'000 + facts->startMicros : 0;
}

// Waits until the child has ended but is not yet reaped.
inline bool waitForZombie(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        ::usleep(10'000);
    }
    return false;
}

// Ends every process working in `folder` or below it (keepers the tests
// started through the host, and their programs).
inline void killProcessesIn(const std::filesystem::path& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid()) continue;
        std::error_code ignored;
        auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", ignored).string();
        if (cwd == folder.string() || cwd.starts_with(folder.string() + "/")) ::kill(pid, SIGKILL);
    }
}

// Device and inode of the folder, the program and the socket, as the keeper records them.
inline void identify(RecordFields& f, const std::filesystem::path& socket) {
    struct stat folder {}, program {}, sock {};
    ::stat(f.cwd.c_str(), &folder);
    ::stat(f.executable.c_str(), &program);
    ::lstat(socket.c_str(), &sock);
    f.numbers[0] = folder.st_dev, f.numbers[1] = folder.st_ino;
    f.numbers[2] = program.st_dev, f.numbers[3] = program.st_ino;
    f.numbers[4] = sock.st_dev, f.numbers[5] = sock.st_ino;
}

inline void writePrivate(const std::filesystem::path& file, const std::string& bytes, mode_t mode = 0600) {
    ::unlink(file.c_str());
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return;
    ::fchmod(fd, mode);
    [[maybe_unused]] auto written = ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
}

}  // namespace nuvik::host::testing
