#pragma once
// Runs the built nuvik-host in tests: argv[0], arguments and environment are
// given; standard output and error are captured.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace nuvik::host::testing {

struct Finished {
    int status = -1;  // exit status, or -1 when killed by a signal
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    ChildProcess(const std::string& executable, const std::string& argv0, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Reads standard error until it holds `text` or the time runs out.
    bool waitForError(const std::string& text, std::chrono::milliseconds within);
    void signal(int number);
    // Waits for the exit, at most `within`; kills the child after that.
    std::optional<Finished> wait(std::chrono::milliseconds within);
    const std::string& errorSoFar() const { return err_; }

private:
    void drain(int timeoutMs);
    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    std::string out_, err_;
    bool reaped_ = false;
};

// Runs to the end (30 s at most).
Finished runHost(const std::string& argv0, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment);

// A fresh private temporary folder, removed at destruction.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace nuvik::host::testing
