#pragma once
// Older transcript entries read on request, and the notice that a session's
// transcript cannot be read.
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik {

struct TranscriptPage {
    std::string requestId;  // the readTranscriptPage request it answers
    std::string sessionId;
    std::optional<std::string> before;  // entry id the request named
    std::vector<TranscriptEntry> entries;
    bool hasEarlier = false;  // older entries exist before the first one here

    bool operator==(const TranscriptPage&) const = default;
};
BOOST_DESCRIBE_STRUCT(TranscriptPage, (), (requestId, sessionId, before, entries, hasEarlier))
NUVIK_WIRE_CODABLE(TranscriptPage);

struct TranscriptUnavailable {
    std::string sessionId;
    WireError error;

    bool operator==(const TranscriptUnavailable&) const = default;
};
BOOST_DESCRIBE_STRUCT(TranscriptUnavailable, (), (sessionId, error))
NUVIK_WIRE_CODABLE(TranscriptUnavailable);

}  // namespace nuvik
