#pragma once
// One running Claude Code session as Claude Code describes it: an entry of
// `claude agents --json`, or a state file "sessions/<pid>.json".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nuvik/WireCoding.hpp"
#include "nuvik/session/SessionState.hpp"

namespace nuvik::host {

struct ClaudeLiveSession {
    std::int32_t pid = 0;
    std::string sessionId;
    std::optional<std::string> cwd;
    std::string status;
    std::optional<std::string> waitingFor;
    std::optional<std::string> name;  // one line, at most 200 characters
    std::optional<Date> startedAt;
    std::optional<Date> updatedAt;
    std::optional<std::string> kind;  // at most 32 characters

    SessionState state() const;

    bool operator==(const ClaudeLiveSession&) const = default;
};

namespace ClaudeParsers {

// Absent when "pid", "sessionId" or "status" is missing or of another type.
std::optional<ClaudeLiveSession> liveSession(const Json& object);
// The output of `claude agents --json`: absent unless it is a JSON array of
// objects; objects that are no session are dropped.
std::optional<std::vector<ClaudeLiveSession>> agentsList(std::string_view bytes);
std::optional<ClaudeLiveSession> stateFile(std::string_view bytes);
// A session's status as clients see it.
SessionState state(std::string_view status, const std::optional<std::string>& waitingFor);

}  // namespace ClaudeParsers

}  // namespace nuvik::host
