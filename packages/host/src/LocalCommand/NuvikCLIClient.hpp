#pragma once
// How the executable's one-shot commands talk to the running host: HTTP over
// the host's hook socket, to a peer that runs this same executable.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "LocalCommand/LocalCommandFailure.hpp"
#include "Sockets/UnixSocketClient.hpp"
#include "nuvik/WireCoding.hpp"

namespace nuvik::host::NuvikCLI {

// A refusal or unexpected status of the host (`LocalCommand::Failure`), a
// transport failure, a 200 reply that does not decode, or a body that does
// not encode.
using ClientError = std::variant<LocalCommand::Failure, UnixSocketClient::Failure, DecodingError, EncodingError>;

std::string message(const ClientError& error);

class Client {
public:
    using StopTest = std::function<bool()>;
    using LineHandler = std::function<void(const std::string&)>;

    Client(std::filesystem::path socketPath, int timeoutSeconds)
        : socketPath_(std::move(socketPath)), timeoutSeconds_(timeoutSeconds) {}

    const std::filesystem::path& socketPath() const { return socketPath_; }
    int timeoutSeconds() const { return timeoutSeconds_; }

    // A JSON POST to `path`; the decoded 200 reply. Blocks for at most about
    // the time-out per step.
    template <class Reply, class Body>
    std::expected<Reply, ClientError> post(std::string_view path, const Body& body) const {
        auto encoded = WireCoding::wireEncoder().encode(body);
        if (!encoded) return std::unexpected(ClientError{encoded.error()});
        auto reply = postJSON(path, *encoded);
        if (!reply) return std::unexpected(reply.error());
        auto decoded = WireCoding::decoder().decode<Reply>(*reply);
        if (!decoded) return std::unexpected(ClientError{decoded.error()});
        return std::move(*decoded);
    }

    // The body of a 200 reply to a POST of the already encoded `body`.
    std::expected<std::string, ClientError> postJSON(std::string_view path, std::string_view body) const;

    // GET /cli/events: each event line to `onLine` until the host ends the
    // stream, `limit` lines arrived or `shouldStop` answers true (asked at
    // least every 100 ms). Blocks; the callbacks run on the calling thread.
    std::expected<void, ClientError> streamEvents(std::optional<std::uint64_t> limit, bool includeSnapshot,
                                                  const StopTest& shouldStop, const LineHandler& onLine) const;

private:
    std::filesystem::path socketPath_;
    int timeoutSeconds_;
};

}  // namespace nuvik::host::NuvikCLI
