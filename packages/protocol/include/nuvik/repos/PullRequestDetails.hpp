#pragma once
// Sanitising of pull-request badges: the host applies it before it answers a
// details request and the client library again on receipt, so a badge from
// gh or from a peer can never carry oversized texts or unsafe addresses.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "nuvik/repos/PullRequestBadge.hpp"

namespace nuvik::PullRequestDetails {

inline constexpr std::size_t maxBodyBytes = 20480;

// The longest prefix of at most maxBodyBytes bytes that is valid UTF-8; a
// character cut by the limit is dropped whole.
std::string cappedBody(std::string_view body);

// Every text capped, unsafe addresses and implausible durations dropped, at
// most 40 check runs and 32 labels. Applying it twice changes nothing.
PullRequestBadge sanitized(const PullRequestBadge& badge);

// The address unchanged when it is an https URL of at most 512 characters
// with a host, no user name or password and no white space; else none.
// Shared with the host's check parser so the rule exists once.
std::optional<std::string> safeURL(const std::optional<std::string>& address);

}  // namespace nuvik::PullRequestDetails
