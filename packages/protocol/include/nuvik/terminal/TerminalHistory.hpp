#pragma once
// Pages of a session's terminal scrollback, read from the newest backwards.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

struct TerminalHistoryCursor {
    std::string instance;
    std::uint64_t offset = 0;

    // An instance of exactly 64 UTF-8 bytes and a non-zero offset.
    bool isValid() const;

    bool operator==(const TerminalHistoryCursor&) const = default;
};
BOOST_DESCRIBE_STRUCT(TerminalHistoryCursor, (), (instance, offset))
NUVIK_WIRE_CODABLE(TerminalHistoryCursor);

struct TerminalHistory {
    static constexpr std::int64_t scrollbackRows = 256;
    // A page holds fewer line feeds than this.
    static constexpr std::int64_t maxRows = 556;
    static constexpr std::int64_t maxBytes = 98'304;

    std::string text;
    std::optional<std::int64_t> columns;
    std::optional<TerminalHistoryCursor> older;

    // Decoding takes a page as sent; readers check it with this before use.
    bool isBounded() const;

    bool operator==(const TerminalHistory&) const = default;
};
BOOST_DESCRIBE_STRUCT(TerminalHistory, (), (text, columns, older))
NUVIK_WIRE_CODABLE(TerminalHistory);

}  // namespace nuvik
