#pragma once
// Runs real keepers for tests: private folders, the keeper process, and a
// viewer speaking the socket protocol.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik::keeper::test {

using namespace std::chrono_literals;
inline constexpr auto kDeadline = 30s;

// Polls `done` with short sleeps until it holds or the deadline passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline = kDeadline);

class TempDir {
public:
    explicit TempDir(std::string_view prefix = "keeper-test-", mode_t mode = 0700);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view leaf) const { return path_ / std::string(leaf); }

private:
    std::filesystem::path path_;
};

std::string keeperExecutable();
std::string testExecutable();

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// An ordinary user for a keeper: the keeper runs in its own user and mount
// namespaces, as a user other than root when the tests run as root, with a
// password database whose only entry gives it a private, empty home. Login
// shells then read none of the real user's start-up files, and features
// that a keeper keeps from root (resume records) are live.
class SessionUser {
public:
    SessionUser();
    // Whether this machine lets the tests make such namespaces.
    static bool available();
    uid_t uid() const { return uid_; }
    const std::filesystem::path& home() const { return home_.path(); }
    // In a forked child before exec: enters the namespaces; false on failure.
    bool enter() const;

private:
    TempDir home_{"keeper-user-home-"};
    TempDir files_{"keeper-user-files-"};
    uid_t outerUid_, uid_;
    gid_t outerGid_, gid_;
    std::string uidMap_, gidMap_, passwd_;
};

class Process {
public:
    Process(const std::string& executable, const std::vector<std::string>& args, const std::filesystem::path& cwd,
            const std::map<std::string, std::string>& env, const SessionUser* user = nullptr);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // Reads standard output until `count` bytes or end of file.
    std::string readOut(std::size_t count, std::chrono::milliseconds deadline = kDeadline);
    // Waits for the exit (collecting the rest of both outputs); none when it is still running.
    std::optional<RunResult> wait(std::chrono::milliseconds deadline = kDeadline);

private:
    void drain(int& fd, std::string& into);
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outText_, errText_;
    std::optional<RunResult> result_;
};

// The environment tests give keepers: a private HOME and nothing inherited.
std::map<std::string, std::string> keeperEnvironment(const std::filesystem::path& home);

class ViewerClient {
public:
    // Connects, retrying until the socket exists.
    explicit ViewerClient(const std::filesystem::path& socket);
    ~ViewerClient();
    ViewerClient(const ViewerClient&) = delete;
    ViewerClient& operator=(const ViewerClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool send(std::string_view bytes);
    bool request(char letter, std::uint8_t a = 0, std::uint8_t b = 0, std::string_view payload = {});
    // Reads exactly `count` bytes; fewer when the keeper closes or the deadline passes.
    std::string read(std::size_t count, std::chrono::milliseconds deadline = kDeadline);
    // Reads until `needle` was seen (everything read so far is returned).
    std::string readUntil(std::string_view needle, std::chrono::milliseconds deadline = kDeadline);
    // Reads and discards until the keeper closes the connection; false at the deadline.
    bool closedByKeeper(std::chrono::milliseconds deadline = kDeadline);
    std::string received() const { return seen_; }

private:
    int fd_ = -1;
    std::string seen_;
};

std::string frame(char letter, std::uint8_t a = 0, std::uint8_t b = 0);
// The visible screen of the keeper at `socket`, read with 'S'; empty when it does not answer.
std::string readScreen(const std::filesystem::path& socket);
std::uint32_t beU32(std::string_view bytes, std::size_t at);
std::uint64_t beU64(std::string_view bytes, std::size_t at);
std::string toHex(std::string_view bytes);
std::string fromHex(std::string_view hex);

// A folder holding a copy of the keeper and a copy of the test executable
// named "nuvik-host": the host the copied keeper admits.
class HostInstall {
public:
    HostInstall();
    const std::filesystem::path& folder() const { return dir_.path(); }
    std::string keeper() const { return (dir_ / "nuvik-keeper").string(); }
    std::string host() const { return (dir_ / "nuvik-host").string(); }
    // Runs a program (the stand-in host, or another copy) as a scripted peer.
    RunResult runPeer(const std::string& executable, const std::filesystem::path& socket, const std::vector<std::string>& steps,
                      const std::map<std::string, std::string>& env = {}) const;

private:
    TempDir dir_{"keeper-bin-"};
};

}  // namespace nuvik::keeper::test
