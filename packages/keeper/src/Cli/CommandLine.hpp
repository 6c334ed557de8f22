#pragma once
// The keeper's command line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik::keeper {

enum class ViewerMode : int { fixture = 0, shell = 1, managed = 2, sizeControlled = 3 };

struct Invocation {
    enum class Form {
        fixture,             // no arguments
        shell,               // --shell
        managedPlain,        // --managed-shell [--size-control]
        managedDirectory,    // --managed-shell SYSTEM_SHELL DIRECTORY
        managedCommand,      // --managed-shell SYSTEM_SHELL DIRECTORY -- PROGRAM [ARG...]
        resume,              // --resume DIRECTORY EXECUTABLE ARGV0 [ARG...]
        readHistory,         // --read-history REZOZE_PID
        verifyPeer,          // --verify-peer
    };
    Form form = Form::fixture;
    ViewerMode mode = ViewerMode::fixture;
    std::string shell;                   // SYSTEM_SHELL
    std::string directory;               // DIRECTORY
    std::string executable;              // EXECUTABLE of --resume
    std::vector<std::string> arguments;  // PROGRAM and its arguments, or ARGV0 and its arguments
    std::string pidText;                 // REZOZE_PID

    bool namesDirectory() const {
        return form == Form::managedDirectory || form == Form::managedCommand || form == Form::resume;
    }
};

inline constexpr std::string_view kUsageText =
    "usage: tevra [--shell | --managed-shell [--size-control | SYSTEM_SHELL DIRECTORY [-- PROGRAM [ARG...]]]] "
    "(in a private session directory)\n"
    "       tevra --read-history REZOZE_PID (with NUVIK_REZOZE_HISTORY_ROOT)\n";

// None: print the usage text and exit 2.
std::optional<Invocation> parseCommandLine(const std::vector<std::string>& argv);

// REZOZE_PID of --read-history: decimal with an optional sign, underscores
// allowed between digits, within the signed 32-bit range.
std::optional<long> parseRezozePid(std::string_view text);

}  // namespace nuvik::keeper
