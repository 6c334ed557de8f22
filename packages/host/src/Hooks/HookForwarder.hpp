#pragma once
// `nuvik-host hook claude|codex <event> --socket PATH`: what the agents run for
// each hook event. It forwards the event's JSON to the running host over the
// hook socket and prints the host's decision for a permission request. It
// never makes an agent fail: on any problem it prints nothing.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/PlatformProcess.hpp"

namespace nuvik::host::HookForwarder {

inline constexpr std::size_t maximumInputBytes = 2'097'152;
inline constexpr std::size_t maximumPaneValueBytes = 256;
inline constexpr int permissionTimeoutSeconds = 125;
inline constexpr int eventTimeoutSeconds = 4;
inline constexpr std::string_view programStatusVariable = "NUVIK_HOOK_PROGRAM_STATUS";

struct Request {
    std::string socket;
    std::string path;
    std::string body;
    std::map<std::string, std::string> headers;
    int timeout = 0;
    bool operator==(const Request&) const = default;
};

// Work other features do around a forwarded event: the program-status report
// written into the agent's terminal, and the keeper's resume capture. An
// empty function does nothing.
struct Effects {
    using Step = std::function<void(std::string_view agent, std::string_view event, std::string_view body,
                                    const Environment& environment)>;
    Step publish;
    Step capture;
};

// The request for one invocation, or none when it is not one this command
// forwards (wrong agent, event, argument shape, relative socket, input too large).
std::optional<Request> request(std::string_view agent, const std::vector<std::string>& arguments,
                               std::string_view input, const Environment& environment);

// Posts the request and gives what to print: the body of an answered
// permission request (status 200, a JSON object), else nothing. Never fails.
std::string forward(const Request& request);

// The whole command: reads the event from `input`, writes any decision to
// `output` and closes it.
void run(std::string_view agent, const std::vector<std::string>& arguments, const Environment& environment,
         int input = 0, int output = 1, const Effects& effects = {});

}  // namespace nuvik::host::HookForwarder
