#include <cctype>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Process/ProcStat.hpp"
#include "TerminalInput/TerminalInputCheck.hpp"
#include "Terminal/TerminalText.hpp"
#include "Tmux/TmuxPaneLocks.hpp"
#include "Tmux/TmuxParsers.hpp"
#include "Tmux/TmuxSource.hpp"


namespace nuvik::host {
namespace asio = boost::asio;

namespace {

const WireError recipientChanged{WireErrorCode::refused, "The recipient or its state changed.", true};

std::string bufferName() {
    std::string uuid = UUID::random().uuidString();
    for (char& c : uuid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "nuvik-" + uuid;
}

// The agent of an agent row still runs in its pane. A row keeps its id
// whatever the pane runs: without this, a reply meant for an agent that
// just exited would be typed into the shell left behind and run there.
bool agentStillRuns(const TmuxSource::Record& record) {
    const auto agent = record.match.agentPid();
    if (!agent) return true;
    std::int32_t pid = *agent;
    for (int depth = 0; depth < 16; ++depth) {
        auto stat = ProcStat::read(pid);
        if (!stat || stat->state == 'Z') return false;
        if (pid == record.pane.pid) return true;
        if (stat->ppid <= 1) return false;
        pid = stat->ppid;
    }
    return false;
}

// Every check bound to the session, then the pane's own agent.
asio::awaitable<SourceResult<void>> mayType(const TmuxSource::Record& record, const std::string& sessionID,
                                                   const WireError& agentGone) {
    auto verifying = TerminalInputCheck::verify(TerminalInputCheck::publicID(TmuxSource::sourceID, sessionID));
    auto verified = co_await std::move(verifying);
    if (!verified) co_return verified;
    if (!agentStillRuns(record)) co_return std::unexpected(SourceFailure(agentGone));
    co_return SourceResult<void>{};
}

}  // namespace

asio::awaitable<SourceResult<bool>> TmuxSource::pasteText(std::string text, Record record) {
    const std::string pasteable = TerminalText::pasteable(text);
    if (pasteable.empty()) co_return false;
    const std::string buffer = bufferName();
    const std::string sessionID = TmuxSource::sessionID(record.socket, record.pane.paneId);

    auto loading = tmux(record.socket, {"load-buffer", "-b", buffer, "-"}, pasteable, false);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));

    auto checking = mayType(record, sessionID, recipientChanged);
    auto checked = co_await std::move(checking);
    std::optional<SourceFailure> failure;
    if (checked) {
        // "-p": bracketed when the program asked for it; "-r": line feeds stay line feeds.
        auto pasting = tmux(record.socket, {"paste-buffer", "-p", "-r", "-d", "-b", buffer, "-t", record.pane.paneId},
                            std::nullopt, false);
        auto pasted = co_await std::move(pasting);
        if (pasted) co_return true;
        failure = std::move(pasted.error());
    } else {
        failure = std::move(checked.error());
    }
    auto deleting = tmux(record.socket, {"delete-buffer", "-b", buffer}, std::nullopt, false);
    co_await std::move(deleting);
    co_return std::unexpected(std::move(*failure));
}

asio::awaitable<SourceResult<void>> TmuxSource::send(std::string text, std::string sessionID) {
    auto self = shared_from_this();
    auto finding = record(sessionID);
    auto found = co_await std::move(finding);
    if (!found) co_return std::unexpected(std::move(found.error()));
    // A second write to the pane waits for this one's Enter.
    auto locking = paneLocks_->acquire(sessionID);
    auto held = co_await std::move(locking);

    auto pasting = pasteText(std::move(text), *found);
    auto pasted = co_await std::move(pasting);
    if (!pasted) co_return std::unexpected(std::move(pasted.error()));
    if (!*pasted) co_return SourceResult<void>{};

    asio::steady_timer delay(co_await asio::this_coro::executor, configuration_.enterDelay);
    auto waiting = delay.async_wait(asio::use_awaitable);
    co_await std::move(waiting);

    // The text stands in the prompt now: a refusal leaves it there unsent.
    auto checking = mayType(*found, sessionID, TerminalInputCheck::partial);
    auto checked = co_await std::move(checking);
    if (!checked) co_return checked;
    auto pressing = tmux(found->socket, {"send-keys", "-t", found->pane.paneId, "Enter"}, std::nullopt, false);
    auto pressed = co_await std::move(pressing);
    if (!pressed) co_return std::unexpected(std::move(pressed.error()));
    co_return SourceResult<void>{};
}

asio::awaitable<SourceResult<void>> TmuxSource::paste(std::string text, std::string sessionID) {
    auto self = shared_from_this();
    auto finding = record(sessionID);
    auto found = co_await std::move(finding);
    if (!found) co_return std::unexpected(std::move(found.error()));
    auto locking = paneLocks_->acquire(sessionID);
    auto held = co_await std::move(locking);
    auto pasting = pasteText(std::move(text), *found);
    auto pasted = co_await std::move(pasting);
    if (!pasted) co_return std::unexpected(std::move(pasted.error()));
    co_return SourceResult<void>{};
}

asio::awaitable<SourceResult<void>> TmuxSource::send(TerminalKey key, std::string sessionID) {
    auto self = shared_from_this();
    auto finding = record(sessionID);
    auto found = co_await std::move(finding);
    if (!found) co_return std::unexpected(std::move(found.error()));
    auto locking = paneLocks_->acquire(sessionID);
    auto held = co_await std::move(locking);
    auto checking = mayType(*found, sessionID, recipientChanged);
    auto checked = co_await std::move(checking);
    if (!checked) co_return checked;
    std::vector<std::string> arguments = {"send-keys", "-t", found->pane.paneId};
    for (auto& argument : TmuxParsers::keyArguments(key)) arguments.push_back(std::move(argument));
    auto pressing = tmux(found->socket, std::move(arguments), std::nullopt, false);
    auto pressed = co_await std::move(pressing);
    if (!pressed) co_return std::unexpected(std::move(pressed.error()));
    co_return SourceResult<void>{};
}

}  // namespace nuvik::host
