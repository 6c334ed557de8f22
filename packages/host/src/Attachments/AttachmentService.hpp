#pragma once
// How client connections and transcript streams reach a session's files:
// previews under the file access policy, file sizes and refusals beside
// transcript entries, the folder that counts as a session's worktree, and
// copying an upload into the session's repository. It keeps no state of its
// own: copies are interchangeable and any task may use one.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Attachments/FileAccessPolicy.hpp"
#include "Attachments/FilePreviewReader.hpp"
#include "Sources/SessionSource.hpp"
#include "nuvik/attachments/Attachments.hpp"
#include "nuvik/session/SessionSummary.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"

namespace nuvik::host {

class AttachmentStore;
struct StoredFile;
class ChangesService;
class TranscriptImages;

class AttachmentService {
public:
    // The session's recent transcript; called at most once per read.
    using TranscriptRead = std::function<boost::asio::awaitable<std::vector<TranscriptEntry>>()>;

    // The policy admits the session's worktree and attachment folder, and
    // when the transcript mentions a file, "/tmp", "/private/tmp" and the
    // user's temporary folder. `changes` none: only a session's cwd counts.
    AttachmentService(std::shared_ptr<AttachmentStore> store, std::shared_ptr<const ChangesService> changes,
                      std::string home);
    // As above with the temporary folders given, for tests.
    AttachmentService(std::shared_ptr<AttachmentStore> store, std::shared_ptr<const ChangesService> changes,
                      FileAccessPolicy policy);

    const std::shared_ptr<AttachmentStore>& store() const { return store_; }
    const FileAccessPolicy& policy() const { return policy_; }
    const std::shared_ptr<const ChangesService>& changes() const { return changes_; }

    boost::asio::awaitable<std::optional<std::string>> worktree(SessionSummary session) const;

    // Fails with SourceError::notSupported for a "pi" source, else only with
    // wire errors carrying a preview refusal (or the reader's own errors).
    boost::asio::awaitable<SourceResult<FilePreviewReader::Chunk>> read(FileReadRequest request,
                                                                        SessionSummary session,
                                                                        TranscriptRead transcript) const;

    // Replaces each entry's file sizes and refusals; never fails.
    boost::asio::awaitable<std::vector<TranscriptEntry>> addFileSizes(std::vector<TranscriptEntry> entries,
                                                                      SessionSummary session,
                                                                      std::shared_ptr<const TranscriptImages> images) const;

    // Copies the session's stored upload `storedName` into its repository at
    // `relativePath`; with `earlier` (the result of the same save before) it
    // answers that result again when nothing changed. Defined beside the
    // repository attachment folder.
    boost::asio::awaitable<SourceResult<StoredFile>> copyIntoRepository(std::string storedName,
                                                                       std::string relativePath,
                                                                       RepositoryAttachmentTarget target,
                                                                       SessionSummary session,
                                                                       std::optional<StoredFile> earlier) const;

private:
    // The store's folder for the session; none without a store.
    std::optional<std::string> attachmentFolder(const std::string& sessionId) const;

    std::shared_ptr<AttachmentStore> store_;
    FileAccessPolicy policy_;
    std::shared_ptr<const ChangesService> changes_;
};

}  // namespace nuvik::host
