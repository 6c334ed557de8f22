#pragma once
// The reservation of one past conversation while it is being resumed, and
// the claims file that keeps them across restarts.
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "Discovery/DiscoveryCoverage.hpp"
#include "nuvik/WireCoding.hpp"
#include "nuvik/start/StartAgent.hpp"

namespace nuvik::host {

struct ResumeClaim {
    UUID id;
    // From this moment a client may cancel the claim.
    Date cancelAfter;
    bool operator==(const ResumeClaim&) const = default;
};

using ResumeClaims = std::map<ResumeConversation, ResumeClaim>;

// The resume key of an agent's conversation id: only a hyphenated UUID
// (either case) makes one.
std::optional<ResumeConversation> resumeConversation(StartAgent agent, const std::optional<std::string>& id);

namespace ResumeClaimFile {
// Compact JSON: an array alternating conversation and claim objects, dates
// as seconds since 2001-01-01T00:00:00Z.
std::string encode(const ResumeClaims& claims);
// Any flaw makes the whole file unreadable.
std::expected<ResumeClaims, std::string> decode(std::string_view bytes);
}  // namespace ResumeClaimFile

}  // namespace nuvik::host
