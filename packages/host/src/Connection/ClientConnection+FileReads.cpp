// A client's read of one piece of a session's file, or of an image kept from
// its transcript.
#include "Attachments/AttachmentService.hpp"
#include "Attachments/FilePreviewReader.hpp"
#include "Connection/ClientConnection.hpp"
#include "Registry/SessionRegistry.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

constexpr int mentionedTranscriptEntries = 200;
constexpr std::size_t echoedPathCharacters = 1'024;

}  // namespace

asio::awaitable<void> ClientConnection::readFile(std::string requestId, std::string sessionId,
                                                 FileReadRequest request) {
    const auto replyId = text::prefixGraphemes(requestId, echoedRequestCharacters);
    // A device unpaired a moment ago reads nothing more, even before the
    // device watch closes its socket.
    auto pairing = requirePairedDevice();
    auto paired = co_await std::move(pairing);
    if (!paired) {
        outbox_->yield(serverframe::writeResult{replyId, paired.error()});
        co_return;
    }
    auto registry = services_->registry;
    auto finding = registry->session(sessionId);
    auto row = co_await std::move(finding);
    if (!row) {
        outbox_->yield(serverframe::writeResult{replyId, wireError(SourceFailure(SourceError::unknownSession(sessionId)))});
        co_return;
    }

    std::expected<FilePreviewReader::Chunk, WireError> result;
    if (request.path.starts_with("image:")) {
        auto reading = registry->transcriptImage(request, sessionId);
        result = co_await std::move(reading);
    } else if (auto service = services_->attachmentService) {
        // Files the transcript mentions may be read from outside the
        // session's folders; a failed transcript read mentions nothing.
        AttachmentService::TranscriptRead transcript = [registry, sessionId]() -> asio::awaitable<std::vector<TranscriptEntry>> {
            auto reading = registry->transcript(sessionId, mentionedTranscriptEntries);
            auto entries = co_await std::move(reading);
            co_return entries ? std::move(*entries) : std::vector<TranscriptEntry>{};
        };
        auto reading = service->read(request, *row, std::move(transcript));
        auto read = co_await std::move(reading);
        if (read) result = std::move(*read);
        else result = std::unexpected(wireError(read.error()));
    } else {
        result = std::unexpected(notHandledYet());
    }

    if (!result) {
        outbox_->yield(serverframe::writeResult{replyId, std::move(result.error())});
        co_return;
    }
    outbox_->yield(serverframe::fileContent{FilePreviewReader::content(
        *result, replyId, row->id, text::prefixGraphemes(request.path, echoedPathCharacters))});
    outbox_->yield(serverframe::writeResult{replyId, std::nullopt});
}

}  // namespace nuvik::host
