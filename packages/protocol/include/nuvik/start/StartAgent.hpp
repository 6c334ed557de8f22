#pragma once
// The agents a client can start; the raw value is the program name.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

enum class StartAgent { claude, codex, opencode };
BOOST_DESCRIBE_ENUM(StartAgent, claude, codex, opencode)
NUVIK_WIRE_RAW_ENUM_CODABLE(StartAgent);

inline constexpr std::array<StartAgent, 3> allStartAgents{StartAgent::claude, StartAgent::codex,
                                                          StartAgent::opencode};

// The arguments that hand a brief to the agent at launch. The brief stays one
// argument, after "--" or inside "--prompt=", so it can never become an option;
// callers exec the vector and never join it into a shell line.
std::vector<std::string> briefArguments(StartAgent agent, const std::string& brief);

}  // namespace nuvik
