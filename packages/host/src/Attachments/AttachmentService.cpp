#include "Attachments/AttachmentService.hpp"

#include <algorithm>
#include <exception>
#include <set>

#include "Attachments/AttachmentStore.hpp"
#include "Attachments/TranscriptImages.hpp"
#include "Changes/ChangesService.hpp"
#include "nuvik/attachments/FileReferences.hpp"

namespace nuvik::host {

namespace asio = boost::asio;

namespace {

using Denial = FileAccessPolicy::Denial;

std::string asciiLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

bool isPiAgent(const SessionSummary& session) { return asciiLower(session.agent) == "pi"; }

FilePreviewRefusal refusalOf(Denial denial) {
    switch (denial) {
    case Denial::invalidPath:
        return FilePreviewRefusal::invalidPath;
    case Denial::notFound:
        return FilePreviewRefusal::notFound;
    case Denial::sensitive:
        return FilePreviewRefusal::sensitive;
    case Denial::outsideRoots:
        return FilePreviewRefusal::outsideFolders;
    case Denial::unreadable:
        return FilePreviewRefusal::unreadable;
    case Denial::notAFile:
        return FilePreviewRefusal::notRegular;
    }
    return FilePreviewRefusal::unreadable;
}

// Beside a transcript entry only these denials are worth showing: a missing
// or unreadable file, or a folder, says nothing the client can act on.
std::optional<FilePreviewRefusal> entryRefusalOf(Denial denial) {
    switch (denial) {
    case Denial::invalidPath:
        return FilePreviewRefusal::invalidPath;
    case Denial::sensitive:
        return FilePreviewRefusal::sensitive;
    case Denial::outsideRoots:
        return FilePreviewRefusal::outsideFolders;
    default:
        return std::nullopt;
    }
}

}  // namespace

AttachmentService::AttachmentService(std::shared_ptr<AttachmentStore> store,
                                     std::shared_ptr<const ChangesService> changes, std::string home)
    : AttachmentService(std::move(store), std::move(changes), FileAccessPolicy::standard(std::move(home))) {}

AttachmentService::AttachmentService(std::shared_ptr<AttachmentStore> store,
                                     std::shared_ptr<const ChangesService> changes, FileAccessPolicy policy)
    : store_(std::move(store)), policy_(std::move(policy)), changes_(std::move(changes)) {}

std::optional<std::string> AttachmentService::attachmentFolder(const std::string& sessionId) const {
    if (!store_) return std::nullopt;
    return store_->folder(sessionId).string();
}

asio::awaitable<std::optional<std::string>> AttachmentService::worktree(SessionSummary session) const {
    if (changes_) {
        auto asking = changes_->worktreeRoot(session);
        auto root = co_await std::move(asking);
        if (root) co_return root;
    }
    if (session.source != "roro" && session.cwd && session.cwd->starts_with('/')) co_return session.cwd;
    co_return std::nullopt;
}

asio::awaitable<SourceResult<FilePreviewReader::Chunk>> AttachmentService::read(FileReadRequest request,
                                                                               SessionSummary session,
                                                                               TranscriptRead transcript) const {
    using Result = SourceResult<FilePreviewReader::Chunk>;
    if (session.source == "pi") co_return std::unexpected(SourceFailure(SourceError::notSupported()));
    const auto unreadable = [] { return Result(std::unexpected(SourceFailure(WireError::preview(FilePreviewRefusal::unreadable)))); };

    auto finding = worktree(session);
    const auto worktreePath = co_await std::move(finding);
    const auto attachments = attachmentFolder(session.id);

    auto located = policy_.locate(request.path, worktreePath, attachments, [](const std::string&) { return false; });
    if (!located && located.error() == Denial::outsideRoots && !isPiAgent(session) && session.source != "roro" &&
        transcript) {
        // A file outside the session's folders may still be one the agent
        // read or wrote: the transcript names it.
        std::vector<TranscriptEntry> entries;
        bool failed = false;
        try {
            auto reading = transcript();
            entries = co_await std::move(reading);
        } catch (const std::exception&) {
            failed = true;
        }
        if (failed) co_return unreadable();
        std::set<std::string> mentioned;
        for (const auto& entry : entries)
            for (const auto& reference : FileReferences::references(entry)) mentioned.insert(reference.path);
        located = policy_.locate(request.path, worktreePath, attachments,
                                 [&](const std::string& path) { return mentioned.contains(path); });
    }
    if (!located) co_return std::unexpected(SourceFailure(WireError::preview(refusalOf(located.error()))));

    try {
        auto chunk = FilePreviewReader::read(located->path, request.offset, request.thumbnailPixels,
                                             located->temporary);
        if (!chunk) co_return std::unexpected(SourceFailure(std::move(chunk.error())));
        co_return std::move(*chunk);
    } catch (const std::exception&) {
        co_return unreadable();
    }
}

asio::awaitable<std::vector<TranscriptEntry>> AttachmentService::addFileSizes(
    std::vector<TranscriptEntry> entries, SessionSummary session, std::shared_ptr<const TranscriptImages> images) const {
    if (isPiAgent(session)) co_return entries;

    std::vector<std::vector<FileReference>> references;
    references.reserve(entries.size());
    bool anyReference = false;
    for (const auto& entry : entries) {
        references.push_back(FileReferences::references(entry));
        anyReference = anyReference || !references.back().empty();
    }
    std::optional<std::string> worktreePath;
    if (anyReference) {
        auto finding = worktree(session);
        worktreePath = co_await std::move(finding);
    }
    const auto attachments = attachmentFolder(session.id);
    const bool transcriptAdmits = session.source != "roro";

    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto& entry = entries[i];
        std::map<std::string, std::int64_t> sizes;
        std::map<std::string, FilePreviewRefusal> refusals;
        for (const auto& reference : references[i]) {
            const auto located = policy_.locate(reference.path, worktreePath, attachments,
                                                [&](const std::string& path) {
                                                    return transcriptAdmits && path == reference.path;
                                                });
            if (located) {
                sizes[reference.path] = located->size;
            } else if (const auto refusal = entryRefusalOf(located.error())) {
                refusals[reference.path] = *refusal;
            }
        }
        entry.fileRefusals = refusals.empty() ? std::nullopt : std::optional(std::move(refusals));
        if (entry.toolResult) {
            for (const auto& id : entry.toolResult->imageIDs) {
                const auto size = images ? images->imageSize(session.id, id) : std::nullopt;
                if (size) sizes[id] = *size;
                else sizes.erase(id);
            }
        }
        entry.fileSizes = sizes.empty() ? std::nullopt : std::optional(std::move(sizes));
    }
    co_return entries;
}

}  // namespace nuvik::host
