#pragma once
// Run by the hook command inside an agent: when the agent lives in a keeper
// pane, tells the pane's keeper how to start the conversation again, in one
// authenticated datagram. Silent: any failed check means nothing is sent,
// and the hook itself goes on as before.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Hooks/JSONValue.hpp"
#include "Platform/PlatformProcess.hpp"
#include "nuvik/coding/WireValues.hpp"

namespace nuvik::host::RezozeHookResume {

inline constexpr std::size_t maxDatagramBytes = 4'096;
inline constexpr std::size_t maxSocketPathBytes = 103;
inline constexpr std::size_t transcriptReadBytes = 524'288;
inline constexpr int ancestorSteps = 16;

struct Owner {
    std::string agent;  // "claude" or "codex"
    std::string executable;
    std::int32_t pid = 0;
};

void capture(std::string_view agent, std::string_view event, std::string_view body, const Environment& environment);

std::optional<std::string> sessionReport(const Owner& owner, std::string_view event, const JSONValue& payload,
                                         const std::string& home, std::string_view token);

// Without `argv` the report clears the process's record.
std::string report(std::int32_t pid, std::int64_t time, std::string_view token, std::string_view cwd,
                   const std::optional<std::vector<std::string>>& argv);

std::optional<std::vector<std::string>> arguments(std::string_view agent, const std::string& executable,
                                                  const UUID& session);

bool transcriptMatches(std::string_view agent, const std::string& home, const std::string& cwd, const UUID& session,
                       const std::optional<std::string>& path);

// The nearest ancestor of this process that runs `executable`.
std::optional<std::int32_t> ancestor(const std::string& executable);

void send(std::string_view datagram, const std::string& socketPath);

}  // namespace nuvik::host::RezozeHookResume
