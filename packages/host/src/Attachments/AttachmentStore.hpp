#pragma once
// The files that paired clients send to a session. Uploads arrive in chunks
// and are assembled in private partial files; a finished upload is checked,
// named safely and filed in the session's folder under the data directory.
// Stored files are deleted after the retention by purge(). The store also
// remembers the newest saves into repositories, so that a repeated save is
// answered with its first result.
//
// A serial service: every operation runs on the store's strand, one at a
// time; folder(for:) and directory() read fixed state and need no strand.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "Attachments/RepositorySaves.hpp"
#include "Attachments/StoredFile.hpp"
#include "Runtime/Services.hpp"
#include "Settings/SettingsTargets.hpp"
#include "Sources/SessionSource.hpp"
#include "nuvik/attachments/Attachments.hpp"
#include "nuvik/coding/WireValues.hpp"

namespace nuvik::host {

class AttachmentStore final : public AttachmentPurger,
                              public SettingsRetentionTarget,
                              public std::enable_shared_from_this<AttachmentStore> {
public:
    using Now = std::function<Date()>;
    using StoredFile = nuvik::host::StoredFile;

    static constexpr std::int64_t defaultRetentionDays = 7;
    static constexpr std::array<std::int64_t, 4> retentionChoices{1, 7, 30, 0};

    static constexpr std::size_t maxUploadIdCharacters = 128;
    static constexpr std::int64_t maxUploadBytes = 20'971'520;
    static constexpr std::size_t maxChunkBytes = 131'072;
    static constexpr std::size_t maxOpenUploads = 8;
    static constexpr std::size_t maxNameCharacters = 120;
    static constexpr std::chrono::seconds staleAfter{600};
    static constexpr std::size_t sniffBytes = 8'192;

    struct Upload {
        std::string sessionId;
        std::string name;
        std::int64_t totalBytes = 0;
        std::int64_t written = 0;
        std::filesystem::path file;
        Date startedAt;
    };

    // Creates no files; a negative retention counts as 0 (keep forever).
    static std::shared_ptr<AttachmentStore> make(boost::asio::any_io_executor executor,
                                                 const std::filesystem::path& dataDirectory,
                                                 std::int64_t retentionDays = defaultRetentionDays, Now now = {});
    AttachmentStore(boost::asio::any_io_executor executor, const std::filesystem::path& dataDirectory,
                    std::int64_t retentionDays, Now now);

    // Takes one chunk of a device's upload to a session: nothing until the
    // last chunk, then the stored file. Any refusal discards the upload.
    boost::asio::awaitable<SourceResult<std::optional<StoredFile>>> receive(AttachmentChunk chunk,
                                                                            std::string sessionId,
                                                                            std::string deviceId);
    // Drops uploads left unfinished, then deletes stored files older than
    // the retention; the number of files deleted.
    boost::asio::awaitable<int> purge() override;
    boost::asio::awaitable<void> setRetention(std::int64_t days) override;

    // The remembered answer of a save into a repository, and the recording
    // of a new one, each one step on the store's strand.
    boost::asio::awaitable<std::optional<StoredFile>> repositorySave(RepositorySaves::Key key);
    boost::asio::awaitable<void> recordRepositorySave(StoredFile result, RepositorySaves::Key key);

    // The session's folder; a pure function of the id.
    std::filesystem::path folder(std::string_view sessionId) const;
    const std::filesystem::path& directory() const { return directory_; }
    std::int64_t retentionDays() const { return retentionDays_.load(); }
    // How many uploads are open; for tests and diagnostics.
    boost::asio::awaitable<std::size_t> openUploads();

    // A file name safe to store: letters, digits, ".", "_" and "-" only, no
    // leading dot, at most 70 characters of stem, and an extension (the
    // given one, else its own unless that is missing, long or a key file's).
    static std::string cleanName(std::string_view name, const std::optional<std::string>& extension = std::nullopt);
    // "yyyyMMdd-HHmmss" in the host's time zone.
    static std::string stamp(Date date);

    static std::string uploadKey(std::string_view deviceId, std::string_view uploadId);

    // The refusals.
    static WireError invalidUploadId();
    static WireError tooLarge();
    static WireError chunkTooLarge();
    static WireError tooManyUploads();
    static WireError cannotStore();
    static WireError outOfOrder();
    static WireError incomplete();
    static WireError unacceptedKind();

private:
    SourceResult<std::optional<StoredFile>> accept(const AttachmentChunk& chunk, const std::string& sessionId,
                                                   const std::string& key);
    SourceResult<void> begin(const AttachmentChunk& chunk, const std::string& sessionId, const std::string& key);
    SourceResult<StoredFile> finish(const std::string& key);
    void discard(const std::string& key);
    void dropStale();
    // Partial files that no open upload owns, left by an earlier run.
    void dropOrphanPartials();
    int applyRetention();
    Date currentDate() const;

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    const std::filesystem::path directory_;
    std::atomic<std::int64_t> retentionDays_;
    Now now_;
    // On the strand.
    std::map<std::string, Upload> uploads_;
    RepositorySaves repositorySaves_;
};

}  // namespace nuvik::host
