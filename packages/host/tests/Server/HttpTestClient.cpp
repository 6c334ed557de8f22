#include "Server/HttpTestClient.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace nuvik::host::testing {
namespace {

std::string lowercased(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

int withTimeout(int fd) {
    if (fd < 0) return fd;
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
}

}  // namespace

std::string httpRequest(const std::string& method, const std::string& target, const HeaderList& headers,
                        const std::string& body, const std::string& version) {
    std::string text = method + " " + target + " " + version + "\r\n";
    bool framed = false;
    for (const auto& [name, value] : headers) {
        text += name + ": " + value + "\r\n";
        auto key = lowercased(name);
        if (key == "transfer-encoding" || key == "content-length") framed = true;
    }
    if (!framed && !body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

HttpTestConnection HttpTestConnection::loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        fd = -1;
    }
    return HttpTestConnection(withTimeout(fd));
}

HttpTestConnection HttpTestConnection::unixSocket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        fd = -1;
    }
    return HttpTestConnection(withTimeout(fd));
}

HttpTestConnection::HttpTestConnection(HttpTestConnection&& other) noexcept
    : fd_(other.fd_), pending_(std::move(other.pending_)) {
    other.fd_ = -1;
}

HttpTestConnection::~HttpTestConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool HttpTestConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void HttpTestConnection::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

bool HttpTestConnection::fill() {
    char buffer[16384];
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
}

std::optional<HttpReply> HttpTestConnection::receive() {
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) return std::nullopt;
    std::string head = pending_.substr(0, end);
    pending_.erase(0, end + 4);

    HttpReply reply;
    auto lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    // "HTTP/1.1 200 OK"
    if (statusLine.size() < 12) return std::nullopt;
    reply.status = std::stoi(statusLine.substr(9, 3));
    reply.reason = statusLine.size() > 13 ? statusLine.substr(13) : "";
    std::size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        auto next = head.find("\r\n", at);
        std::string line = head.substr(at, next == std::string::npos ? std::string::npos : next - at);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            reply.headers[lowercased(line.substr(0, colon))] = value;
        }
        if (next == std::string::npos) break;
        at = next + 2;
    }
    std::size_t length = 0;
    if (auto it = reply.headers.find("content-length"); it != reply.headers.end()) length = std::stoul(it->second);
    while (pending_.size() < length)
        if (!fill()) return std::nullopt;
    reply.body = pending_.substr(0, length);
    pending_.erase(0, length);
    return reply;
}

bool HttpTestConnection::closedByServer() {
    for (;;) {
        char buffer[4096];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return true;
        if (n < 0) return errno == ECONNRESET;
        // Bytes after the last reply: not closed yet, keep reading.
    }
}

std::optional<HttpReply> exchange(HttpTestConnection connection, const std::string& request) {
    if (!connection.connected() || !connection.send(request)) return std::nullopt;
    return connection.receive();
}

}  // namespace nuvik::host::testing
