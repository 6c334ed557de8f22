#pragma once
// The one seam every child process of the host goes through: a fixed argument
// vector, an environment, a time-out and an output cap. No shell, no PATH lookup.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace nuvik::host {

// Byte strings hold raw bytes (std::string for ease of parsing, not text).
struct CommandRequest {
    // Absolute path of the program file; its last component is the run's name.
    std::string executable;
    std::vector<std::string> arguments;
    // Absent: the child reads the null device. Present, even empty: a pipe.
    std::optional<std::string> stdin_;
    std::chrono::nanoseconds timeout{std::chrono::seconds(5)};
    // Cap of captured standard output; standard error keeps min(this, 65,536).
    std::size_t maxOutputBytes = 0;
    std::map<std::string, std::string> environment;
    // The host's environment is the base, less its own NUVIK_* variables and
    // anything that looks like a credential (see CommandEnvironment.hpp).
    bool inheritsEnvironment = true;
    std::optional<std::string> currentDirectory;

    CommandRequest() = default;
    // Every caller chooses its own time-out and cap.
    CommandRequest(std::string executable, std::vector<std::string> arguments, std::optional<std::string> stdin_,
                   std::chrono::nanoseconds timeout, std::size_t maxOutputBytes,
                   std::map<std::string, std::string> environment = {}, bool inheritsEnvironment = true,
                   std::optional<std::string> currentDirectory = std::nullopt)
        : executable(std::move(executable)), arguments(std::move(arguments)), stdin_(std::move(stdin_)),
          timeout(timeout), maxOutputBytes(maxOutputBytes), environment(std::move(environment)),
          inheritsEnvironment(inheritsEnvironment), currentDirectory(std::move(currentDirectory)) {}

    bool operator==(const CommandRequest&) const = default;
};

struct CommandResult {
    // Exit code, or the number of the signal that ended the child.
    std::int32_t status = 0;
    std::string stdout_;
    std::string stderr_;
    // A cap was hit, or standard output had not ended when the result was taken.
    bool truncated = false;

    // Standard output as text, ill-formed UTF-8 replaced by U+FFFD.
    std::string stdoutString() const;
    // A successful run that printed `text`; simulated runners answer with it.
    static CommandResult ok(std::string_view text);

    bool operator==(const CommandResult&) const = default;
};

// No text of its own: callers word their own messages. The payload is the run's name.
namespace CommandRunnerErrors {
struct launchFailed {
    std::string _0;
    bool operator==(const launchFailed&) const = default;
};
struct timedOut {
    std::string _0;
    bool operator==(const timedOut&) const = default;
};
}  // namespace CommandRunnerErrors

struct CommandRunnerError : std::variant<CommandRunnerErrors::launchFailed, CommandRunnerErrors::timedOut> {
    using variant::variant;
    static CommandRunnerError launchFailed(std::string name) { return CommandRunnerErrors::launchFailed{std::move(name)}; }
    static CommandRunnerError timedOut(std::string name) { return CommandRunnerErrors::timedOut{std::move(name)}; }
    bool isLaunchFailed() const { return std::holds_alternative<CommandRunnerErrors::launchFailed>(*this); }
    bool isTimedOut() const { return std::holds_alternative<CommandRunnerErrors::timedOut>(*this); }
    // The run's name carried by either case.
    const std::string& name() const;
    bool operator==(const CommandRunnerError& other) const {
        return static_cast<const variant&>(*this) == static_cast<const variant&>(other);
    }
};

using CommandOutcome = std::expected<CommandResult, CommandRunnerError>;

// Implementations must take concurrent calls; each run is independent.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // A non-zero exit is a result, not an error. The caller's own cancellation
    // is not observed; the time-out bounds the wait (time-out plus 2 seconds).
    virtual boost::asio::awaitable<CommandOutcome> run(CommandRequest request) = 0;
};

// The real runner: posix_spawn of the file path itself, pipes and the child's
// exit (a pidfd) watched on the caller's io executor, never by a waiting thread.
class ProcessCommandRunner final : public CommandRunner {
public:
    ProcessCommandRunner() = default;
    boost::asio::awaitable<CommandOutcome> run(CommandRequest request) override;
};

// The last path component of an executable path ("/usr/bin/git" gives "git").
std::string commandName(std::string_view executable);

}  // namespace nuvik::host
