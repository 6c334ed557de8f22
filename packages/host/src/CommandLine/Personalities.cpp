#include "CommandLine/Personalities.hpp"

#include "NuvikCLI/NuvikCLIRun.hpp"
#include "Platform/PlatformProcess.hpp"

namespace nuvik::host::Personalities {

int runTevra(const std::vector<std::string>&) {
    PlatformProcess::writeStandardError("tevra: the Tevra session command line is not available in this build yet\n");
    return 1;
}

int runNuvik(const std::vector<std::string>& arguments) { return NuvikCLI::run(arguments); }

}  // namespace nuvik::host::Personalities
