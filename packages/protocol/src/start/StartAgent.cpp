#include "nuvik/start/StartAgent.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RAW_ENUM(StartAgent)

std::vector<std::string> briefArguments(StartAgent agent, const std::string& brief) {
    if (brief.empty()) return {};
    if (agent == StartAgent::opencode) return {"--prompt=" + brief};
    return {"--", brief};
}

}  // namespace nuvik
