#pragma once
// Real Unix-socket peers for tests: a listener served by a thread of the test
// process, and one whose listening process runs another executable.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace nuvik::host::testing {

// Reads until the peer shuts down its sending side, closes, or `within` passes.
std::string readUntilClosed(int fd, std::chrono::milliseconds within = std::chrono::seconds(5));
void writeAll(int fd, std::string_view bytes);

// A socket bound at `path`; listening unless told otherwise. Closed by the caller.
int boundSocket(const std::filesystem::path& path, bool listening = true);

// Accepts connections on its own thread and hands each to `handler`, one at a time.
class SocketListener {
public:
    using Handler = std::function<void(int connection)>;
    SocketListener(const std::filesystem::path& path, Handler handler);
    ~SocketListener();
    SocketListener(const SocketListener&) = delete;
    SocketListener& operator=(const SocketListener&) = delete;
    int accepted() const { return accepted_.load(); }

protected:
    // For listeners whose socket is made (and made to listen) elsewhere.
    SocketListener(int listeningSocket, Handler handler);
    void start();

private:
    void serve();
    int socket_ = -1;
    int stop_[2] = {-1, -1};
    Handler handler_;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// A child process that makes one socket call on `socket` (listen, or connect
// to `connectTo`) and then runs `executable`, blocked reading its standard
// input: the kernel then names that program as the socket's peer, while this
// process keeps using the socket. Ends when destroyed.
class ProgramPeer {
public:
    ProgramPeer(int socket, const std::filesystem::path& executable,
                const std::filesystem::path& connectTo = {});
    ~ProgramPeer();
    ProgramPeer(const ProgramPeer&) = delete;
    ProgramPeer& operator=(const ProgramPeer&) = delete;

private:
    pid_t child_ = -1;
    int childInput_ = -1;
};

// A listener whose listening process runs `executable`; connections are still
// served by this process.
class ForeignListener : public SocketListener {
public:
    ForeignListener(const std::filesystem::path& path, const std::filesystem::path& executable, Handler handler);

private:
    ForeignListener(int socket, const std::filesystem::path& executable, Handler handler);
    std::unique_ptr<ProgramPeer> peer_;
};

// One HTTP request as a listener received it.
struct ReceivedRequest {
    std::string requestLine;
    std::map<std::string, std::string> headers;  // names as sent
    std::string body;
};
ReceivedRequest parseRequest(const std::string& raw);

// A finished run of the built nuvik-host with the given standard input.
struct HostRun {
    int status = -1;
    std::string out;
};
// `closeInput` false keeps standard input open for the whole run.
HostRun runHostWithInput(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                         const std::string& input, bool closeInput = true,
                         std::chrono::milliseconds within = std::chrono::seconds(20));

}  // namespace nuvik::host::testing
