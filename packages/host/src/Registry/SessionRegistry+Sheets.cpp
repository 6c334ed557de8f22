// Key sheets on the registry's rows: recipients at discovery, offers at each
// merge (published as `keyboardRevision`), and the delivery that proves the
// recipient and the screen again around every write the source makes.
#include <algorithm>

#include <boost/asio/this_coro.hpp>

#include "Registry/SessionRegistry+Internal.hpp"
#include "Sheets/SheetRecipient.hpp"
#include "TerminalInput/TerminalInputCheck.hpp"
#include "nuvik/terminal/SessionSummary+SheetInput.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

const WireError SessionRegistry::sheetChanged{WireErrorCode::refused,
                                              "The terminal recipient or prompt changed. Reopen Keys.", true};

namespace {

SourceFailure changed() { return SourceFailure(SessionRegistry::sheetChanged); }

}  // namespace

asio::awaitable<std::map<std::string, std::shared_ptr<const SheetRecipient>>> SessionRegistry::sheetRecipients(
    std::shared_ptr<SessionSource> source, std::vector<SessionSummary> rows) {
    std::map<std::string, std::shared_ptr<const SheetRecipient>> found;
    auto sheets = terminalSheetSource(source);
    if (!sheets) co_return found;
    for (std::size_t position = 0; position < rows.size() && position < maxRowsPerSource; ++position) {
        const auto& row = rows[position];
        if (!acceptsSheetInput(row)) continue;
        auto asking = sheets->sheetRecipient(row.id);
        auto recipient = co_await std::move(asking);
        if (recipient) found[row.id] = std::make_shared<const SheetRecipient>(std::move(*recipient));
    }
    co_return found;
}

bool SessionRegistry::registeredSheetSource(const SessionSource* source) const {
    return std::any_of(sources_.begin(), sources_.end(), [&](const auto& s) { return s.get() == source; });
}

void SessionRegistry::decorateSheetInput(SessionRows& rows) {
    std::map<std::string, std::shared_ptr<const SheetOffer>> offers;
    for (auto& [id, row] : rows) {
        row.keyboardRevision.reset();
        if (!acceptsSheetInput(row)) continue;
        const auto route = routes_.find(id);
        if (route == routes_.end() || !route->second.sheetRecipient) continue;
        const SheetRecipient& recipient = *route->second.sheetRecipient;
        if (recipient.nativeID != row.agentSessionID || recipient.shell != row.terminalInstance) continue;
        const SessionSource* source = route->second.source.get();
        if (!terminalSheetSource(route->second.source) || !registeredSheetSource(source)) continue;
        std::shared_ptr<const SheetOffer> offer;
        if (auto kept = sheetOffers_.find(id);
            kept != sheetOffers_.end() && kept->second->source == source && kept->second->recipient == recipient)
            offer = kept->second;
        else
            offer = std::make_shared<const SheetOffer>(SheetOffer{source, recipient, UUID::random()});
        row.keyboardRevision = offer->revision;
        offers.emplace(id, std::move(offer));
    }
    sheetOffers_ = std::move(offers);
}

