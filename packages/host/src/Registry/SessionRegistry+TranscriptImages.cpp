// The images found in transcripts, as clients read them.
#include "Attachments/TranscriptImages.hpp"
#include "Registry/SessionRegistry+Internal.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

std::shared_ptr<TranscriptImages> SessionRegistry::makeTranscriptImages() {
    return std::make_shared<TranscriptImages>();
}

asio::awaitable<std::expected<FilePreviewReader::Chunk, WireError>> SessionRegistry::transcriptImage(
    FileReadRequest request, std::string sessionID) {
    using Result = std::expected<FilePreviewReader::Chunk, WireError>;
    auto self = shared_from_this();
    auto knowing = onStrand<bool>([self, sessionID]() -> asio::awaitable<bool> {
        co_return self->merged_.contains(sessionID);
    });
    const bool known = co_await std::move(knowing);
    if (!known) co_return Result(std::unexpected(WireError::preview(FilePreviewRefusal::notFound)));
    // Sessions here are served without leases: no source of this host hands
    // a session from one owner to another.
    co_return transcriptImages_->read(request, sessionID, std::nullopt);
}

}  // namespace nuvik::host
