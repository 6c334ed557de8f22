#pragma once
// One parsed `nuvik` command line.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "LocalCommand/CLIStartRequest.hpp"
#include "SSHTunnel/SSHTunnelSpec.hpp"

namespace nuvik::host::NuvikCLI {

struct ListCommand {
    bool json = false;
    bool operator==(const ListCommand&) const = default;
};
struct EventsCommand {
    bool json = false;
    std::optional<std::int64_t> limit;
    bool operator==(const EventsCommand&) const = default;
};
struct TargetsCommand {
    std::string folder;  // absolute and standardised
    bool operator==(const TargetsCommand&) const = default;
};
struct StartCommand {
    LocalCommand::CLIStartRequest request;
    bool operator==(const StartCommand&) const = default;
};
struct AttachCommand {
    std::string sessionId;  // exactly as typed
    bool operator==(const AttachCommand&) const = default;
};

using Command = std::variant<ListCommand, EventsCommand, TargetsCommand, StartCommand, AttachCommand, SSHTunnelCommand>;

// A refusal of the grammar: a short lower-case phrase, shown with the usage.
struct ParseError {
    std::string message;
    bool operator==(const ParseError&) const = default;
};
// A brief file that could not be read: no usage, the command just fails.
struct ReadError {
    std::string message;
    bool operator==(const ReadError&) const = default;
};
using ParseFailure = std::variant<ParseError, ReadError>;

}  // namespace nuvik::host::NuvikCLI
