#include "History/History.hpp"

#include "History/HistoryStore.hpp"

#include <algorithm>

namespace nuvik::keeper {

std::optional<std::size_t> History::ringSizeFrom(const char* value) {
    if (!value) return defaultRingSize;
    const std::string_view text(value);
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::size_t size = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        size = size * 10 + static_cast<std::size_t>(c - '0');
    }
    if (size < minimumRingSize || size > maximumRingSize) return std::nullopt;
    return size;
}

std::unique_ptr<History> History::reserve(std::size_t ringSize) {
    auto ring = history_ring::Ring::reserve(ringSize);
    if (!ring) return nullptr;
    return std::unique_ptr<History>(new History(std::move(ring)));
}

History::History(std::unique_ptr<history_ring::Ring> ring) : ring_(std::move(ring)) {}

History::~History() = default;

bool History::compressionAllowed() const {
    return ring_->size() >= history_ring::Ring::minimumPackedRing && ring_->size() <= history_ring::Ring::maximumPackedRing;
}

void History::afterAppend() {
    if (ring_->packingQualifies()) ring_->enablePacking(makeZstdHistoryCodec());
}

void History::captureRow(std::string_view plainText, bool replaced) {
    if (plainText.size() > renderLimit) {
        acceptLongRow(plainText, replaced);
        return;
    }
    if (containsControl(plainText)) {
        acceptRow(limitsMarker, replaced);
        return;
    }
    std::string row;
    row.reserve(plainText.size() + 1);
    row.append(plainText);
    row.push_back('\n');
    acceptRow(row, replaced);
}

void History::acceptRow(std::string_view row, bool replaced) {
    ring_->makeRoom(row.size());
    ring_->append(row);
    afterAppend();
    if (spilling_ && !replaced) spillRow(row);
}

void History::spillRow(std::string_view row) {
    if (spillFailed_ || row.size() > spillRowLimit || !row.ends_with('\n')) {
        spilling_ = false;
        return;
    }
    if (pending_.size() + row.size() > spillBufferSize) flushSpill();
    if (!spilling_ || pending_.size() + row.size() > spillBufferSize) {
        spilling_ = false;
        return;
    }
    pending_.append(row);
}

void History::acceptLongRow(std::string_view text, bool replaced) {
    if (!replaced) spilling_ = false;
    if (text.size() >= ring_->size()) {
        ring_->dropAll();
        ring_->append(budgetMarker);
        return;
    }
    ring_->makeRoom(text.size() + 1);
    const std::uint64_t rowStart = ring_->end();
    // Copied in pieces as a formatter streams it, each checked on the way; a
    // bad piece turns the whole row into a marker.
    constexpr std::size_t piece = 4096;
    auto bytes = [](std::string_view s) { return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
    for (std::size_t offset = 0; offset < text.size(); offset += piece) {
        // A C1 control may straddle two pieces: look one byte back.
        const std::size_t from = offset == 0 ? 0 : offset - 1;
        const std::size_t to = std::min(text.size(), offset + piece);
        if (containsControl(text.substr(from, to - from))) {
            ring_->writeAt(rowStart, bytes(invalidMarker));
            ring_->extend(invalidMarker.size());
            afterAppend();
            return;
        }
        ring_->writeAt(rowStart + offset, bytes(text.substr(offset, to - offset)));
    }
    ring_->writeAt(rowStart + text.size(), bytes("\n"));
    ring_->extend(text.size() + 1);
    afterAppend();
}

void History::reflow(std::size_t previousRows, std::span<const std::string> currentRows) {
    ring_->replaceTail(previousRows);
    for (const std::string& row : currentRows) captureRow(row, true);
}

void History::attachStore(std::unique_ptr<HistoryStore> store) {
    store_ = std::move(store);
    spilling_ = store_ != nullptr;
    spillFailed_ = false;
}

std::optional<int> History::flushSpill() {
    if (pending_.empty() || !store_) return std::nullopt;
    switch (store_->spill(pending_)) {
        case HistoryStore::SpillResult::busy:
            return spillRetryMs;
        case HistoryStore::SpillResult::failed:
            spillFailed_ = true;
            spilling_ = false;
            break;
        case HistoryStore::SpillResult::written:
            break;
    }
    pending_.clear();
    return std::nullopt;
}

void History::closeStore() {
    if (store_) store_->close();
    store_.reset();
    spilling_ = false;
    pending_.clear();
}

}  // namespace nuvik::keeper
