#pragma once
// Which rows of a source could take a typed broadcast now, and with which
// recipient. Only a source that can both prove the receiving terminal and
// agent (`broadcastRecipient`, `screenAllowsBroadcast`) and give the writer
// that would type (`broadcastWriter`) takes part; the registry asks it while
// it loads the source and keeps the answer per public session id.
//
// The terminal broadcast interfaces belong to the terminal sources; this
// only needs the three operations, so it is written against them.
#include <concepts>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "nuvik/session/SessionSummary.hpp"

namespace nuvik::host {

namespace BroadcastRecipients {

inline constexpr std::size_t maxRows = 500;

// No held prompt, takes text, names its agent session, and is not waiting on
// the user; a row whose program reports it working or failed is left out.
bool isCandidate(const SessionSummary& row);

// The candidates among the first `maxRows` rows, in the source's order.
std::vector<const SessionSummary*> candidates(const std::vector<SessionSummary>& rows);

template <class Awaitable> using AwaitedValue = typename Awaitable::value_type;

template <class Source>
using RecipientOf = typename AwaitedValue<decltype(std::declval<Source&>().broadcastRecipient(
    std::declval<std::string>()))>::value_type;

}  // namespace BroadcastRecipients

// A source that names the recipient of a broadcast by raw session id, tells
// whether its screen allows one, and gives the writer for a recipient.
template <class Source>
concept TerminalBroadcastSourceLike = requires(Source& source, std::string rawID,
                                               BroadcastRecipients::RecipientOf<Source> recipient) {
    { source.broadcastRecipient(rawID) } -> std::same_as<boost::asio::awaitable<std::optional<BroadcastRecipients::RecipientOf<Source>>>>;
    { source.screenAllowsBroadcast(rawID) } -> std::same_as<boost::asio::awaitable<bool>>;
    { source.broadcastWriter(rawID, recipient) };
};

// Raw session id to recipient, for the candidates of one discovery (rows with
// the source's raw ids). One query at a time, each only after the one before
// it succeeded; never fails.
template <TerminalBroadcastSourceLike Source>
boost::asio::awaitable<std::map<std::string, BroadcastRecipients::RecipientOf<Source>>> broadcastRecipients(
    std::vector<SessionSummary> rows, std::shared_ptr<Source> source) {
    std::map<std::string, BroadcastRecipients::RecipientOf<Source>> recipients;
    for (const SessionSummary* row : BroadcastRecipients::candidates(rows)) {
        const std::string rawID = row->id;
        auto recipientQuery = source->broadcastRecipient(rawID);
        auto recipient = co_await std::move(recipientQuery);
        if (!recipient) continue;
        auto screenQuery = source->screenAllowsBroadcast(rawID);
        const bool allowed = co_await std::move(screenQuery);
        if (!allowed) continue;
        auto writerQuery = source->broadcastWriter(rawID, *recipient);
        auto writer = co_await std::move(writerQuery);
        if (!writer) continue;
        recipients.insert_or_assign(rawID, std::move(*recipient));
    }
    co_return recipients;
}

}  // namespace nuvik::host
