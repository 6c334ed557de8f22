#include "Rezoze/RezozeHistory.hpp"
#include "Rezoze/RezozeSource+Internal.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

using Page = std::optional<TerminalHistory>;

asio::awaitable<SourceResult<Page>> RezozeSource::historyOnQueue(std::string name,
                                                                 std::optional<TerminalHistoryCursor> before) {
    auto target = monitor_.controlTarget(name, SessionCapabilities::readTerminalHistory);
    if (!target) co_return std::unexpected(SourceFailure(SourceError::notSupported()));
    const std::string instance = RezozeHistory::instance(target->peer);
    if (before && (before->instance.size() != 64 || before->offset == 0 || before->instance != instance))
        co_return std::unexpected(SourceFailure(RezozeHistory::expired()));
    const std::uint64_t position = before ? before->offset : 0;
    auto handle = directory_.connect(target->endpoint, name, RezozeDirectory::Request::history(position, target->peer));
    if (!handle) co_return std::unexpected(SourceFailure(SourceError::stalePrompt()));
    auto reading = RezozeHistory::read((*handle)->get(), instance,
                                       before ? std::optional<std::uint64_t>(before->offset) : std::nullopt);
    auto page = co_await std::move(reading);
    (*handle)->close();
    if (!page) co_return page;
    auto now = monitor_.screenEndpoint(name);
    if (!now || !(*now == target->endpoint) || !directory_.contains(target->endpoint, name))
        co_return std::unexpected(SourceFailure(SourceError::stalePrompt()));
    co_return page;
}

asio::awaitable<SourceResult<Page>> RezozeSource::terminalHistory(std::string sessionID,
                                                                  std::optional<TerminalHistoryCursor> before) {
    auto self = shared_from_this();
    auto op = onQueue<SourceResult<Page>>([self, sessionID, before] { return self->historyOnQueue(sessionID, before); });
    auto result = co_await std::move(op);
    co_return result;
}

}  // namespace nuvik::host
