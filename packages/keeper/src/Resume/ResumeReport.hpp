#pragma once
// Resume reports: how a program in the session says it can be started again.
// A report is a list of key=value fields separated by ":", authenticated by
// ":mac=" and the SHA-256 of the body, a ":" and the session's token.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik::keeper::resume {

inline constexpr std::size_t kMaxReportBytes = 4096;
inline constexpr std::size_t kMaxCommandBytes = 8192;
inline constexpr std::size_t kMaxArguments = 64;
inline constexpr std::int64_t kReportWindowSeconds = 60;

struct Report {
    std::int64_t time = 0;  // seconds since the epoch, as reported
    pid_t pid = 0;
    // The working directory (or empty), then each argument, each followed by
    // a NUL. Empty for a clear, a report without argv, or a refused command.
    std::string command;
};

// 64 lower-case hexadecimal digits of SHA-256(body ":" token).
std::string reportDigest(std::string_view body, std::string_view token);

// Authenticates and parses one report; none when it must be ignored (bad
// length, digest, time or pid). A malformed command gives an empty command.
std::optional<Report> parseReport(std::string_view report, std::string_view token, std::int64_t nowSeconds);

// One text value: standard base64 (padded when it ends with "="), valid
// UTF-8, no control characters.
std::optional<std::string> decodeText(std::string_view base64);

// Splits a command text into its directory and arguments.
struct Command {
    std::string directory;  // empty when the report named none
    std::vector<std::string> arguments;
};
std::optional<Command> splitCommand(std::string_view command);

}  // namespace nuvik::keeper::resume
