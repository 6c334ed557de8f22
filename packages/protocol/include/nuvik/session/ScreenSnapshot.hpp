#pragma once
// One reading of a session's terminal screen.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

struct ScreenSnapshot {
    std::string sessionId;
    std::optional<std::int64_t> columns;
    std::optional<std::int64_t> rows;
    // Terminal text with escape sequences; builders keep it within
    // WireLimits::maxScreenBytes, cut on a grapheme boundary.
    std::string vt;
    Date capturedAt{};

    bool operator==(const ScreenSnapshot&) const = default;
};
BOOST_DESCRIBE_STRUCT(ScreenSnapshot, (), (sessionId, columns, rows, vt, capturedAt))
NUVIK_WIRE_CODABLE(ScreenSnapshot);

}  // namespace nuvik
