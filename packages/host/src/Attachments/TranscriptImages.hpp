#pragma once
// The images found inside agents' transcripts, kept in memory and addressed
// by "image:" and the SHA-256 of their bytes, so a transcript can name an
// image that clients then read in slices or as a thumbnail. Bounded to 128
// images and 16 MiB, oldest dropped first. Leases tie a session's images to
// whatever serves the session: when that changes, its images go.
//
// One mutex guards everything; it is held only for lookups and updates, never
// while hashing, slicing or drawing.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Attachments/FilePreviewReader.hpp"
#include "Attachments/FileSniffer.hpp"
#include "nuvik/WireCoding.hpp"
#include "nuvik/attachments/Attachments.hpp"
#include "nuvik/coding/WireValues.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik::host {

class TranscriptImages : public std::enable_shared_from_this<TranscriptImages> {
public:
    static constexpr std::size_t maxBase64Characters = 1398104;
    static constexpr std::size_t maxImageBytes = 1048576;
    static constexpr std::size_t maxImages = 128;
    static constexpr std::size_t maxTotalBytes = 16777216;

    // Who serves a leased session; the adapter compares by identity.
    struct Owner {
        const void* adapter = nullptr;
        std::string provider;
        std::string native;
        std::string historySource;
        std::string historyID;
        bool operator==(const Owner&) const = default;
    };

    struct Lease {
        Owner owner;
        UUID generation;
        bool operator==(const Lease&) const = default;
    };

    // Stores one image of a transcript being read; the identifier, whether or
    // not the image was kept.
    using Writer = std::function<std::string(std::vector<std::uint8_t> bytes, FileSniffer::Result type)>;

    // The identifier of an image block's source object ({"type": "base64",
    // "data": ...}) handed to `writer`; none for anything that is not a
    // decodable image of at most 1 MiB, or without a writer. The block's own
    // media type is not trusted: the bytes are sniffed.
    static std::optional<std::string> capture(const Json& source, const Writer& writer);

    // The writer a transcript read of this session binds. It holds the store
    // weakly: once the store is gone it stores nothing. Make the store with
    // std::make_shared.
    Writer writer(std::string sessionID, std::optional<Lease> lease);
    // What a transcript parser calls on each image block while reading this
    // session: capture() with writer(sessionID, lease).
    std::function<std::optional<std::string>(const Json&)> capturing(std::string sessionID, std::optional<Lease> lease);

    std::optional<Lease> lease(const std::string& sessionID) const;
    // A slice of the image, or a JPEG thumbnail of it, as a file read answers.
    std::expected<FilePreviewReader::Chunk, WireError> read(const FileReadRequest& request,
                                                            const std::string& sessionID,
                                                            const std::optional<Lease>& lease) const;
    // Gives every session in `owners` a lease for its owner; ends every lease
    // of a session that is no longer there or has another owner, with its
    // images.
    void sync(const std::map<std::string, Owner>& owners);
    void revoke(const Lease& lease, const std::string& sessionID);
    std::optional<std::int64_t> imageSize(const std::string& sessionID, const std::string& id) const;

    // The identifier of these bytes under this lease.
    static std::string identifier(const std::vector<std::uint8_t>& bytes, const std::optional<Lease>& lease);

private:
    struct Blob {
        std::string sessionID;
        std::string id;
        std::vector<std::uint8_t> data;
        FileSniffer::Result type;
    };

    std::string store(const std::string& sessionID, const std::optional<Lease>& lease, std::vector<std::uint8_t> bytes,
                      FileSniffer::Result type);
    bool leaseAgrees(const std::string& sessionID, const std::optional<Lease>& lease) const;
    void removeSessionLocked(const std::string& sessionID);

    mutable std::mutex mutex_;
    std::vector<Blob> blobs_;  // oldest first
    std::size_t totalBytes_ = 0;
    std::map<std::string, Lease> leases_;
};

}  // namespace nuvik::host
