#pragma once
// The per-user hook socket: where it lives, the lock that makes one host its
// listener, the test by which both ends trust each other, and one bounded
// HTTP/1.0 exchange over it.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Sockets/UnixSocketClient.hpp"

namespace nuvik::host::HookSocket {

inline constexpr std::size_t maximumBodyBytes = 2'097'152;
inline constexpr std::size_t maximumReplyBytes = 2'097'152;

struct Reply {
    int status = 0;
    std::string body;
    bool operator==(const Reply&) const = default;
};

// "/tmp/nuvik-hooks-<real uid>/<32 hex>" for a data directory; the same
// directory named through "..", "." or a link gives the same path.
std::filesystem::path address(const std::filesystem::path& dataDirectory);

// The listener's lock on "<socket>.lock"; released when this is destroyed.
class Reservation {
public:
    Reservation() = default;
    explicit Reservation(int descriptor) : descriptor_(descriptor) {}
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation();
    bool holds() const { return descriptor_ >= 0; }

private:
    int descriptor_ = -1;
};

// Makes sure the socket's folder is this user's own 0700 directory (never
// repairing it) and takes the lock without waiting; `unavailable` when the
// folder is unsafe or another listener holds the lock.
std::expected<Reservation, UnixSocketClient::Failure> reserve(const std::filesystem::path& socket);

// The process at the other end of a connected Unix socket runs as our
// effective user from this same executable file.
bool trustedPeer(int descriptor);

// One POST of `body` to `path` on a fresh connection, after checking the peer.
// Blocks; callers that must not block run it on their own thread.
std::expected<Reply, UnixSocketClient::Failure> post(const std::filesystem::path& socketPath, std::string_view path,
                                                     const std::map<std::string, std::string>& headers,
                                                     std::string_view body, int timeoutSeconds);

// The request message; a header value with a control character (or a header
// name that is not a token) is `malformedReply`, a path that is not a valid
// target is `unavailable`.
std::expected<std::string, UnixSocketClient::Failure> encode(std::string_view path,
                                                             const std::map<std::string, std::string>& headers,
                                                             std::string_view body);

// Reads one reply from a connected socket.
std::expected<Reply, UnixSocketClient::Failure> receive(int descriptor);

// The declared body length of a complete response head: none without the
// header; -1 when its value is not a signed decimal integer.
std::optional<long long> contentLength(std::string_view head);

}  // namespace nuvik::host::HookSocket
