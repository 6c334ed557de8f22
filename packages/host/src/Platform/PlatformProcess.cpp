#include "Platform/PlatformProcess.hpp"

#include <cerrno>
#include <csignal>
#include <string_view>

#include <unistd.h>

extern char** environ;

namespace nuvik::host::PlatformProcess {
namespace {

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void ignoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }

std::optional<std::filesystem::path> currentExecutablePath() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

Environment environment() {
    Environment env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return env;
}

void writeStandardError(std::string_view text) { writeAll(STDERR_FILENO, text); }
void writeStandardOutput(std::string_view text) { writeAll(STDOUT_FILENO, text); }

}  // namespace nuvik::host::PlatformProcess
