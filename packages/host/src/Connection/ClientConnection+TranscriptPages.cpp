#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "Attachments/AttachmentService.hpp"
#include "Connection/ClientConnection.hpp"
#include "Registry/SessionRegistry.hpp"
#include "Streams/TranscriptPageReads.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/transcript/TranscriptFrameBudget.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

std::int64_t frameSize(const TranscriptPage& page) {
    return TranscriptFrameBudget::encodedSize(ServerFrame(serverframe::transcriptPage{page}));
}

// Releases the session's page read however the page task ends.
struct PageReadRelease {
    std::shared_ptr<TranscriptPageReads> reads;
    std::string sessionId;
    ~PageReadRelease() {
        if (reads) reads->end(sessionId);
    }
};

}  // namespace

std::expected<TranscriptPage, WireError> ClientConnection::fitted(TranscriptPage page, std::int64_t limit) {
    while (page.entries.size() > 1 && frameSize(page) > limit) {
        page.entries.erase(page.entries.begin());
        page.hasEarlier = true;
    }
    if (frameSize(page) <= limit) return page;
    std::optional<TranscriptEntry> former;
    if (!page.entries.empty()) former = std::move(page.entries.front());
    page.entries.clear();
    if (former) {
        if (auto entry = TranscriptFrameBudget::fitted(std::move(*former), limit - frameSize(page))) {
            page.entries.push_back(std::move(*entry));
            return page;
        }
    }
    return std::unexpected(WireError(WireErrorCode::tooLarge, "Earlier message exceeds frame limit."));
}

void ClientConnection::readTranscriptPage(std::string requestId, std::string sessionId,
                                          std::optional<std::string> before) {
    const std::string echoedId = text::prefixGraphemes(requestId, echoedRequestCharacters);
    // An allowed request counts against the limit even when the host refuses it for load.
    const bool allowed = conversationLimiter_.allow("transcriptPage", services_->clock->now());
    auto reads = services_->pageReads;
    if (!allowed || !reads || !reads->begin(sessionId)) {
        outbox_->yield(serverframe::writeResult{
            echoedId, WireError(WireErrorCode::rateLimited, "Too many reads. Try again in a moment.")});
        return;
    }

    // Not tied to the connection: a page that finishes after the connection
    // closed goes to an ended outbox, which drops it.
    auto registry = services_->registry;
    auto outbox = outbox_;
    auto attachments = services_->attachmentService;
    asio::co_spawn(
        strand_.get_inner_executor(),
        [registry, outbox, reads, echoedId, sessionId, before, attachments]() -> asio::awaitable<void> {
            PageReadRelease release{reads, sessionId};
            try {
                auto reading = registry->transcriptPage(sessionId, before, echoedId);
                auto page = co_await std::move(reading);
                if (!page) {
                    outbox->yield(serverframe::writeResult{echoedId, wireError(page.error())});
                    co_return;
                }
                if (attachments) {
                    auto finding = registry->session(sessionId);
                    auto row = co_await std::move(finding);
                    if (row) {
                        auto sizing = attachments->addFileSizes(std::move(page->entries), *row,
                                                                registry->transcriptImages());
                        page->entries = co_await std::move(sizing);
                    }
                }
                auto fitting = fitted(std::move(*page), WireLimits::maxFrameBytes);
                if (!fitting) {
                    outbox->yield(serverframe::writeResult{echoedId, fitting.error()});
                    co_return;
                }
                outbox->yield(serverframe::transcriptPage{std::move(*fitting)});
                outbox->yield(serverframe::writeResult{echoedId, std::nullopt});
            } catch (...) {
                outbox->yield(serverframe::writeResult{echoedId, wireError(std::current_exception())});
            }
        },
        asio::detached);
}

}  // namespace nuvik::host
