#pragma once
// The live reply text of one session while the agent writes it.
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

enum class StreamingTextSource { hook, screen, unknown };
BOOST_DESCRIBE_ENUM(StreamingTextSource, hook, screen, unknown)
// Strict from code (fromRawValue); reading JSON takes any other text as unknown.
NUVIK_WIRE_RAW_ENUM_CODABLE(StreamingTextSource);

struct StreamingText {
    using Source = StreamingTextSource;
    static constexpr std::size_t maxCharacters = 8192;

    std::string sessionId;
    std::string text;
    Source source = Source::unknown;
    bool complete = false;
    bool truncated = false;
    Date updatedAt{};

    StreamingText() = default;
    // Keeps the last 8192 characters of `text`; a cut sets `truncated`.
    StreamingText(std::string sessionId, std::string_view reply, Source source, bool complete, bool truncated,
                  Date updatedAt);

    bool operator==(const StreamingText&) const = default;
};
BOOST_DESCRIBE_STRUCT(StreamingText, (), (sessionId, text, source, complete, truncated, updatedAt))
NUVIK_WIRE_CODABLE(StreamingText);

}  // namespace nuvik
