#pragma once
// Reads one HTTP/1.1 response of the host's event stream from a connected
// socket: the head, then the body (chunked or up to the end of the
// connection) cut into lines. Every limit is fixed and every breach is a
// malformed reply; the owner's stop test is asked at least every 100 ms.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Sockets/UnixSocketClient.hpp"

namespace nuvik::host {

class CLIEventStreamReader {
public:
    using Failure = UnixSocketClient::Failure;
    using StopTest = std::function<bool()>;
    using LineHandler = std::function<void(const std::string&)>;

    static constexpr std::size_t readBytes = 4'096;
    static constexpr int pollMilliseconds = 100;
    static constexpr std::size_t maximumHeadBytes = 16'384;
    static constexpr std::size_t maximumLineBytes = 65'536;
    static constexpr std::size_t maximumChunkSizeLineBytes = 64;
    static constexpr std::int64_t maximumChunkBytes = 2'097'152;
    static constexpr std::size_t maximumBodyBytes = 2'097'152;

    struct Head {
        int status = 0;
        bool chunked = false;
        bool operator==(const Head&) const = default;
    };

    // Reads from `socket` without owning it.
    CLIEventStreamReader(int socket, StopTest shouldStop);

    // No head when the owner asked to stop before the head was complete.
    std::expected<std::optional<Head>, Failure> readHeaders();
    // Hands on the body's non-empty lines, at most `limit` of them.
    std::expected<void, Failure> streamLines(bool chunked, std::optional<std::uint64_t> limit,
                                             const LineHandler& onLine);
    // The rest of the body, for error replies.
    std::expected<std::string, Failure> readRemainingBody(bool chunked);

private:
    // Answers whether to go on.
    using DataHandler = std::function<std::expected<bool, Failure>(std::string_view)>;

    bool stopRequested() const { return shouldStop_ && shouldStop_(); }
    std::expected<bool, Failure> fill();
    std::expected<void, Failure> streamChunkedBytes(const DataHandler& onData);
    std::expected<std::optional<std::int64_t>, Failure> readChunkSize();
    std::expected<bool, Failure> consumeChunk(std::int64_t size, const DataHandler& onData);

    int socket_;
    StopTest shouldStop_;
    std::string buffer_;
    bool ended_ = false;
};

}  // namespace nuvik::host
