#include "CommandLine/Personalities.hpp"

#include "Platform/PlatformProcess.hpp"

namespace nuvik::host::Personalities {

int runTevra(const std::vector<std::string>&) {
    PlatformProcess::writeStandardError("tevra: the Tevra session command line is not available in this build yet\n");
    return 1;
}

int runNuvik(const std::vector<std::string>&) {
    PlatformProcess::writeStandardError("nuvik: the nuvik command line is not available in this build yet\n");
    return 1;
}

}  // namespace nuvik::host::Personalities
