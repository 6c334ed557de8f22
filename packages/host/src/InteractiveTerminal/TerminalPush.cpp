#include "InteractiveTerminal/TerminalPush.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

asio::awaitable<bool> isCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

bool isWakeTurn(const TerminalTurn& turn) { return turn.wake.value_or(false); }

}  // namespace

TerminalPush::TerminalPush(std::shared_ptr<InteractiveTerminal> terminal, std::shared_ptr<TerminalInbox> inbox,
                           Check check, Send send, Timing timing)
    : terminal_(std::move(terminal)),
      inbox_(std::move(inbox)),
      check_(std::move(check)),
      send_(std::move(send)),
      timing_(timing) {}

asio::awaitable<SourceResult<void>> TerminalPush::sendUpdate(std::optional<TerminalGrid> grid, bool wake) {
    lastTicket_ = UUID::random();
    if (grid) lastGrid_ = *grid;
    TerminalUpdate update{lastTicket_, std::move(grid), true, wake ? std::optional<bool>(true) : std::nullopt};
    auto sending = send_(std::move(update));
    co_return co_await std::move(sending);
}

asio::awaitable<SourceResult<void>> TerminalPush::run() {
    {
        // Validates the channel and renews the grant before anything is sent.
        auto checking = check_(TerminalTurn{UUID::random(), Data{}, std::nullopt});
        auto checked = co_await std::move(checking);
        if (!checked) co_return checked;
    }
    auto reading = terminal_->screen();
    auto first = co_await std::move(reading);
    if (!first) co_return std::unexpected(first.error());
    if (!first->isSupported()) co_return std::unexpected(SourceError::notSupported());
    Clock::time_point taken = Clock::now();
    std::optional<UUID> pendingWake;
    {
        auto sending = sendUpdate(std::move(*first), false);
        auto sent = co_await std::move(sending);
        if (!sent) co_return sent;
    }

    for (;;) {
        auto asking = isCancelled();
        if (co_await std::move(asking)) co_return SourceResult<void>{};
        auto taking = inbox_->take();
        auto took = co_await std::move(taking);
        if (!took) co_return std::unexpected(took.error());
        TerminalTurn turn = std::move(*took);

        std::optional<TerminalGrid> grid;
        bool wake = false;
        if (turn.ticket == lastTicket_ && !isWakeTurn(turn)) {
            pendingWake.reset();
            auto checking = check_(turn);
            auto checked = co_await std::move(checking);
            if (!checked) co_return checked;
            if (!turn.input.empty()) {
                auto echoing = echo(lastGrid_, taken);
                auto echoed = co_await std::move(echoing);
                if (!echoed) co_return std::unexpected(echoed.error());
                grid = std::move(*echoed);
            } else {
                auto parking = park(lastGrid_, taken);
                auto parked = co_await std::move(parking);
                if (!parked) co_return std::unexpected(parked.error());
                if (parked->event == Event::wake) {
                    auto next = inbox_->take();
                    auto woke = co_await std::move(next);
                    if (!woke) co_return std::unexpected(woke.error());
                    if (!woke->isWaking(turn.ticket)) co_return std::unexpected(SourceError::stalePrompt());
                    auto wakeChecking = check_(*woke);
                    auto wakeChecked = co_await std::move(wakeChecking);
                    if (!wakeChecked) co_return wakeChecked;
                    auto echoing = echo(lastGrid_, taken);
                    auto echoed = co_await std::move(echoing);
                    if (!echoed) co_return std::unexpected(echoed.error());
                    grid = std::move(*echoed);
                    wake = true;
                } else {
                    // The client may have typed before it saw this answer.
                    pendingWake = turn.ticket;
                    grid = std::move(parked->grid);
                }
            }
        } else {
            // A wake turn that crossed the answer to its parked turn.
            if (!pendingWake || *pendingWake != turn.ticket) co_return std::unexpected(SourceError::stalePrompt());
            pendingWake.reset();
            if (!isWakeTurn(turn) || turn.input.empty()) co_return std::unexpected(SourceError::stalePrompt());
            auto checking = check_(turn);
            auto checked = co_await std::move(checking);
            if (!checked) co_return checked;
            auto echoing = echo(lastGrid_, taken);
            auto echoed = co_await std::move(echoing);
            if (!echoed) co_return std::unexpected(echoed.error());
            grid = std::move(*echoed);
            wake = true;
        }
        auto sending = sendUpdate(std::move(grid), wake);
        auto sent = co_await std::move(sending);
        if (!sent) co_return sent;
    }
}

