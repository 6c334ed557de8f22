#include "Sources/SessionSource.hpp"

#include "Start/StartWorktrees.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

std::unexpected<SourceFailure> failing(SourceError error) { return std::unexpected(SourceFailure(std::move(error))); }

const char* const sourceFailed = "The session source failed";

}  // namespace

WireError clientError(const SourceFailure& failure) {
    if (const auto* wire = std::get_if<WireError>(&failure)) return *wire;
    const auto& error = std::get<SourceError>(failure);
    switch (error.kind) {
    case SourceError::Kind::unknownSession:
        return WireError(WireErrorCode::unknownSession, "No such session");
    case SourceError::Kind::commandFailed:
        return WireError(WireErrorCode::adapterFailed, sourceFailed);
    case SourceError::Kind::readOnly:
        return WireError(WireErrorCode::notSupported, error.detail);
    case SourceError::Kind::notSupported:
        return WireError(WireErrorCode::notSupported, "This session does not support that");
    case SourceError::Kind::stalePrompt:
        return WireError(WireErrorCode::stalePrompt, "That prompt is no longer open");
    }
    return WireError(WireErrorCode::adapterFailed, sourceFailed);
}

WireError clientError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const SourceError& e) {
        return clientError(SourceFailure(e));
    } catch (const WireError& e) {
        return e;
    } catch (...) {
        return WireError(WireErrorCode::adapterFailed, sourceFailed);
    }
}

asio::awaitable<SourceResult<std::vector<StartTarget>>> SessionSource::startTargets(std::string) {
    co_return std::vector<StartTarget>{};
}

asio::awaitable<SourceResult<std::string>> SessionSource::start(AgentLaunch, std::string) {
    // A wire error, so the client reads this sentence as it is.
    co_return std::unexpected(SourceFailure(
        WireError(WireErrorCode::notSupported, "This terminal cannot start agents. Start one on the host instead.")));
}

asio::awaitable<SourceResult<std::string>> SessionSource::createStartWorktree(RepoEntry repo, std::string branch) {
    const StartWorktrees worktrees(std::make_shared<ProcessCommandRunner>());
    auto creating = worktrees.create(std::move(repo), std::move(branch));
    co_return co_await std::move(creating);
}

asio::awaitable<SourceResult<std::optional<TerminalHistory>>> SessionSource::terminalHistory(std::string) {
    co_return failing(SourceError::notSupported());
}

asio::awaitable<SourceResult<std::optional<TerminalHistory>>> SessionSource::terminalHistory(
    std::string sessionID, std::optional<TerminalHistoryCursor> before) {
    // A source with only the newest page serves it and refuses paging.
    if (before) co_return failing(SourceError::notSupported());
    auto newest = terminalHistory(std::move(sessionID));
    auto page = co_await std::move(newest);
    co_return page;
}

asio::awaitable<SourceResult<std::optional<std::string>>> SessionSource::inputScreen(std::string sessionID) {
    auto reading = screen(std::move(sessionID));
    auto snapshot = co_await std::move(reading);
    if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
    if (!*snapshot) co_return std::optional<std::string>{};
    co_return std::optional<std::string>((*snapshot)->vt);
}

asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> SessionSource::transcript(std::string sessionID, int limit,
                                                                                      TranscriptReading) {
    auto reading = transcript(std::move(sessionID), limit);
    co_return co_await std::move(reading);
}

asio::awaitable<SourceResult<void>> SessionSource::paste(std::string, std::string) {
    co_return failing(SourceError::notSupported());
}

asio::awaitable<SourceResult<Data>> SessionSource::approvalEvidence(std::string, std::string) {
    co_return failing(SourceError::notSupported());
}

std::optional<std::string> SessionSource::writeRefusal() const { return std::nullopt; }

asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> SessionSource::subagentTranscript(std::string, std::string,
                                                                                              int) {
    co_return failing(SourceError::notSupported());
}

asio::awaitable<std::map<std::string, std::vector<std::int32_t>>> SessionSource::processRoots() {
    co_return std::map<std::string, std::vector<std::int32_t>>{};
}

}  // namespace nuvik::host
