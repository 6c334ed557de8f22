#include "Broadcast/TerminalBroadcastWriter.hpp"

#include <boost/asio/this_coro.hpp>

#include "Screen/ScreenActivity.hpp"
#include "ScreenDialogs/ScreenDialog.hpp"
#include "TerminalInput/TerminalInputCheck.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

asio::awaitable<bool> cancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

SourceResult<void> refusal(WireError error) { return std::unexpected(SourceFailure(std::move(error))); }

}  // namespace

WireError TerminalBroadcastWriter::changed() {
    return WireError(WireErrorCode::refused, "The recipient or its state changed.", true);
}

WireError TerminalBroadcastWriter::needsAttention() {
    return WireError(WireErrorCode::refused,
                     "Needs attention. Check the draft in the original terminal before sending again.");
}

bool TerminalBroadcastWriter::permitsInput(std::string_view screen) {
    const std::string plain = TerminalInputCheck::stripCSI(screen);
    // A dialog hidden behind a working line still fails the second test.
    if (ScreenDialog::parse(plain)) return false;
    return !ScreenActivity::statusLine(plain);
}

asio::awaitable<SourceResult<void>> TerminalBroadcastWriter::send(std::string text, Ready ready) const {
    auto asking = cancelled();
    if (co_await std::move(asking)) co_return refusal(changed());
    auto checking = ready();
    if (!co_await std::move(checking)) co_return refusal(changed());

    auto pasting = pasteIfEmpty(text);
    auto pasted = co_await std::move(pasting);
    if (!pasted) {
        const auto* wire = std::get_if<WireError>(&pasted.error());
        if (wire && wire->noSessionInput == true) co_return pasted;
        co_return refusal(needsAttention());
    }
    // From here on the input line may hold the text.
    try {
        const auto waitClock = clock ? clock : std::make_shared<ContinuousClock>();
        auto sleeping = waitClock->sleepUntil(waitClock->now() + delay);
        co_await std::move(sleeping);
    } catch (...) {
        co_return refusal(needsAttention());
    }
    auto rechecking = ready();
    const bool stillReady = co_await std::move(rechecking);
    auto askingAgain = cancelled();
    if (!stillReady || co_await std::move(askingAgain)) co_return refusal(needsAttention());
    auto submitting = submitIfExact(text);
    auto submitted = co_await std::move(submitting);
    if (!submitted) co_return refusal(needsAttention());
    co_return SourceResult<void>{};
}

}  // namespace nuvik::host
