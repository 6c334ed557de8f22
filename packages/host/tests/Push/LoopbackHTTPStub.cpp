#include "Push/LoopbackHTTPStub.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nuvik::host::testing {
namespace {

std::string lowercased(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

LoopbackHTTPStub::LoopbackHTTPStub(std::vector<std::string> replies) : replies_(std::move(replies)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0) {
        ::close(listener_);
        throw std::runtime_error("bind");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

LoopbackHTTPStub::~LoopbackHTTPStub() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

std::string LoopbackHTTPStub::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<LoopbackHTTPStub::Received> LoopbackHTTPStub::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::string LoopbackHTTPStub::reply(int status, const std::string& body, const std::vector<std::string>& headers) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    for (const auto& line : headers) text += line + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return text;
}

bool LoopbackHTTPStub::waitReadable(int fd, int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 50) > 0) return true;
    }
    return false;
}

std::optional<LoopbackHTTPStub::Received> LoopbackHTTPStub::readRequest(int fd) {
    std::string data;
    std::size_t headerEnd = std::string::npos;
    char buffer[4096];
    auto readMore = [&] {
        if (!waitReadable(fd, 5000)) return false;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos)
        if (!readMore()) return std::nullopt;

    Received request;
    std::size_t lineStart = 0;
    bool first = true;
    while (lineStart < headerEnd) {
        std::size_t lineEnd = data.find("\r\n", lineStart);
        std::string line = data.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (first) {
            first = false;
            auto space = line.find(' ');
            request.method = line.substr(0, space);
            request.target = line.substr(space + 1, line.rfind(' ') - space - 1);
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        request.headers[lowercased(line.substr(0, colon))] = trimmed(line.substr(colon + 1));
    }
    std::size_t length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) length = std::stoul(it->second);
    const std::size_t bodyStart = headerEnd + 4;
    while (data.size() < bodyStart + length)
        if (!readMore()) return std::nullopt;
    request.body = data.substr(bodyStart, length);
    return request;
}

void LoopbackHTTPStub::serve() {
    std::size_t next = 0;
    while (!stopping_) {
        if (!waitReadable(listener_, 100)) continue;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        auto request = readRequest(fd);
        if (request) {
            {
                std::lock_guard lock(mutex_);
                received_.push_back(*request);
            }
            const std::string answer = next < replies_.size() ? replies_[next++] : reply(500, "");
            if (answer.empty()) {
                // Holds the connection until the client gives up or the test ends.
                char byte;
                while (!stopping_)
                    if (waitReadable(fd, 100) && ::read(fd, &byte, 1) <= 0) break;
            } else {
                std::size_t sent = 0;
                while (sent < answer.size()) {
                    ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += static_cast<std::size_t>(n);
                }
            }
        }
        ::close(fd);
    }
}

}  // namespace nuvik::host::testing
