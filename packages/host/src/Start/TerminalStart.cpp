#include "Start/TerminalStart.hpp"

namespace nuvik::host::TerminalStart {
namespace asio = boost::asio;

namespace {

constexpr std::string_view launchFailedPrefix = "launch failed: ";

std::string trimmed(std::string text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && space(text[begin])) ++begin;
    while (end > begin && space(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

SourceResult<void> requireTarget(const std::string& id, const std::vector<StartTarget>& targets) {
    for (const auto& target : targets)
        if (target.id == id) return {};
    return std::unexpected(SourceFailure(
        WireError(WireErrorCode::notSupported, "That terminal is no longer available. Choose a terminal again.")));
}

SourceFailure runnerFailure(const CommandRunnerError& error) {
    if (error.isLaunchFailed()) return SourceError::commandFailed(std::string(launchFailedPrefix) + error.name());
    return SourceError::commandFailed("timed out: " + error.name());
}

asio::awaitable<SourceResult<std::string>> run(CommandRequest request, std::shared_ptr<CommandRunner> runner) {
    auto running = runner->run(std::move(request));
    auto outcome = co_await std::move(running);
    if (!outcome) co_return std::unexpected(runnerFailure(outcome.error()));
    if (outcome->status != 0 || outcome->truncated)
        co_return std::unexpected(SourceFailure(SourceError::commandFailed("Terminal start failed")));
    co_return trimmed(outcome->stdoutString());
}

bool definitelyRejected(const SourceFailure& failure) {
    if (const auto* wire = std::get_if<WireError>(&failure)) return wire->code == WireErrorCode::notSupported;
    const auto& error = std::get<SourceError>(failure);
    if (error.kind == SourceError::Kind::notSupported) return true;
    return error.kind == SourceError::Kind::commandFailed && error.detail.starts_with(launchFailedPrefix);
}

}  // namespace nuvik::host::TerminalStart
