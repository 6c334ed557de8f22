#pragma once
// A Unix-socket listener on its own thread for client tests: it reads each
// request (head and Content-Length body), records it and lets the test's
// handler answer on the connection, which is closed afterwards.
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace nuvik::host::testing {

class ScriptedUnixServer {
public:
    using Handler = std::function<void(int connection, const std::string& request)>;

    // Binds and listens at `path` (an existing file there is replaced).
    ScriptedUnixServer(std::filesystem::path path, Handler handler);
    ~ScriptedUnixServer();
    ScriptedUnixServer(const ScriptedUnixServer&) = delete;
    ScriptedUnixServer& operator=(const ScriptedUnixServer&) = delete;

    std::vector<std::string> requests() const;

    // Writes all bytes; false when the peer went away.
    static bool send(int connection, std::string_view bytes);
    // Blocks until the peer closes its side (or 10 s pass).
    static void waitForClose(int connection);
    // "HTTP/1.1 <status> X", Content-Length and the body.
    static std::string reply(int status, std::string_view body);
    // One chunk of a chunked body.
    static std::string chunk(std::string_view data);

private:
    void serve();

    std::filesystem::path path_;
    Handler handler_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace nuvik::host::testing
