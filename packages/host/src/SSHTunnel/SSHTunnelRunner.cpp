#include "SSHTunnel/SSHTunnelRunner.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>

#include <fmt/format.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/ChildSignals.hpp"
#include "Sources/SourceRegistration.hpp"
#include "Text/SignedDecimal.hpp"

extern char** environ;

namespace nuvik::host {
namespace fs = std::filesystem;

std::string SSHLaunchError::message() const {
    return fmt::format("could not start {}: {}", path.string(), code.message());
}

std::string SSHTunnelFailure::message() const {
    return std::visit([](const auto& e) { return e.message(); }, static_cast<const variant&>(*this));
}

namespace SSHTunnelRunner {

namespace {

bool isExecutableFile(const fs::path& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

fs::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

// Restores SIGINT and SIGQUIT when the wait for the child ends, however it ends.
class ForegroundSignals {
public:
    ForegroundSignals() {
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGINT, &ignore, &savedInt_);
        ::sigaction(SIGQUIT, &ignore, &savedQuit_);
    }
    ~ForegroundSignals() {
        ::sigaction(SIGINT, &savedInt_, nullptr);
        ::sigaction(SIGQUIT, &savedQuit_, nullptr);
    }
    ForegroundSignals(const ForegroundSignals&) = delete;
    ForegroundSignals& operator=(const ForegroundSignals&) = delete;

private:
    struct sigaction savedInt_{};
    struct sigaction savedQuit_{};
};

}  // namespace

std::expected<SSHTunnelCommand, SSHTunnelError> parse(const std::vector<std::string>& arguments) {
    using namespace SSHTunnelErrorCase;
    std::optional<std::string> destination;
    std::int64_t localPort = defaultPort;
    std::int64_t remotePort = defaultPort;
    std::string bindAddress(SSHTunnelSpec::loopbackBind);
    std::optional<std::int64_t> sshPort;
    std::optional<std::string> identityFile;
    bool printOnly = false;

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool takesPort = argument == "--local-port" || argument == "--remote-port" || argument == "--ssh-port";
        const bool takesText = argument == "--bind" || argument == "--identity";
        if (argument == "--print") {
            printOnly = true;
        } else if (takesPort || takesText) {
            if (i + 1 >= arguments.size()) return std::unexpected(missingValue{argument});
            const std::string& value = arguments[++i];
            if (takesText) {
                if (argument == "--bind")
                    bindAddress = value;
                else
                    identityFile = value;
                continue;
            }
            auto number = parseSignedDecimal(value);
            if (!number) return std::unexpected(invalidPort{argument, -1});
            if (argument == "--local-port")
                localPort = *number;
            else if (argument == "--remote-port")
                remotePort = *number;
            else
                sshPort = *number;
        } else if (argument.starts_with("-") || destination) {
            return std::unexpected(unknownOption{argument});
        } else {
            destination = argument;
        }
    }
    if (!destination) return std::unexpected(invalidDestination{""});
    auto spec = SSHTunnelSpec::make(std::move(*destination), localPort, remotePort, std::move(bindAddress), sshPort,
                                    std::move(identityFile));
    if (!spec) return std::unexpected(spec.error());
    return SSHTunnelCommand{std::move(*spec), printOnly};
}

std::optional<fs::path> findSSH(const fs::path& preferred, const std::vector<fs::path>& directories) {
    if (isExecutableFile(preferred)) return preferred;
    return ExecutableLocator::find("ssh", directories);
}

std::optional<fs::path> locateSSH() {
    return findSSH("/usr/bin/ssh", ExecutableLocator::defaultDirectories(homeDirectory()));
}

std::expected<int, SSHTunnelFailure> run(const SSHTunnelCommand& command, const Output& output,
                                         const LocateSSH& locate, const Launch& launch) {
    if (command.printOnly) {
        output(command.spec.commandLine());
        return 0;
    }
    auto ssh = locate ? locate() : locateSSH();
    if (!ssh) return std::unexpected(SSHTunnelFailure(SSHTunnelError(SSHTunnelErrorCase::sshUnavailable{})));
    auto status = launch ? launch(*ssh, command.spec.arguments()) : runProcess(*ssh, command.spec.arguments());
    if (!status) return std::unexpected(SSHTunnelFailure(status.error()));
    return *status;
}

std::expected<int, SSHLaunchError> runProcess(const fs::path& path, const std::vector<std::string>& arguments) {
    std::vector<std::string> storage;
    storage.reserve(arguments.size() + 1);
    storage.push_back(path.string());
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    ChildSignals::setDefaults(attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // Like system(): a Ctrl-C at the terminal is ssh's to handle, and its exit
    // status then becomes ours.
    ForegroundSignals foreground;
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return std::unexpected(SSHLaunchError{path, std::error_code(spawned, std::generic_category())});

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(SSHLaunchError{path, std::error_code(errno, std::generic_category())});
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace SSHTunnelRunner
}  // namespace nuvik::host
