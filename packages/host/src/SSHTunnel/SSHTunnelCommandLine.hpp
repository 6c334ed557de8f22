#pragma once
// The SSH tunnel entry points of the host's command-line namespace.
#include <expected>
#include <string>
#include <vector>

#include "SSHTunnel/SSHTunnelRunner.hpp"

namespace nuvik::host::NuvikCommandLine {

std::expected<SSHTunnelCommand, SSHTunnelError> parseSSHTunnel(const std::vector<std::string>& arguments);

// Parses, then prints the command line or runs ssh; the exit status.
std::expected<int, SSHTunnelFailure> runSSHTunnel(const std::vector<std::string>& arguments,
                                                  const SSHTunnelRunner::Output& output);

}  // namespace nuvik::host::NuvikCommandLine
