#pragma once
// One git invocation context for a session's worktree: every run is pointed
// at the worktree root with a fixed safety prefix, gets exactly the given
// environment, a time-out and an output cap, and reports an unaccepted status
// or a cut output as a failure.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Changes/ChangesFailure.hpp"
#include "Platform/PlatformProcess.hpp"
#include "Process/CommandRunner.hpp"

namespace nuvik::host {

class GitCommand {
public:
    struct Options {
        std::size_t maxOutputBytes = 1'048'576;
        std::set<std::int32_t> acceptedStatuses = {0};
        bool allowsTruncation = false;
        std::chrono::nanoseconds timeout = std::chrono::seconds(5);
    };

    // Bytes of each output stream kept in a failure's text.
    static constexpr std::size_t failureOutputBytes = 4'096;

    // Part of every git child's environment: no locks, prompts, pagers or
    // editors, literal pathspecs and parseable messages.
    static const Environment& controls();
    // Put after the folder selection of every run.
    static const std::vector<std::string>& safety();

    GitCommand(std::shared_ptr<CommandRunner> runner, std::string git, std::string root, Environment environment)
        : runner_(std::move(runner)), git_(std::move(git)), root_(std::move(root)),
          environment_(std::move(environment)) {}

    boost::asio::awaitable<ChangesResult<CommandResult>> run(std::vector<std::string> arguments, Options options,
                                                             std::optional<std::string> stdin_ = std::nullopt) const;
    // A copy whose environment also holds `extra` (replacing same names).
    GitCommand with(const Environment& extra) const;

    // The absolute top-level folder of the worktree holding `cwd`; none on
    // any failure and, without a process, for a relative folder.
    static boost::asio::awaitable<std::optional<std::string>> worktreeRoot(std::string cwd,
                                                                           std::shared_ptr<CommandRunner> runner,
                                                                           std::string git, Environment environment);

    // The request a run hands to the runner.
    CommandRequest request(std::vector<std::string> arguments, const Options& options,
                           std::optional<std::string> stdin_) const;

    const std::shared_ptr<CommandRunner>& runner() const { return runner_; }
    const std::string& git() const { return git_; }
    const std::string& root() const { return root_; }
    const Environment& environment() const { return environment_; }

private:
    std::shared_ptr<CommandRunner> runner_;
    std::string git_;
    std::string root_;
    Environment environment_;
};

}  // namespace nuvik::host
