#pragma once
#include <string_view>

namespace nuvik::host::NuvikCommandLine {

// The usage text, without a line feed after its last line.
extern const std::string_view usage;

}  // namespace nuvik::host::NuvikCommandLine
