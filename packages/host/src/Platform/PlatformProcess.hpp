#pragma once
// Facts about the running process.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace nuvik::host {

using Environment = std::map<std::string, std::string>;

namespace PlatformProcess {

void ignoreSigpipe();
// The running executable, from /proc/self/exe; none when it cannot be read.
std::optional<std::filesystem::path> currentExecutablePath();
Environment environment();
// Writes a line to standard error in one write.
void writeStandardError(std::string_view text);
void writeStandardOutput(std::string_view text);

}  // namespace PlatformProcess
}  // namespace nuvik::host
