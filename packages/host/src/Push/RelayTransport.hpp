#pragma once
// The HTTP seam of the push relay sender: one request in, one reply out.
#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>

namespace nuvik::host::Push {

struct RelayRequest {
    std::string url;
    std::string method;
    std::map<std::string, std::string> headers;
    std::optional<std::string> body;  // bytes; absent means no body at all
    std::chrono::milliseconds timeout{60'000};
    bool operator==(const RelayRequest&) const = default;
};

struct RelayReply {
    int status = 0;    // 0 when the reply was not an HTTP reply
    std::string body;  // bytes, at most the first maxBodyBytes
    bool operator==(const RelayReply&) const = default;
};

struct RelayTransportError {
    std::string message;
    bool operator==(const RelayTransportError&) const = default;
};

class RelayTransport {
public:
    static constexpr std::size_t maxBodyBytes = 4096;

    virtual ~RelayTransport() = default;
    // Performs one request. Safe to call from several threads at once.
    virtual std::expected<RelayReply, RelayTransportError> send(const RelayRequest& request) = 0;
};

}  // namespace nuvik::host::Push
