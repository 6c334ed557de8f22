#include "support/ScriptedUnixServer.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace nuvik::host::testing {
namespace {

// The head and, when it declares one, the body of a request.
std::string readRequest(int connection) {
    std::string data;
    char buffer[4096];
    for (;;) {
        auto blank = data.find("\r\n\r\n");
        if (blank != std::string::npos) {
            std::size_t length = 0;
            auto lower = data.substr(0, blank);
            for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            auto header = lower.find("content-length:");
            if (header != std::string::npos) length = std::stoul(lower.substr(header + 15));
            if (data.size() >= blank + 4 + length) return data;
        }
        pollfd waiting{connection, POLLIN, 0};
        if (::poll(&waiting, 1, 10'000) <= 0) return data;
        ssize_t count = ::read(connection, buffer, sizeof buffer);
        if (count <= 0) return data;
        data.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace

ScriptedUnixServer::ScriptedUnixServer(std::filesystem::path path, Handler handler)
    : path_(std::move(path)), handler_(std::move(handler)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (listener_ < 0 || path_.native().size() >= sizeof address.sun_path) throw std::runtime_error("socket");
    std::strcpy(address.sun_path, path_.c_str());
    ::unlink(path_.c_str());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0)
        throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
    thread_ = std::thread([this] { serve(); });
}

ScriptedUnixServer::~ScriptedUnixServer() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
    ::unlink(path_.c_str());
}

std::vector<std::string> ScriptedUnixServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void ScriptedUnixServer::serve() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 20) <= 0) continue;
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        auto request = readRequest(connection);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        handler_(connection, request);
        ::close(connection);
    }
}

bool ScriptedUnixServer::send(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void ScriptedUnixServer::waitForClose(int connection) {
    char buffer[256];
    for (;;) {
        pollfd waiting{connection, POLLIN, 0};
        if (::poll(&waiting, 1, 10'000) <= 0) return;
        if (::read(connection, buffer, sizeof buffer) <= 0) return;
    }
}

std::string ScriptedUnixServer::reply(int status, std::string_view body) {
    return fmt::format("HTTP/1.1 {} X\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}", status,
                       body.size(), body);
}

std::string ScriptedUnixServer::chunk(std::string_view data) { return fmt::format("{:x}\r\n{}\r\n", data.size(), data); }

}  // namespace nuvik::host::testing
