#pragma once
// The `nuvik` command line: a one-shot client of the running host on this
// machine (sessions, events, start targets, starts, attach) and the SSH tunnel.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "LocalCommand/LocalCommandFailure.hpp"
#include "LocalCommand/NuvikCLIClient.hpp"
#include "LocalCommand/SessionRow.hpp"
#include "NuvikCLI/NuvikCLICommand.hpp"
#include "SSHTunnel/SSHTunnelRunner.hpp"

namespace nuvik::host::NuvikCLI {

inline constexpr int clientTimeoutSeconds = 120;
inline constexpr std::size_t maxTitleCharacters = 120;
inline constexpr std::string_view notAnswering = "nuvik-host does not answer on this Mac. Start it, then try again.";

// The host could not be reached or its answer could not be read.
struct NotAnswering {
    bool operator==(const NotAnswering&) const = default;
};
using ExecuteError = std::variant<LocalCommand::Failure, SSHTunnelFailure, NotAnswering>;

using Output = std::function<void(const std::string&)>;
// Writes the text and a line feed to standard output at once.
void printLine(const std::string& text);

// The entry: the exit status; never throws.
int run(const std::vector<std::string>& arguments);

std::expected<int, ExecuteError> execute(const Command& command, const Client& client, const Output& output = printLine);
std::expected<int, ExecuteError> runEvents(bool json, std::optional<std::int64_t> limit, const Client& client,
                                           const Output& output = printLine);
// Returns only when the process could not be replaced.
std::expected<int, ExecuteError> runAttach(const std::string& sessionId, const Client& client);
// execv of the first argument (a path; the search path is not used); 1 when it returns.
int replaceProcess(const std::vector<std::string>& arguments);

// The `ls` text: a header and one tab-separated line per row.
std::string table(const std::vector<LocalCommand::SessionRow>& rows);
// One event line as text; a line that is no event stays as it is.
std::string formatEventLine(const std::string& line);
// Without escapes and controls, on one line, at most 120 characters.
std::string oneLineTitle(std::string_view title);

}  // namespace nuvik::host::NuvikCLI
