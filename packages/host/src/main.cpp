// Entry of nuvik-host, also started as `tevra` and `nuvik`.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "CommandLine/NuvikCommandLine.hpp"
#include "CommandLine/Personalities.hpp"
#include "Platform/PlatformProcess.hpp"

int main(int argc, char** argv) {
    using namespace nuvik::host;
    PlatformProcess::ignoreSigpipe();
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string name = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : std::string();

    int status;
    if (name == "tevra") status = Personalities::runTevra(arguments);
    else if (name == "nuvik") status = Personalities::runNuvik(arguments);
    else status = NuvikCommandLine::run(arguments);

    std::fflush(stdout);
    std::fflush(stderr);
    // Static destructors could race the host's worker threads.
    ::_exit(status);
}
