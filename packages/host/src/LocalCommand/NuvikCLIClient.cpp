#include "LocalCommand/NuvikCLIClient.hpp"

#include <cerrno>
#include <map>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

#include "Hooks/HookSocket.hpp"
#include "LocalCommand/CLIEventStreamReader.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Sockets/PlatformSocket.hpp"
#include "Sockets/SocketIO.hpp"

namespace nuvik::host::NuvikCLI {
namespace {

using Failure = UnixSocketClient::Failure;

constexpr int statusOK = 200;
constexpr int statusUnprocessable = 422;

LocalCommand::Failure unexpectedStatus(int status) { return {fmt::format("nuvik-host answered {}.", status)}; }

// A refusal's own sentence when its body is one, else the bare status.
ClientError refusal(int status, std::optional<std::string_view> body) {
    if (status == statusUnprocessable && body)
        if (auto failure = WireCoding::decoder().decode<LocalCommand::Failure>(*body)) return *failure;
    return unexpectedStatus(status);
}

std::string eventsPath(std::optional<std::uint64_t> limit, bool includeSnapshot) {
    std::vector<std::string> query;
    if (limit) query.push_back(fmt::format("limit={}", *limit));
    if (!includeSnapshot) query.emplace_back("snapshot=0");
    if (query.empty()) return "/cli/events";
    return fmt::format("/cli/events?{}", fmt::join(query, "&"));
}

}  // namespace

std::string message(const ClientError& error) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, LocalCommand::Failure>) return e.message;
            else if constexpr (std::is_same_v<E, Failure>) return std::string(UnixSocketClient::message(e));
            else return e.message();
        },
        error);
}

std::expected<std::string, ClientError> Client::postJSON(std::string_view path, std::string_view body) const {
    const std::map<std::string, std::string> headers{{"Content-Type", "application/json"}};
    auto reply = HookSocket::post(socketPath_, path, headers, body, timeoutSeconds_);
    if (!reply) return std::unexpected(ClientError{reply.error()});
    if (reply->status == statusOK) return std::move(reply->body);
    return std::unexpected(refusal(reply->status, reply->body));
}

std::expected<void, ClientError> Client::streamEvents(std::optional<std::uint64_t> limit, bool includeSnapshot,
                                                      const StopTest& shouldStop, const LineHandler& onLine) const {
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return std::unexpected(ClientError{Failure::unavailable});
    // Only sends are bounded: the stream may stay silent for any length of time.
    timeval timeout{timeoutSeconds_, 0};
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0 ||
        PlatformSocket::connectUnix(socket.get(), socketPath_) != 0 || !HookSocket::trustedPeer(socket.get()))
        return std::unexpected(ClientError{Failure::unavailable});

    const std::string request =
        fmt::format("GET {} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", eventsPath(limit, includeSnapshot));
    if (!SocketIO::sendAll(socket.get(), request)) return std::unexpected(ClientError{Failure::unavailable});

    CLIEventStreamReader reader(socket.get(), shouldStop);
    auto head = reader.readHeaders();
    if (!head) return std::unexpected(ClientError{head.error()});
    if (!*head) return {};
    if ((*head)->status == statusOK) {
        auto streamed = reader.streamLines((*head)->chunked, limit, onLine);
        if (!streamed) return std::unexpected(ClientError{streamed.error()});
        return {};
    }
    std::optional<std::string> body;
    if ((*head)->status == statusUnprocessable)
        if (auto rest = reader.readRemainingBody((*head)->chunked)) body = std::move(*rest);
    return std::unexpected(refusal((*head)->status, body));
}

}  // namespace nuvik::host::NuvikCLI