asio::awaitable<SourceResult<void>> SessionRegistry::sheetInput(TerminalSheetInput input, std::string sessionID,
                                                                UUID revision) {
    struct Served {
        std::shared_ptr<const SheetOffer> offer;
        Route route;
    };
    auto self = shared_from_this();
    auto finding = onStrand<std::optional<Served>>(
        [self, sessionID, revision]() -> asio::awaitable<std::optional<Served>> {
            auto offer = self->sheetOffers_.find(sessionID);
            if (offer == self->sheetOffers_.end() || offer->second->revision != revision) co_return std::nullopt;
            auto route = self->routes_.find(sessionID);
            if (route == self->routes_.end()) co_return std::nullopt;
            if (!terminalSheetSource(route->second.source) ||
                !self->registeredSheetSource(route->second.source.get()))
                co_return std::nullopt;
            co_return Served{offer->second, route->second};
        });
    auto served = co_await std::move(finding);
    if (!served) co_return std::unexpected(changed());

    std::weak_ptr<SessionRegistry> weak = self;
    auto offer = served->offer;
    auto source = served->route.source;
    const std::string rawID = served->route.rawID;
    TerminalInputCheck::VerifyRecipient verify = [weak, sessionID, rawID, source,
                                                  offer](bool readScreen) -> asio::awaitable<SourceResult<void>> {
        auto registry = weak.lock();
        if (!registry) co_return std::unexpected(changed());
        auto verifying = registry->verifySheetInput(sessionID, rawID, source, offer, readScreen);
        co_return co_await std::move(verifying);
    };
    auto check = std::make_shared<TerminalInputCheck>(self, sessionID, std::move(verify));
    auto binding = check->bind();
    const std::optional<UUID> instance = offer->recipient.shell;
    if (const auto* key = std::get_if<TerminalSheetInputKey>(&input)) {
        auto sending = send(key->_0, sessionID, instance);
        co_return co_await std::move(sending);
    }
    auto pasting = paste(std::get<TerminalSheetInputPaste>(input)._0, sessionID, instance);
    co_return co_await std::move(pasting);
}

asio::awaitable<SourceResult<void>> SessionRegistry::verifySheetInput(std::string sessionID, std::string rawID,
                                                                      std::shared_ptr<SessionSource> source,
                                                                      std::shared_ptr<const SheetOffer> offer,
                                                                      bool readScreen) {
    auto self = shared_from_this();
    const UUID revision = offer->revision;
    auto registered = [self, source]() -> asio::awaitable<bool> {
        auto op = self->onStrand<bool>(
            [self, source]() -> asio::awaitable<bool> { co_return self->registeredSheetSource(source.get()); });
        co_return co_await std::move(op);
    };
    auto current = [self, sessionID, revision]() -> asio::awaitable<bool> {
        auto op = self->onStrand<bool>([self, sessionID, revision]() -> asio::awaitable<bool> {
            auto found = self->sheetOffers_.find(sessionID);
            co_return found != self->sheetOffers_.end() && found->second->revision == revision;
        });
        co_return co_await std::move(op);
    };
    // Only the offer being served is ever removed.
    auto withdraw = [self, sessionID, revision]() -> asio::awaitable<void> {
        auto op = self->onStrand<void>([self, sessionID, revision]() -> asio::awaitable<void> {
            auto found = self->sheetOffers_.find(sessionID);
            if (found != self->sheetOffers_.end() && found->second->revision == revision)
                self->sheetOffers_.erase(found);
            co_return;
        });
        co_await std::move(op);
    };

    {
        auto asking = registered();
        if (!co_await std::move(asking)) co_return std::unexpected(changed());
    }
    {
        auto loading = load(source);
        if (!co_await std::move(loading)) co_return std::unexpected(changed());
    }
    {
        auto merging = recompute();
        co_await std::move(merging);
        auto asking = current();
        if (!co_await std::move(asking)) co_return std::unexpected(changed());
    }
    auto sheets = terminalSheetSource(source);
    if (!sheets) co_return std::unexpected(changed());
    if (readScreen) {
        auto reading = sheets->sheetScreen(rawID);
        auto screen = co_await std::move(reading);
        if (!screen) co_return std::unexpected(std::move(screen.error()));
        if (!TerminalInputCheck::requireClear(*screen)) {
            auto removing = withdraw();
            co_await std::move(removing);
            co_return std::unexpected(changed());
        }
    }
    {
        auto asking = sheets->currentSheetRecipient(rawID);
        auto live = co_await std::move(asking);
        if (!live || !(*live == offer->recipient)) {
            auto removing = withdraw();
            co_await std::move(removing);
            co_return std::unexpected(changed());
        }
    }
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return std::unexpected(changed());
    {
        auto asking = registered();
        if (!co_await std::move(asking)) co_return std::unexpected(changed());
    }
    auto asking = current();
    if (!co_await std::move(asking)) co_return std::unexpected(changed());
    co_return SourceResult<void>{};
}

}  // namespace nuvik::host
