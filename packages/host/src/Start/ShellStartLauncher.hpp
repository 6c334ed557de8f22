#pragma once
// For terminals that can only run a command line: the launch's folder and
// every argument go into files of a private launch folder, and a fixed
// /bin/sh script reads them back and execs the program, so no argument is
// ever quoted into shell text.
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <variant>

#include "Sources/AgentLaunch.hpp"
#include "Sources/SessionSource.hpp"

namespace nuvik::host {

class ShellStartLauncher {
public:
    static constexpr std::string_view folderPrefix = "nuvik-start-";
    static constexpr std::string_view scriptName = "launch.sh";
    // Run as "/bin/sh <script>": it takes its folder from its own path and
    // removes that folder before it execs the program, or when it fails.
    static constexpr std::string_view script =
        "#!/bin/sh\n"
        "set -eu\n"
        "launch_dir=${0%/*}\n"
        "trap '/bin/rm -rf -- \"$launch_dir\"' EXIT\n"
        "launch_cwd=$(/bin/cat \"$launch_dir/cwd\"; printf x)\n"
        "launch_cwd=${launch_cwd%x}\n"
        "set --\n"
        "launch_index=0\n"
        "while [ -f \"$launch_dir/arg-$launch_index\" ]; do\n"
        "  launch_arg=$(/bin/cat \"$launch_dir/arg-$launch_index\"; printf x)\n"
        "  launch_arg=${launch_arg%x}\n"
        "  set -- \"$@\" \"$launch_arg\"\n"
        "  launch_index=$((launch_index + 1))\n"
        "done\n"
        "cd -- \"$launch_cwd\"\n"
        "/bin/rm -rf -- \"$launch_dir\"\n"
        "trap - EXIT\n"
        "exec \"$@\"";

    using Failure = std::variant<std::error_code, SourceError>;

    // Creates the launch folder (0700) directly inside `parent` and writes
    // its files (0600). A folder that cannot be made fails with the file
    // system's error; a file that cannot be written removes the folder and
    // fails with commandFailed "Could not prepare the launch arguments".
    static std::expected<ShellStartLauncher, Failure> make(const AgentLaunch& launch,
                                                           const std::filesystem::path& parent);

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path scriptPath() const { return directory_ / scriptName; }
    // For a terminal that refused the start: nothing will run the script.
    std::expected<void, std::error_code> cleanup() const;

private:
    explicit ShellStartLauncher(std::filesystem::path directory) : directory_(std::move(directory)) {}
    std::filesystem::path directory_;
};

}  // namespace nuvik::host
