#include "LocalCommand/CLIEventStream.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include "LocalCommand/CLIEventTranslator.hpp"
#include "Registry/SessionRegistry.hpp"

namespace nuvik::host::LocalCommand {
namespace asio = boost::asio;

namespace {

struct Progress {
    std::optional<std::uint64_t> limit;
    std::uint64_t count = 0;
    bool reached() const { return limit && count >= *limit; }
};

// True once the limit is reached.
asio::awaitable<bool> writeEvents(std::vector<CLIEvent> events, Progress& progress, BodyWriter& writer) {
    const auto encoder = WireCoding::wireEncoder();
    for (const auto& event : events) {
        auto encoded = encoder.encode(event);
        if (!encoded) throw std::runtime_error("an event could not be encoded: " + encoded.error().message());
        // Compact JSON escapes its own line feeds: one event, one line.
        std::string line = std::move(*encoded);
        line += '\n';
        auto writing = writer.write(std::move(line));
        if (!co_await std::move(writing)) throw std::runtime_error("the event stream's reader is gone");
        ++progress.count;
        if (progress.reached()) co_return true;
    }
    co_return false;
}

}  // namespace

asio::awaitable<void> streamCLIEventFrames(SessionSubscription subscription, std::optional<std::uint64_t> limit,
                                           bool includeSnapshot, std::shared_ptr<SessionRegistry> registry,
                                           std::shared_ptr<BodyWriter> writer) {
    CLIEventTranslator translator(registryAttach(registry), [registry] { return registry->currentDate(); });
    Progress progress{limit};
    // The head tells the reader the subscription stands: every change from
    // here on is reported.
    auto heading = writer->write({});
    if (!co_await std::move(heading)) throw std::runtime_error("the event stream's reader is gone");
    for (auto& frame : subscription.initial) {
        auto translating = translator.events(std::move(frame), includeSnapshot);
        auto events = co_await std::move(translating);
        auto writing = writeEvents(std::move(events), progress, *writer);
        if (co_await std::move(writing)) co_return;
    }
    for (;;) {
        auto waiting = subscription.stream->next();
        std::optional<ServerFrame> frame = co_await std::move(waiting);
        if (!frame) co_return;
        auto translating = translator.events(std::move(*frame), true);
        auto events = co_await std::move(translating);
        auto writing = writeEvents(std::move(events), progress, *writer);
        if (co_await std::move(writing)) co_return;
    }
}

}  // namespace nuvik::host::LocalCommand
