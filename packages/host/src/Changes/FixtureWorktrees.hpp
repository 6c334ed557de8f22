#pragma once
// The demonstration repository of fixture mode: a bare origin and a worktree
// on a feature branch with an unpushed commit, modified, deleted and
// untracked files, and a recorded pull request, rebuilt from scratch by every
// seed. The changes service runs over it unchanged, with the real git.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Changes/ChangesService.hpp"
#include "Platform/PlatformProcess.hpp"
#include "Process/CommandRunner.hpp"
#include "Sources/SessionSource.hpp"

namespace nuvik::host {

class FixtureWorktrees {
public:
    // A git step ("git commit"), the runner, or the file system.
    using SeedFailure = std::variant<SourceError, CommandRunnerError, std::error_code>;

    static constexpr std::string_view sessionID = "fixture:auth";
    static constexpr std::chrono::seconds gitTimeout{10};
    static constexpr std::size_t maxOutputBytes = 4'194'304;

    // Nothing is touched on disk until seed().
    FixtureWorktrees(const std::filesystem::path& dataDirectory, std::shared_ptr<CommandRunner> runner,
                     std::string git = "/usr/bin/git", Environment hostEnvironment = PlatformProcess::environment());

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path root() const { return directory_ / "shop"; }

    // Stops at the first failure, leaving the folder as far as it got.
    boost::asio::awaitable<std::expected<void, SeedFailure>> seed() const;
    // Gives the demonstration worktree to its session; gh answers are recorded.
    std::shared_ptr<const ChangesService> service(boost::asio::any_io_executor executor) const;

private:
    boost::asio::awaitable<std::expected<void, SeedFailure>> run(std::filesystem::path folder,
                                                                 std::vector<std::string> arguments) const;
    std::expected<void, SeedFailure> write(std::string_view path, std::string_view text) const;

    std::filesystem::path directory_;
    std::shared_ptr<CommandRunner> runner_;
    std::string git_;
    Environment hostEnvironment_;
};

}  // namespace nuvik::host
