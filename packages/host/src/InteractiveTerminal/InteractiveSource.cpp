#include "InteractiveTerminal/InteractiveSource.hpp"

#include "Rezoze/RezozeSource.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

// A keeper's keyboard grant as a live terminal; dropping it gives the grant back.
class KeeperTerminal final : public InteractiveTerminal {
public:
    explicit KeeperTerminal(std::shared_ptr<RezozeInteractive> keeper) : keeper_(std::move(keeper)) {}
    ~KeeperTerminal() override { keeper_->close(); }

    SourceResult<void> input(std::string bytes) override { return keeper_->input(bytes); }
    asio::awaitable<SourceResult<TerminalGrid>> screen() override {
        auto reading = keeper_->screen();
        co_return co_await std::move(reading);
    }
    asio::awaitable<SourceResult<bool>> change(std::chrono::steady_clock::time_point until) override {
        auto waiting = keeper_->change(until);
        co_return co_await std::move(waiting);
    }
    asio::awaitable<SourceResult<std::optional<std::optional<std::string>>>> inputScreen() override {
        using Result = SourceResult<std::optional<std::optional<std::string>>>;
        auto reading = keeper_->inputScreen();
        auto read = co_await std::move(reading);
        if (!read) co_return Result(std::unexpected(read.error()));
        co_return Result(std::optional<std::optional<std::string>>(std::move(*read)));
    }
    std::optional<TerminalGrid> consumeCheckedGrid() override { return keeper_->consumeCheckedGrid(); }

private:
    std::shared_ptr<RezozeInteractive> keeper_;
};

class KeeperInteractiveSource final : public InteractiveSource {
public:
    explicit KeeperInteractiveSource(std::shared_ptr<RezozeSource> source) : source_(std::move(source)) {}

    asio::awaitable<SourceResult<std::shared_ptr<InteractiveTerminal>>> attach(std::string rawID,
                                                                              UUID instance) override {
        using Result = SourceResult<std::shared_ptr<InteractiveTerminal>>;
        auto attaching = source_->attach(std::move(rawID), instance);
        auto attached = co_await std::move(attaching);
        if (!attached) co_return Result(std::unexpected(attached.error()));
        co_return Result(std::make_shared<KeeperTerminal>(std::move(*attached)));
    }

private:
    std::shared_ptr<RezozeSource> source_;
};

}  // namespace

std::shared_ptr<InteractiveSource> interactiveSource(const std::shared_ptr<SessionSource>& source) {
    if (auto own = std::dynamic_pointer_cast<InteractiveSource>(source)) return own;
    if (auto keeper = std::dynamic_pointer_cast<RezozeSource>(source))
        return std::make_shared<KeeperInteractiveSource>(std::move(keeper));
    return nullptr;
}

}  // namespace nuvik::host
