#include "Hooks/HookForwarder.hpp"

#include <cerrno>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "Hooks/ClaudeHookInstaller.hpp"
#include "Hooks/HeaderText.hpp"
#include "Hooks/HookCommandLine.hpp"
#include "Hooks/HookSocket.hpp"

namespace nuvik::host::HookForwarder {
namespace {

constexpr std::size_t readPiece = 65'536;

// The event's input, or none when it is unreadable or too large.
std::optional<std::string> readInput(int fd) {
    std::string input;
    std::string piece(readPiece, '\0');
    for (;;) {
        ssize_t count = ::read(fd, piece.data(), piece.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) return input;
        if (input.size() + static_cast<std::size_t>(count) > maximumInputBytes) return std::nullopt;
        input.append(piece.data(), static_cast<std::size_t>(count));
    }
}

void writeReply(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
}

bool isPermissionPath(std::string_view path) {
    return path == "/hooks/claude/permission-request" || path == "/hooks/codex/permission-request";
}

bool programStatusOn(const Environment& environment) {
    auto it = environment.find(std::string(programStatusVariable));
    return it != environment.end() && it->second == "1";
}

}  // namespace

std::optional<Request> request(std::string_view agent, const std::vector<std::string>& arguments,
                               std::string_view input, const Environment& environment) {
    if (agent != "claude" && agent != "codex") return std::nullopt;
    if (arguments.size() != 3 || !HookCommandLine::acceptsEvent(agent, arguments[0]) || arguments[1] != "--socket")
        return std::nullopt;
    const std::string& socket = arguments[2];
    if (!socket.starts_with('/') || socket.find('\0') != std::string::npos) return std::nullopt;
    if (input.size() > maximumInputBytes) return std::nullopt;

    const std::string& event = arguments[0];
    Request request;
    request.headers = {{"Content-Type", "application/json"}, {"X-Nuvik-Hook-Event", event}};
    for (const auto& [header, variable] : ClaudeHookInstaller::headerVariables) {
        auto it = environment.find(std::string(variable));
        if (it == environment.end()) continue;
        const std::string& value = it->second;
        if (value.empty() || value.size() > maximumPaneValueBytes || HeaderText::hasControlCharacter(value)) continue;
        request.headers.emplace(std::string(header), value);
    }
    const bool permission = event == "PermissionRequest";
    request.socket = socket;
    request.path = "/hooks/" + std::string(agent) + "/" + (permission ? "permission-request" : "event");
    request.body = std::string(input);
    request.timeout = permission ? permissionTimeoutSeconds : eventTimeoutSeconds;
    return request;
}

std::string forward(const Request& request) {
    auto reply = HookSocket::post(request.socket, request.path, request.headers, request.body, request.timeout);
    if (!reply || reply->status != 200 || !isPermissionPath(request.path)) return {};
    auto decision = nlohmann::json::parse(reply->body, nullptr, false);
    if (decision.is_discarded() || !decision.is_object()) return {};
    return std::move(reply->body);
}

void run(std::string_view agent, const std::vector<std::string>& arguments, const Environment& environment, int input,
         int output, const Effects& effects) {
    const bool statusOn = programStatusOn(environment);
    // Claude asks this one on every prompt: unless the terminal report is
    // wanted it costs nothing, not even reading the input.
    const bool statusOnly = agent == "claude" && !arguments.empty() && arguments[0] == "UserPromptSubmit";
    if (statusOnly && !statusOn) return;

    auto body = readInput(input);
    if (!body) return;
    auto built = request(agent, arguments, *body, environment);
    if (!built) return;
    const std::string& event = arguments[0];
    if (statusOnly) {
        if (effects.publish) effects.publish(agent, event, built->body, environment);
        return;
    }
    if (effects.capture) effects.capture(agent, event, built->body, environment);

    if (statusOn && effects.publish) {
        // The decision goes out as soon as it arrives, while the report is written.
        std::optional<std::thread> forwarding;
        try {
            forwarding.emplace([&] { writeReply(output, forward(*built)); });
        } catch (const std::system_error&) {
        }
        effects.publish(agent, event, built->body, environment);
        if (forwarding) forwarding->join();
        else writeReply(output, forward(*built));
        return;
    }
    writeReply(output, forward(*built));
}

}  // namespace nuvik::host::HookForwarder
