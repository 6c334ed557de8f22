#include "Git/GitEnvironment.hpp"
#include "Process/CommandRunner.hpp"
#include "Repos/RepoCatalogParsers.hpp"
#include "Repos/RepoCatalogReader.hpp"
#include "Repos/RepoCatalogSource.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

std::shared_ptr<RepoCatalogSource> RepoCatalogSource::local(asio::any_io_executor executor,
                                                            const RepoCatalogReaderConfiguration& configuration,
                                                            std::shared_ptr<CommandRunner> runner,
                                                            asio::any_io_executor blocking) {
    auto reader = std::make_shared<RepoCatalogReader>(executor, configuration, std::move(runner), std::move(blocking));
    return std::make_shared<RepoCatalogSource>(
        executor, defaultPollInterval, [reader](Date now) -> asio::awaitable<RepoCatalogReading> {
            auto reading = reader->read(now);
            co_return co_await std::move(reading);
        });
}

std::shared_ptr<RepoCatalogSource> RepoCatalogSource::rezozeRepository(asio::any_io_executor executor,
                                                                       std::string path,
                                                                       std::shared_ptr<CommandRunner> runner) {
    auto environment = GitEnvironment::make({{"GIT_TERMINAL_PROMPT", "0"}}, PlatformProcess::environment());
    return std::make_shared<RepoCatalogSource>(
        executor, defaultPollInterval,
        [path = std::move(path), runner = std::move(runner),
         environment = std::move(environment)](Date now) -> asio::awaitable<RepoCatalogReading> {
            RepoCatalogReading reading;
            reading.catalog.asOf = now;
            CommandRequest request("/usr/bin/git", {"-C", path, "worktree", "list", "--porcelain"}, std::nullopt,
                                   std::chrono::seconds(2), 262'144, environment, false, std::nullopt);
            auto run = runner->run(std::move(request));
            auto outcome = co_await std::move(run);
            if (!outcome || outcome->status != 0 || outcome->truncated) co_return reading;
            auto list = RepoCatalogParsers::worktrees(outcome->stdoutString());
            // Only the main worktree itself names the repository.
            if (list.empty() || list.front().path != path || !list.front().isMain) co_return reading;
            RepoEntry entry;
            entry.id = path;
            entry.name = RepoCatalogParsers::name(path);
            entry.kind = RepoEntry::Kind::git;
            entry.worktrees = std::move(list);
            reading.catalog.repos.push_back(std::move(entry));
            co_return reading;
        });
}

}  // namespace nuvik::host
