#include "Rezoze/RezozeSource+Internal.hpp"

#include "Rezoze/RezozeInput.hpp"
#include "Rezoze/RezozeSize.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {
using Grant = std::shared_ptr<TerminalSizeGrant>;
SourceResult<Grant> refusal(WireError error) { return std::unexpected(SourceFailure(std::move(error))); }
}  // namespace

asio::awaitable<SourceResult<Grant>> RezozeSource::takeSize(std::string sessionID) {
    auto self = shared_from_this();
    auto op = onQueue<SourceResult<Grant>>([self, sessionID]() -> asio::awaitable<SourceResult<Grant>> {
        auto target = self->monitor_.controlTarget(sessionID, SessionCapabilities::resize);
        if (!target) co_return refusal(SizeControlError::refused());
        auto handle = self->directory_.connect(target->endpoint, sessionID,
                                               RezozeDirectory::Request::sizeControl(target->peer));
        if (!handle) co_return refusal(SizeControlError::refused());
        auto waiting = RezozeInput::receipt((*handle)->get(), 4);
        auto reply = co_await std::move(waiting);
        if (reply && *reply == std::string_view("\x01G\x00\x00", 4))
            co_return Grant(std::make_shared<RezozeSize>(std::move(*handle), self->directory_, target->endpoint,
                                                         sessionID));
        (*handle)->close();
        if (reply && *reply == std::string_view("\x01" "B\x00\x00", 4)) co_return refusal(SizeControlError::busy());
        co_return refusal(SizeControlError::refused());
    });
    auto result = co_await std::move(op);
    co_return result;
}

}  // namespace nuvik::host
