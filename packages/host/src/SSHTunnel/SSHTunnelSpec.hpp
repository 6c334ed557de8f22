#pragma once
// One SSH port forward from this machine's loopback to the loopback of a remote
// host, validated so that its command line is safe to paste into a shell.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nuvik::host {

namespace SSHTunnelErrorCase {
struct invalidDestination {
    std::string destination;
    bool operator==(const invalidDestination&) const = default;
};
struct invalidPort {
    std::string label;
    std::int64_t number = 0;
    bool operator==(const invalidPort&) const = default;
};
struct nonLoopbackBind {
    std::string address;
    bool operator==(const nonLoopbackBind&) const = default;
};
struct invalidIdentityFile {
    std::string path;
    bool operator==(const invalidIdentityFile&) const = default;
};
struct missingValue {
    std::string option;
    bool operator==(const missingValue&) const = default;
};
struct unknownOption {
    std::string argument;
    bool operator==(const unknownOption&) const = default;
};
struct sshUnavailable {
    bool operator==(const sshUnavailable&) const = default;
};
}  // namespace SSHTunnelErrorCase

struct SSHTunnelError
    : std::variant<SSHTunnelErrorCase::invalidDestination, SSHTunnelErrorCase::invalidPort,
                   SSHTunnelErrorCase::nonLoopbackBind, SSHTunnelErrorCase::invalidIdentityFile,
                   SSHTunnelErrorCase::missingValue, SSHTunnelErrorCase::unknownOption,
                   SSHTunnelErrorCase::sshUnavailable> {
    using variant::variant;
    // The sentence shown to the user.
    std::string message() const;
};

class SSHTunnelSpec {
public:
    static constexpr std::string_view loopbackBind = "127.0.0.1";
    static constexpr std::size_t maxDestinationLength = 253;
    static constexpr std::size_t maxIdentityPathLength = 512;

    // Checks every field; the first problem found is the error.
    static std::expected<SSHTunnelSpec, SSHTunnelError> make(std::string destination, std::int64_t localPort,
                                                             std::int64_t remotePort, std::string bindAddress,
                                                             std::optional<std::int64_t> sshPort,
                                                             std::optional<std::string> identityFile);

    static bool isValidDestination(std::string_view destination);

    // The argument vector for ssh, without the program name.
    std::vector<std::string> arguments() const;
    // "ssh" and the arguments joined with blanks; safe unquoted because every
    // piece passed validation.
    std::string commandLine() const;

    const std::string& destination() const { return destination_; }
    int localPort() const { return localPort_; }
    int remotePort() const { return remotePort_; }
    const std::string& bindAddress() const { return bindAddress_; }
    std::optional<int> sshPort() const { return sshPort_; }
    const std::optional<std::string>& identityFile() const { return identityFile_; }

    bool operator==(const SSHTunnelSpec&) const = default;

private:
    SSHTunnelSpec() = default;
    std::string destination_;
    int localPort_ = 0;
    int remotePort_ = 0;
    std::string bindAddress_;
    std::optional<int> sshPort_;
    std::optional<std::string> identityFile_;
};

struct SSHTunnelCommand {
    SSHTunnelSpec spec;
    bool printOnly = false;
    bool operator==(const SSHTunnelCommand&) const = default;
};

}  // namespace nuvik::host

template <> struct std::hash<nuvik::host::SSHTunnelSpec> {
    std::size_t operator()(const nuvik::host::SSHTunnelSpec& spec) const noexcept;
};
