#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for transport tests: it records each
// request and answers each connection with the next scripted raw reply.
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nuvik::host::testing {

class LoopbackHTTPStub {
public:
    struct Received {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers;  // names lower-cased
        std::string body;
    };

    // A reply that holds the connection open and never answers.
    static inline const std::string stall = "";

    explicit LoopbackHTTPStub(std::vector<std::string> replies);
    ~LoopbackHTTPStub();
    LoopbackHTTPStub(const LoopbackHTTPStub&) = delete;
    LoopbackHTTPStub& operator=(const LoopbackHTTPStub&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const;
    std::vector<Received> received() const;

    // "HTTP/1.1 <status> X", the extra header lines, and the body, closing the connection.
    static std::string reply(int status, const std::string& body, const std::vector<std::string>& headers = {});

private:
    void serve();
    std::optional<Received> readRequest(int fd);
    bool waitReadable(int fd, int milliseconds);

    int listener_ = -1;
    int port_ = 0;
    std::vector<std::string> replies_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Received> received_;
    std::thread thread_;
};

}  // namespace nuvik::host::testing
