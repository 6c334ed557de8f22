#pragma once
// Size control of a terminal viewed from several client panes: who claims it
// and what the claim does. Ranges and ordering are the receiver's.
#include <cstdint>
#include <variant>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

struct SizeOwner {
    UUID epoch;
    UUID pane;
    std::uint64_t claim = 0;

    bool operator==(const SizeOwner&) const = default;
};
BOOST_DESCRIBE_STRUCT(SizeOwner, (), (epoch, pane, claim))
NUVIK_WIRE_CODABLE(SizeOwner);

struct SizeActionTake {
    static constexpr std::string_view wireCase = "take";
    bool operator==(const SizeActionTake&) const = default;
};
BOOST_DESCRIBE_STRUCT(SizeActionTake, (), ())

struct SizeActionResize {
    static constexpr std::string_view wireCase = "resize";
    std::int64_t columns = 0;
    std::int64_t rows = 0;
    bool operator==(const SizeActionResize&) const = default;
};
BOOST_DESCRIBE_STRUCT(SizeActionResize, (), (columns, rows))

struct SizeActionRelease {
    static constexpr std::string_view wireCase = "release";
    bool operator==(const SizeActionRelease&) const = default;
};
BOOST_DESCRIBE_STRUCT(SizeActionRelease, (), ())

struct SizeAction : std::variant<SizeActionTake, SizeActionResize, SizeActionRelease> {
    using variant::variant;
};
NUVIK_WIRE_CODABLE(SizeAction);

}  // namespace nuvik
