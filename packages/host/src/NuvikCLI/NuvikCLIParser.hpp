#pragma once
// The grammar of the `nuvik` command line: pure apart from reading a brief,
// the current directory and a fresh request id for a start.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NuvikCLI/NuvikCLICommand.hpp"

namespace nuvik::host::NuvikCLI {

inline constexpr std::size_t maxBriefBytes = 65'536;

// Eleven lines, no line feed at the end.
extern const std::string usage;

// From a path ("-": standard input) to the brief text.
using BriefReader = std::function<std::expected<std::string, ParseFailure>(const std::string& path)>;

// The arguments after the program name; help and an empty list are the entry's.
std::expected<Command, ParseFailure> parse(const std::vector<std::string>& arguments, const BriefReader& readBrief);

// Absolute, with ".", ".." and repeated or trailing slashes resolved as text;
// links are not followed and "~" is not expanded.
std::string folder(std::string_view argument);

// At most 64 KiB of UTF-8 from the file, or standard input for "-".
std::expected<std::string, ParseFailure> readBrief(const std::string& path);
// The same check on bytes already read (at most one byte over the limit).
std::expected<std::string, ParseFailure> checkedBrief(std::string bytes);

// The options of `start` gathered while parsing.
class StartFlags {
public:
    std::expected<void, ParseFailure> set(const std::string& option, const std::string& value,
                                          const BriefReader& readBrief);

    std::optional<StartAgent> agent;
    std::optional<std::string> branch;
    std::optional<std::string> brief;
    std::optional<std::string> target;
    std::optional<std::string> parent;
};

}  // namespace nuvik::host::NuvikCLI
