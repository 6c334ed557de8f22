#include "SSHTunnel/SSHTunnelSpec.hpp"

#include <fmt/format.h>

#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {

namespace {

constexpr std::int64_t minPort = 1;
constexpr std::int64_t maxPort = 65535;

bool isPort(std::int64_t value) { return value >= minPort && value <= maxPort; }

bool isForbiddenScalar(char32_t scalar) {
    if (scalar < 33 || (scalar >= 127 && scalar <= 159)) return true;
    constexpr std::u32string_view shellCharacters = U";&|$`()[]{}<>!?*~\"'\\#%^";
    return shellCharacters.find(scalar) != std::u32string_view::npos;
}

// Decodes valid UTF-8 into scalars; none for anything else, which could not be
// shown or pasted faithfully.
std::optional<std::u32string> scalars(std::string_view input) {
    if (!text::isValidUTF8(input)) return std::nullopt;
    std::u32string out;
    for (std::size_t i = 0; i < input.size();) {
        auto lead = static_cast<unsigned char>(input[i]);
        int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        char32_t scalar = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
        for (int k = 1; k <= extra; ++k) scalar = (scalar << 6) | (static_cast<unsigned char>(input[i + k]) & 0x3F);
        out.push_back(scalar);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

bool hasForbiddenScalar(std::string_view text) {
    auto decoded = scalars(text);
    if (!decoded) return true;
    for (char32_t scalar : *decoded)
        if (isForbiddenScalar(scalar)) return true;
    return false;
}

bool isASCIIAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isValidUser(std::string_view user) {
    if (user.empty() || user.front() == '-') return false;
    for (char c : user)
        if (!isASCIIAlnum(c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

bool isValidHost(std::string_view host) {
    if (host.empty() || host.front() == '-' || host.front() == '.' || host.back() == '.') return false;
    if (host.find("..") != std::string_view::npos) return false;
    for (char c : host)
        if (!isASCIIAlnum(c) && c != '.' && c != '_' && c != '-' && c != ':') return false;
    return true;
}

bool isValidIdentityFile(std::string_view path) {
    if (path.empty() || path.front() == '-' || hasForbiddenScalar(path)) return false;
    return text::graphemeCount(path) <= SSHTunnelSpec::maxIdentityPathLength;
}

}  // namespace

std::string SSHTunnelError::message() const {
    using namespace SSHTunnelErrorCase;
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, invalidDestination>)
                return fmt::format(
                    "Invalid SSH destination {}. Use <host> or <user@host> without spaces, control or shell characters.",
                    e.destination);
            else if constexpr (std::is_same_v<E, invalidPort>)
                return fmt::format("Invalid {} {}. Ports must be between 1 and 65535.", e.label, e.number);
            else if constexpr (std::is_same_v<E, nonLoopbackBind>)
                return fmt::format("Refusing non-loopback local bind {}. Only 127.0.0.1 is allowed.", e.address);
            else if constexpr (std::is_same_v<E, invalidIdentityFile>)
                return fmt::format("Invalid identity file path {}.", e.path);
            else if constexpr (std::is_same_v<E, missingValue>)
                return fmt::format("{} needs a value.", e.option);
            else if constexpr (std::is_same_v<E, unknownOption>)
                return fmt::format("Unknown ssh-tunnel option {}.", e.argument);
            else
                return "ssh executable not found at /usr/bin/ssh or on PATH.";
        },
        static_cast<const variant&>(*this));
}

bool SSHTunnelSpec::isValidDestination(std::string_view destination) {
    // Only ASCII passes the piece checks below, so bytes count as characters.
    if (destination.empty() || destination.size() > maxDestinationLength || destination.front() == '-') return false;
    if (hasForbiddenScalar(destination)) return false;
    auto at = destination.find('@');
    if (at == std::string_view::npos) return isValidHost(destination);
    auto user = destination.substr(0, at);
    auto host = destination.substr(at + 1);
    if (host.find('@') != std::string_view::npos) return false;
    return isValidUser(user) && isValidHost(host);
}

std::expected<SSHTunnelSpec, SSHTunnelError> SSHTunnelSpec::make(std::string destination, std::int64_t localPort,
                                                                 std::int64_t remotePort, std::string bindAddress,
                                                                 std::optional<std::int64_t> sshPort,
                                                                 std::optional<std::string> identityFile) {
    using namespace SSHTunnelErrorCase;
    if (!isValidDestination(destination)) return std::unexpected(invalidDestination{std::move(destination)});
    if (!isPort(localPort)) return std::unexpected(invalidPort{"local port", localPort});
    if (!isPort(remotePort)) return std::unexpected(invalidPort{"remote port", remotePort});
    if (bindAddress != loopbackBind) return std::unexpected(nonLoopbackBind{std::move(bindAddress)});
    if (sshPort && !isPort(*sshPort)) return std::unexpected(invalidPort{"SSH port", *sshPort});
    if (identityFile && !isValidIdentityFile(*identityFile))
        return std::unexpected(invalidIdentityFile{std::move(*identityFile)});

    SSHTunnelSpec spec;
    spec.destination_ = std::move(destination);
    spec.localPort_ = static_cast<int>(localPort);
    spec.remotePort_ = static_cast<int>(remotePort);
    spec.bindAddress_ = std::move(bindAddress);
    if (sshPort) spec.sshPort_ = static_cast<int>(*sshPort);
    spec.identityFile_ = std::move(identityFile);
    return spec;
}

std::vector<std::string> SSHTunnelSpec::arguments() const {
    std::vector<std::string> args{"-N",
                                  "-T",
                                  "-o",
                                  "ExitOnForwardFailure=yes",
                                  "-o",
                                  "ServerAliveInterval=30",
                                  "-o",
                                  "ServerAliveCountMax=3",
                                  "-o",
                                  "ClearAllForwardings=yes",
                                  "-o",
                                  "ForwardAgent=no",
                                  "-o",
                                  "ForwardX11=no",
                                  "-L",
                                  fmt::format("{}:{}:127.0.0.1:{}", bindAddress_, localPort_, remotePort_)};
    if (sshPort_) {
        args.emplace_back("-p");
        args.push_back(std::to_string(*sshPort_));
    }
    if (identityFile_) {
        args.emplace_back("-i");
        args.push_back(*identityFile_);
    }
    // Nothing after "--" is read as an option.
    args.emplace_back("--");
    args.push_back(destination_);
    return args;
}

std::string SSHTunnelSpec::commandLine() const {
    std::string line = "ssh";
    for (const auto& argument : arguments()) {
        line += ' ';
        line += argument;
    }
    return line;
}

}  // namespace nuvik::host

std::size_t std::hash<nuvik::host::SSHTunnelSpec>::operator()(const nuvik::host::SSHTunnelSpec& spec) const noexcept {
    std::size_t h = std::hash<std::string>{}(spec.destination());
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(static_cast<std::size_t>(spec.localPort()));
    mix(static_cast<std::size_t>(spec.remotePort()));
    mix(std::hash<std::string>{}(spec.bindAddress()));
    mix(spec.sshPort() ? static_cast<std::size_t>(*spec.sshPort()) + 1 : 0);
    mix(spec.identityFile() ? std::hash<std::string>{}(*spec.identityFile()) + 1 : 0);
    return h;
}
