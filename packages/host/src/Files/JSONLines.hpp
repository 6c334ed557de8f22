#pragma once
// JSON-lines files (agents' transcripts and logs) read as their objects.
#include <cstddef>
#include <string_view>
#include <vector>

#include "nuvik/WireCoding.hpp"

namespace nuvik::host::JSONLines {

// The JSON objects of `bytes`, one per line, in file order. Empty lines,
// lines longer than `maxLineBytes`, lines that are not JSON (a torn last line
// of a file being written) and lines holding another kind of value are
// skipped without a word.
std::vector<Json> objects(std::string_view bytes, std::size_t maxLineBytes);

}  // namespace nuvik::host::JSONLines
