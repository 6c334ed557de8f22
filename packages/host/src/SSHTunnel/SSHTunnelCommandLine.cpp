#include "SSHTunnel/SSHTunnelCommandLine.hpp"

namespace nuvik::host::NuvikCommandLine {

std::expected<SSHTunnelCommand, SSHTunnelError> parseSSHTunnel(const std::vector<std::string>& arguments) {
    return SSHTunnelRunner::parse(arguments);
}

std::expected<int, SSHTunnelFailure> runSSHTunnel(const std::vector<std::string>& arguments,
                                                  const SSHTunnelRunner::Output& output) {
    auto command = SSHTunnelRunner::parse(arguments);
    if (!command) return std::unexpected(SSHTunnelFailure(command.error()));
    return SSHTunnelRunner::run(*command, output);
}

}  // namespace nuvik::host::NuvikCommandLine
