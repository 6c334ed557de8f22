#include "Rezoze/RezozeInput.hpp"
#include "Rezoze/RezozeSource+Internal.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

WireError partial() {
    return WireError(WireErrorCode::refused, "Input stopped. Check the draft on the Mac before retrying.", false);
}

}  // namespace

asio::awaitable<SourceResult<std::shared_ptr<RezozeInteractive>>> RezozeSource::attachOnQueue(std::string name,
                                                                                               UUID instance) {
    using Result = SourceResult<std::shared_ptr<RezozeInteractive>>;
    auto target = monitor_.keyboardTarget(name, instance);
    if (!target) co_return Result(std::unexpected(SourceError::stalePrompt()));
    auto handle = directory_.connect(target->endpoint, name, RezozeDirectory::Request::keyboard(target->peer, target->notify));
    if (!handle) co_return Result(std::unexpected(SourceError::stalePrompt()));
    auto waiting = RezozeInput::receipt((*handle)->get(), 4);
    auto reply = co_await std::move(waiting);
    if (reply && *reply == std::string_view("\x01G\x00\x00", 4)) {
        auto again = monitor_.keyboardTarget(name, instance);
        if (!again || !(again->endpoint == target->endpoint)) co_return Result(std::unexpected(SourceError::stalePrompt()));
        co_return std::make_shared<RezozeInteractive>(std::move(*handle), directory_, target->endpoint, name,
                                                      target->notify);
    }
    if (reply && *reply == std::string_view("\x01" "B\x00\x00", 4))
        co_return Result(std::unexpected(SourceError::readOnly("Another pane controls terminal input.")));
    co_return Result(std::unexpected(SourceError::notSupported()));
}

asio::awaitable<SourceResult<std::shared_ptr<RezozeInteractive>>> RezozeSource::attach(std::string sessionID,
                                                                                       UUID instance) {
    using Result = SourceResult<std::shared_ptr<RezozeInteractive>>;
    auto self = shared_from_this();
    auto op = onQueue<Result>([self, sessionID, instance] { return self->attachOnQueue(sessionID, instance); });
    auto result = co_await std::move(op);
    co_return result;
}

asio::awaitable<SourceResult<void>> RezozeSource::type(std::string text, bool submit, std::string sessionID,
                                                       UUID instance, InputCheck check) {
    auto attaching = attach(sessionID, instance);
    auto attached = co_await std::move(attaching);
    if (!attached) co_return std::unexpected(attached.error());
    std::shared_ptr<RezozeInteractive> terminal = std::move(*attached);
    // Whatever happens from here, closing the socket gives the grant back.
    struct Release {
        std::shared_ptr<RezozeInteractive> terminal;
        ~Release() { terminal->close(); }
    } release{terminal};

    for (std::size_t offset = 0; offset < text.size(); offset += typingChunk) {
        const bool first = offset == 0;
        if (check) {
            auto checking = check();
            auto allowed = co_await std::move(checking);
            if (!allowed) co_return std::unexpected(first ? allowed.error() : SourceFailure(partial()));
        }
        auto written = terminal->input(std::string_view(text).substr(offset, typingChunk));
        if (!written) co_return std::unexpected(first ? written.error() : SourceFailure(partial()));
    }
    if (submit) {
        if (check) {
            auto checking = check();
            auto allowed = co_await std::move(checking);
            if (!allowed) co_return std::unexpected(text.empty() ? allowed.error() : SourceFailure(partial()));
        }
        auto entered = terminal->input("\r");
        if (!entered) co_return std::unexpected(text.empty() ? entered.error() : SourceFailure(partial()));
    }
    co_return SourceResult<void>{};
}

}  // namespace nuvik::host