asio::awaitable<SourceResult<std::optional<TerminalGrid>>> TerminalPush::echo(const TerminalGrid& last,
                                                                              Clock::time_point& taken) {
    using Result = SourceResult<std::optional<TerminalGrid>>;
    const auto deadline = Clock::now() + timing_.echo;
    for (;;) {
        auto waiting = terminal_->change(deadline);
        auto changed = co_await std::move(waiting);
        if (!changed) co_return Result(std::unexpected(changed.error()));
        if (*changed) {
            auto reading = terminal_->screen();
            auto screen = co_await std::move(reading);
            if (!screen) co_return Result(std::unexpected(screen.error()));
            if (!screen->isSupported()) co_return Result(std::unexpected(SourceError::notSupported()));
            taken = Clock::now();
            if (*screen != last) co_return Result(std::move(*screen));
            continue;
        }
        if (auto checked = terminal_->consumeCheckedGrid(); checked && checked->isSupported() && *checked != last) {
            taken = Clock::now();
            co_return Result(std::move(*checked));
        }
        co_return Result(std::nullopt);
    }
}

namespace {


asio::awaitable<SourceResult<bool>> changeUntil(std::shared_ptr<InteractiveTerminal> terminal,
                                                std::chrono::steady_clock::time_point deadline) {
    auto waiting = terminal->change(deadline);
    co_return co_await std::move(waiting);
}

asio::awaitable<void> sleepUntil(std::chrono::steady_clock::time_point target) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, target);
    auto sleeping = timer.async_wait(asio::use_awaitable);
    co_await std::move(sleeping);
}

asio::awaitable<void> arrivalOf(std::shared_ptr<TerminalInbox> inbox) {
    auto waiting = inbox->arrival();
    co_await std::move(waiting);
}

}  // namespace

asio::awaitable<SourceResult<TerminalPush::Event>> TerminalPush::raceWake(Operation operation) {
    using Result = SourceResult<Event>;
    auto executor = co_await asio::this_coro::executor;
    auto first = asio::co_spawn(executor, operation(), asio::deferred);
    auto second = asio::co_spawn(executor, arrivalOf(inbox_), asio::deferred);
    auto group = asio::experimental::make_parallel_group(std::move(first), std::move(second));
    auto racing = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    auto [order, operationError, outcome, arrivalError] = co_await std::move(racing);
    if (order[0] == 0) {
        if (operationError) std::rethrow_exception(operationError);
        co_return outcome;
    }
    if (arrivalError) std::rethrow_exception(arrivalError);
    co_return Result(Event::wake);
}

asio::awaitable<SourceResult<TerminalPush::Park>> TerminalPush::park(const TerminalGrid& last,
                                                                     Clock::time_point& taken) {
    using Result = SourceResult<Park>;
    const auto deadline = Clock::now() + timing_.park;
    auto terminal = terminal_;
    for (;;) {
        Operation waitForChange = [terminal, deadline]() -> asio::awaitable<SourceResult<Event>> {
            return [](std::shared_ptr<InteractiveTerminal> terminal,
                      Clock::time_point deadline) -> asio::awaitable<SourceResult<Event>> {
                auto waiting = changeUntil(std::move(terminal), deadline);
                auto changed = co_await std::move(waiting);
                if (!changed) co_return std::unexpected(changed.error());
                co_return *changed ? Event::changed : Event::idle;
            }(terminal, deadline);
        };
        auto racing = raceWake(std::move(waitForChange));
        auto event = co_await std::move(racing);
        if (!event) co_return Result(std::unexpected(event.error()));
        if (*event == Event::idle) co_return Result(Park{Event::idle, std::nullopt});
        if (*event == Event::wake) co_return Result(Park{Event::wake, std::nullopt});

        const auto target = std::min(deadline, taken + timing_.spacing);
        if (target > Clock::now()) {
            Operation pause = [target]() -> asio::awaitable<SourceResult<Event>> {
                return [](Clock::time_point target) -> asio::awaitable<SourceResult<Event>> {
                    auto sleeping = sleepUntil(target);
                    co_await std::move(sleeping);
                    co_return Event::changed;
                }(target);
            };
            auto pausing = raceWake(std::move(pause));
            auto paused = co_await std::move(pausing);
            if (!paused) co_return Result(std::unexpected(paused.error()));
            if (*paused == Event::wake) co_return Result(Park{Event::wake, std::nullopt});
        }
        auto reading = terminal_->screen();
        auto screen = co_await std::move(reading);
        if (!screen) co_return Result(std::unexpected(screen.error()));
        if (!screen->isSupported()) co_return Result(std::unexpected(SourceError::notSupported()));
        taken = Clock::now();
        if (*screen != last) co_return Result(Park{Event::changed, std::move(*screen)});
        if (Clock::now() >= deadline) co_return Result(Park{Event::idle, std::nullopt});
    }
}

}  // namespace nuvik::host
