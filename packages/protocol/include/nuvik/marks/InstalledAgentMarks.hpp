#pragma once
// Icons of the agents' own applications installed on the host, one optional
// PNG per agent family.
#include <cstdint>
#include <optional>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

struct InstalledAgentMarks {
    static constexpr std::int64_t maxPixels = 96;
    static constexpr std::int64_t maxBytes = 49'152;

    std::optional<Data> claude;
    std::optional<Data> codex;
    std::optional<Data> gemini;

    // Whether a client may show a received mark: present, not empty, within
    // maxBytes, a well-formed single-image PNG (no animation) of 1 to
    // maxPixels pixels each way. Anything else falls back to the client's own.
    static bool isUsableMark(const std::optional<Data>& mark);

    bool operator==(const InstalledAgentMarks&) const = default;
};
BOOST_DESCRIBE_STRUCT(InstalledAgentMarks, (), (claude, codex, gemini))
NUVIK_WIRE_CODABLE(InstalledAgentMarks);

}  // namespace nuvik
