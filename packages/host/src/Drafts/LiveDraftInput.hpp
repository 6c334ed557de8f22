#pragma once
// The keystrokes of a live-draft edit: DEL for each deleted scalar, then the
// inserted text, which must be plain typeable characters.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "nuvik/drafts/LiveDraft.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik::host::LiveDraftInput {

inline constexpr std::int64_t maxDeletes = 2000;
inline constexpr std::int64_t maxInserts = 200;

// Unicode scalars of valid UTF-8 text.
std::int64_t scalarCount(std::string_view text);

// Refuses (notTypeable) a negative or too large delete count, a too long
// insert, and an insert that is not plain mirrored text.
std::expected<std::string, WireError> bytes(const LiveDraftEdit& edit);

}  // namespace nuvik::host::LiveDraftInput
