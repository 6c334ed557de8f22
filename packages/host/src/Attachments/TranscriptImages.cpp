#include "Attachments/TranscriptImages.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Attachments/ImageCodec.hpp"
#include "Text/TextChecks.hpp"

namespace nuvik::host {

namespace {

WireError notFound() { return WireError::preview(FilePreviewRefusal::notFound); }

}  // namespace

std::string TranscriptImages::identifier(const std::vector<std::uint8_t>& bytes, const std::optional<Lease>& lease) {
    std::string hashed;
    if (lease) hashed = lease->generation.uuidString();
    hashed.append(bytes.begin(), bytes.end());
    return "image:" + TextChecks::sha256Hex(hashed);
}

std::optional<std::string> TranscriptImages::capture(const Json& source, const Writer& writer) {
    if (!writer || !source.is_object()) return std::nullopt;
    const auto type = source.find("type");
    const auto data = source.find("data");
    if (type == source.end() || !type->is_string() || type->get_ref<const std::string&>() != "base64")
        return std::nullopt;
    if (data == source.end() || !data->is_string()) return std::nullopt;
    const auto& text = data->get_ref<const std::string&>();
    if (text.size() > maxBase64Characters) return std::nullopt;
    auto decoded = Base64::decode(text);
    if (!decoded || decoded->size() > maxImageBytes) return std::nullopt;
    auto sniffed = FileSniffer::sniff(decoded->bytes, "");
    if (sniffed.kind != FileKind::image) return std::nullopt;
    return writer(std::move(decoded->bytes), std::move(sniffed));
}

TranscriptImages::Writer TranscriptImages::writer(std::string sessionID, std::optional<Lease> lease) {
    return [self = weak_from_this(), sessionID = std::move(sessionID), lease = std::move(lease)](
               std::vector<std::uint8_t> bytes, FileSniffer::Result type) {
        if (const auto images = self.lock()) return images->store(sessionID, lease, std::move(bytes), std::move(type));
        return identifier(bytes, lease);
    };
}

std::function<std::optional<std::string>(const Json&)> TranscriptImages::capturing(std::string sessionID,
                                                                                   std::optional<Lease> lease) {
    return [write = writer(std::move(sessionID), std::move(lease))](const Json& source) {
        return capture(source, write);
    };
}

bool TranscriptImages::leaseAgrees(const std::string& sessionID, const std::optional<Lease>& lease) const {
    const auto current = leases_.find(sessionID);
    if (current == leases_.end()) return !lease.has_value();
    return lease && *lease == current->second;
}

std::string TranscriptImages::store(const std::string& sessionID, const std::optional<Lease>& lease,
                                    std::vector<std::uint8_t> bytes, FileSniffer::Result type) {
    std::string id = identifier(bytes, lease);
    std::lock_guard lock(mutex_);
    if (!leaseAgrees(sessionID, lease)) return id;
    std::erase_if(blobs_, [&](const Blob& blob) {
        if (blob.sessionID != sessionID || blob.id != id) return false;
        totalBytes_ -= blob.data.size();
        return true;
    });
    totalBytes_ += bytes.size();
    blobs_.push_back(Blob{sessionID, id, std::move(bytes), std::move(type)});
    std::size_t drop = 0;
    std::size_t remaining = totalBytes_;
    while (drop < blobs_.size() && (blobs_.size() - drop > maxImages || remaining > maxTotalBytes)) {
        remaining -= blobs_[drop].data.size();
        ++drop;
    }
    blobs_.erase(blobs_.begin(), blobs_.begin() + static_cast<std::ptrdiff_t>(drop));
    totalBytes_ = remaining;
    return id;
}

std::optional<TranscriptImages::Lease> TranscriptImages::lease(const std::string& sessionID) const {
    std::lock_guard lock(mutex_);
    const auto found = leases_.find(sessionID);
    if (found == leases_.end()) return std::nullopt;
    return found->second;
}

std::expected<FilePreviewReader::Chunk, WireError> TranscriptImages::read(const FileReadRequest& request,
                                                                         const std::string& sessionID,
                                                                         const std::optional<Lease>& lease) const {
    Blob blob;
    {
        std::lock_guard lock(mutex_);
        if (!leaseAgrees(sessionID, lease)) return std::unexpected(notFound());
        const auto found = std::find_if(blobs_.rbegin(), blobs_.rend(), [&](const Blob& b) {
            return b.sessionID == sessionID && b.id == request.path;
        });
        if (found == blobs_.rend()) return std::unexpected(notFound());
        blob = *found;
    }
    const std::string name = "Tool image." + blob.type.canonicalExtension.value_or("png");
    if (request.thumbnailPixels) {
        const int pixels = FilePreviewReader::clampedThumbnailPixels(*request.thumbnailPixels);
        const auto decoded = DecodedImage::decode(blob.data, pixels);
        auto jpeg = FilePreviewReader::thumbnail(decoded ? &*decoded : nullptr, pixels);
        if (!jpeg) return std::unexpected(jpeg.error());
        return FilePreviewReader::thumbnailChunk(name, std::move(*jpeg));
    }
    const auto total = static_cast<std::int64_t>(blob.data.size());
    if (request.offset < 0 || request.offset >= total)
        return std::unexpected(WireError(WireErrorCode::refused, "Invalid offset"));
    const auto end = std::min(total, request.offset + FilePreviewReader::sliceBytes);
    FilePreviewReader::Chunk chunk;
    chunk.name = name;
    chunk.kind = FileKind::image;
    chunk.contentType = blob.type.contentType;
    chunk.totalBytes = total;
    chunk.offset = request.offset;
    chunk.data = Data(std::vector<std::uint8_t>(blob.data.begin() + request.offset, blob.data.begin() + end));
    chunk.isLast = end == total;
    return chunk;
}

void TranscriptImages::removeSessionLocked(const std::string& sessionID) {
    leases_.erase(sessionID);
    std::erase_if(blobs_, [&](const Blob& blob) {
        if (blob.sessionID != sessionID) return false;
        totalBytes_ -= blob.data.size();
        return true;
    });
}

void TranscriptImages::sync(const std::map<std::string, Owner>& owners) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ended;
    for (const auto& [sessionID, lease] : leases_) {
        const auto owner = owners.find(sessionID);
        if (owner == owners.end() || !(owner->second == lease.owner)) ended.push_back(sessionID);
    }
    for (const auto& sessionID : ended) removeSessionLocked(sessionID);
    for (const auto& [sessionID, owner] : owners)
        if (!leases_.contains(sessionID)) leases_.emplace(sessionID, Lease{owner, UUID::random()});
}

void TranscriptImages::revoke(const Lease& lease, const std::string& sessionID) {
    std::lock_guard lock(mutex_);
    const auto current = leases_.find(sessionID);
    if (current != leases_.end() && current->second == lease) removeSessionLocked(sessionID);
}

std::optional<std::int64_t> TranscriptImages::imageSize(const std::string& sessionID, const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(blobs_.rbegin(), blobs_.rend(),
                                    [&](const Blob& b) { return b.sessionID == sessionID && b.id == id; });
    if (found == blobs_.rend()) return std::nullopt;
    return static_cast<std::int64_t>(found->data.size());
}

}  // namespace nuvik::host
