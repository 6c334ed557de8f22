#pragma once
// Live typing: a draft mirrored into an agent's prompt line as keystrokes,
// and the text rules both ends apply to it. Lengths and comparisons here are
// in Unicode scalars, without normalisation, except where noted.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

struct LiveDraft {
    UUID id;
    UUID instance;
    std::uint64_t seq = 0;
    // The whole composed text, not only its typeable part.
    std::string text;

    // Texts compare as canonically equivalent Unicode strings.
    bool operator==(const LiveDraft& other) const;
};
BOOST_DESCRIBE_STRUCT(LiveDraft, (), (id, instance, seq, text))
NUVIK_WIRE_CODABLE(LiveDraft);

// Never travels.
struct LiveDraftEdit {
    // Scalars to delete from the end of the typed text.
    std::int64_t deleteCount = 0;
    std::string insert;

    bool isEmpty() const { return deleteCount == 0 && insert.empty(); }
    bool operator==(const LiveDraftEdit&) const = default;
};

namespace LiveDraftText {

inline constexpr std::int64_t maxMirroredCharacters = 2000;
inline constexpr std::int64_t maxInsertCharacters = 200;

// A scalar that can be typed into a prompt as it is: a visible base character
// or a space separator of the Basic Multilingual Plane.
bool isTypeable(char32_t scalar);

// The longest beginning of `text` made of single-scalar typeable characters,
// at most 2000 of them.
std::string mirrored(std::string_view text);
bool isFullyMirrored(std::string_view text);

// Deletes what follows the common beginning of `from` and `toward`, then
// inserts at most `maxInsert` scalars of the rest of `toward` (none when
// negative).
LiveDraftEdit edit(std::string_view from, std::string_view toward, std::int64_t maxInsert);

// Removes the last deleteCount scalars (all when there are fewer; none for a
// negative count), then appends the insert.
std::string applying(const LiveDraftEdit& edit, std::string_view text);

// deleteCount DEL characters, then the insert (nothing to delete for a
// negative count).
std::string bytes(const LiveDraftEdit& edit);

}  // namespace LiveDraftText

}  // namespace nuvik
