#pragma once
// The host personality of `nuvik-host`: parse, run, report.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLine/Command.hpp"
#include "CommandLine/Usage.hpp"

namespace nuvik::host::NuvikCommandLine {

inline constexpr int exitUsage = 64;

std::string versionLine();

std::expected<Command, ParseError> parse(const std::vector<std::string>& arguments);

// Carries out a parsed command; its exit status, or the error to report.
std::expected<int, CommandError> execute(const Command& command);

// Parses, executes and reports; the process exit status.
int run(const std::vector<std::string>& arguments);

// One message and a line feed on standard error, in one write.
void printError(std::string_view message);
// The text and a line feed on standard output.
void print(std::string_view text);

}  // namespace nuvik::host::NuvikCommandLine
