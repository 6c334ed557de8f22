#include "Claude/ClaudeLiveSession.hpp"

#include <limits>

#include "Agents/AgentEnrichment.hpp"
#include "Claude/ClaudeJSON.hpp"
#include "Files/ISODate.hpp"
#include "Transcripts/TranscriptFields.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {

using TranscriptFields::field;
using TranscriptFields::isListOfObjects;
using TranscriptFields::text;

namespace {

constexpr std::size_t maxKindCharacters = 32;

std::optional<std::string> optionalText(const Json& value) {
    if (const auto* s = text(value)) return *s;
    return std::nullopt;
}

}  // namespace

SessionState ClaudeLiveSession::state() const { return ClaudeParsers::state(status, waitingFor); }

namespace ClaudeParsers {

std::optional<ClaudeLiveSession> liveSession(const Json& object) {
    const Json& pidValue = field(object, "pid");
    if (!pidValue.is_number()) return std::nullopt;
    const auto pid = TranscriptFields::wholeNumber(pidValue);
    if (!pid || *pid < std::numeric_limits<std::int32_t>::min() || *pid > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    const auto* sessionId = text(field(object, "sessionId"));
    const auto* status = text(field(object, "status"));
    if (!sessionId || !status) return std::nullopt;

    ClaudeLiveSession session;
    session.pid = static_cast<std::int32_t>(*pid);
    session.sessionId = *sessionId;
    session.status = *status;
    session.cwd = optionalText(field(object, "cwd"));
    session.waitingFor = optionalText(field(object, "waitingFor"));
    if (const auto* name = text(field(object, "name"))) session.name = AgentEnrichment::oneLine(*name);
    session.startedAt = ISODate::fromMilliseconds(field(object, "startedAt"));
    // A present "statusUpdatedAt" decides, even when it holds no time.
    session.updatedAt = ISODate::fromMilliseconds(
        object.contains("statusUpdatedAt") ? field(object, "statusUpdatedAt") : field(object, "updatedAt"));
    if (const auto* kind = text(field(object, "kind")))
        session.kind = nuvik::text::prefixGraphemes(*kind, maxKindCharacters);
    return session;
}

std::optional<std::vector<ClaudeLiveSession>> agentsList(std::string_view bytes) {
    const Json value = ClaudeJSON::parse(bytes);
    if (!value.is_array() || !isListOfObjects(value)) return std::nullopt;
    std::vector<ClaudeLiveSession> sessions;
    for (const auto& object : value)
        if (auto session = liveSession(object)) sessions.push_back(std::move(*session));
    return sessions;
}

std::optional<ClaudeLiveSession> stateFile(std::string_view bytes) {
    const Json value = ClaudeJSON::parse(bytes);
    if (!value.is_object()) return std::nullopt;
    return liveSession(value);
}

SessionState state(std::string_view status, const std::optional<std::string>& waitingFor) {
    if (status == "busy" || status == "shell") return SessionState::working();
    if (status == "waiting") {
        if (waitingFor == "dialog open") return SessionState::idle();
        if (waitingFor && waitingFor->find("permission") != std::string::npos)
            return SessionState::needsYou(NeedsYouReason::permission);
        return SessionState::needsYou(NeedsYouReason::input);
    }
    if (status == "idle") return SessionState::idle();
    return SessionState::unknown();
}

}  // namespace ClaudeParsers

}  // namespace nuvik::host
