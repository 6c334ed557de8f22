#pragma once
// A plain HTTP/1.x client over a real TCP or Unix socket, byte for byte, so
// the tests see exactly what the server writes.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuvik::host::testing {

struct HttpReply {
    int status = 0;
    std::string reason;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The bytes of one request; a Content-Length is added for a non-empty body
// unless the headers carry a Transfer-Encoding.
std::string httpRequest(const std::string& method, const std::string& target, const HeaderList& headers = {},
                        const std::string& body = {}, const std::string& version = "HTTP/1.1");

class HttpTestConnection {
public:
    // Connected, or not `connected()`; every read gives up after 10 seconds.
    static HttpTestConnection loopback(int port);
    static HttpTestConnection unixSocket(const std::string& path);

    HttpTestConnection(HttpTestConnection&& other) noexcept;
    HttpTestConnection& operator=(HttpTestConnection&&) = delete;
    ~HttpTestConnection();

    bool connected() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    bool send(std::string_view bytes);
    void shutdownWrite();
    // The next reply (its body by Content-Length); none when the connection
    // ends or the time runs out first.
    std::optional<HttpReply> receive();
    // True when the server closed the connection (after whatever it sent).
    bool closedByServer();

private:
    explicit HttpTestConnection(int fd) : fd_(fd) {}
    bool fill();
    int fd_ = -1;
    std::string pending_;
};

// One request on a fresh connection.
std::optional<HttpReply> exchange(HttpTestConnection connection, const std::string& request);

}  // namespace nuvik::host::testing
