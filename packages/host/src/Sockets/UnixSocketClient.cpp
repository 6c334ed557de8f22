#include "Sockets/UnixSocketClient.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "Platform/FileDescriptor.hpp"
#include "Sockets/PlatformSocket.hpp"
#include "Sockets/SocketIO.hpp"

namespace nuvik::host::UnixSocketClient {
namespace {

constexpr std::size_t chunkBytes = 65'536;

}  // namespace

std::string_view message(Failure failure) {
    switch (failure) {
        case Failure::unavailable: return "The socket could not be reached.";
        case Failure::malformedReply: return "The socket's reply could not be read.";
        case Failure::timedOut: return "The socket did not answer in time.";
    }
    return "The socket exchange failed.";
}

std::expected<std::string, Failure> blockingRoundTrip(const std::filesystem::path& path, std::string_view request,
                                                      const std::optional<std::string>& terminator,
                                                      int timeoutSeconds, std::size_t limit) {
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return std::unexpected(Failure::unavailable);
    // The send time-out also bounds the connect, so a listener with a full
    // backlog cannot hold the caller for ever.
    timeval timeout{std::max(timeoutSeconds, 1), 0};  // zero would mean no time-out at all
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (PlatformSocket::connectUnix(socket.get(), path) != 0) return std::unexpected(Failure::unavailable);
    if (!SocketIO::sendAll(socket.get(), request)) return std::unexpected(Failure::unavailable);
    if (!terminator) return std::string();

    std::string reply;
    std::vector<char> buffer(chunkBytes, 0);
    while (reply.size() <= limit) {
        ssize_t count = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
        if (count <= 0) break;  // closed, timed out, interrupted or failed
        reply.append(buffer.data(), static_cast<std::size_t>(count));
        if (reply.ends_with(*terminator)) {
            reply.resize(reply.size() - terminator->size());
            return reply;
        }
    }
    // Peers that close without the terminator still answered.
    if (!reply.empty() && reply.size() <= limit) return reply;
    return std::unexpected(Failure::malformedReply);
}

boost::asio::awaitable<std::expected<std::string, Failure>> roundTrip(boost::asio::any_io_executor blocking,
                                                                      std::filesystem::path path, std::string request,
                                                                      std::optional<std::string> terminator,
                                                                      int timeoutSeconds, std::size_t limit) {
    auto home = co_await boost::asio::this_coro::executor;
    co_await boost::asio::post(blocking, boost::asio::use_awaitable);
    auto result = blockingRoundTrip(path, request, terminator, timeoutSeconds, limit);
    co_await boost::asio::post(home, boost::asio::use_awaitable);
    co_return result;
}

}  // namespace nuvik::host::UnixSocketClient
