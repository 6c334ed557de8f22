#include "Changes/GitCommand.hpp"

#include "Process/CappedBuffer.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

const Environment& GitCommand::controls() {
    static const Environment table = {
        {"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_LITERAL_PATHSPECS", "1"},
        {"GIT_PAGER", "cat"},        {"GIT_EDITOR", "true"},       {"GIT_ASKPASS", "true"},
        {"LC_ALL", "C"},
    };
    return table;
}

const std::vector<std::string>& GitCommand::safety() {
    static const std::vector<std::string> arguments = {"-c", "core.fsmonitor=false", "-c", "core.quotepath=false",
                                                       "-c", "color.ui=false"};
    return arguments;
}

CommandRequest GitCommand::request(std::vector<std::string> arguments, const Options& options,
                                   std::optional<std::string> stdin_) const {
    std::vector<std::string> argv = {"-C", root_};
    argv.insert(argv.end(), safety().begin(), safety().end());
    argv.insert(argv.end(), std::make_move_iterator(arguments.begin()), std::make_move_iterator(arguments.end()));
    return CommandRequest(git_, std::move(argv), std::move(stdin_), options.timeout, options.maxOutputBytes,
                          environment_, false, std::nullopt);
}

asio::awaitable<ChangesResult<CommandResult>> GitCommand::run(std::vector<std::string> arguments, Options options,
                                                              std::optional<std::string> stdin_) const {
    auto running = runner_->run(request(std::move(arguments), options, std::move(stdin_)));
    auto outcome = co_await std::move(running);
    if (!outcome) co_return std::unexpected(ChangesFailure(outcome.error()));
    if (!options.acceptedStatuses.contains(outcome->status)) {
        auto text = lossyUTF8(std::string_view(outcome->stdout_).substr(0, failureOutputBytes));
        text += '\n';
        text += lossyUTF8(std::string_view(outcome->stderr_).substr(0, failureOutputBytes));
        co_return std::unexpected(ChangesFailure(GitFailure::failed(outcome->status, std::move(text))));
    }
    if (outcome->truncated && !options.allowsTruncation)
        co_return std::unexpected(ChangesFailure(GitFailure::truncated()));
    co_return std::move(*outcome);
}

GitCommand GitCommand::with(const Environment& extra) const {
    auto copy = *this;
    for (const auto& [name, value] : extra) copy.environment_.insert_or_assign(name, value);
    return copy;
}

asio::awaitable<std::optional<std::string>> GitCommand::worktreeRoot(std::string cwd,
                                                                     std::shared_ptr<CommandRunner> runner,
                                                                     std::string git, Environment environment) {
    if (!cwd.starts_with('/')) co_return std::nullopt;
    std::vector<std::string> argv = {"-C", cwd};
    argv.insert(argv.end(), safety().begin(), safety().end());
    for (const char* argument : {"--no-optional-locks", "rev-parse", "--path-format=absolute", "--show-toplevel"})
        argv.emplace_back(argument);
    auto running = runner->run(CommandRequest(std::move(git), std::move(argv), std::nullopt, std::chrono::seconds(5),
                                              8'192, std::move(environment), false, std::nullopt));
    auto outcome = co_await std::move(running);
    if (!outcome || outcome->status != 0) co_return std::nullopt;
    auto text = lossyUTF8(outcome->stdout_);
    const auto first = text.find_first_not_of("\r\n");
    if (first == std::string::npos) co_return std::nullopt;
    text = text.substr(first, text.find_last_not_of("\r\n") - first + 1);
    if (!text.starts_with('/') || text.find('\n') != std::string::npos) co_return std::nullopt;
    co_return text;
}

}  // namespace nuvik::host
