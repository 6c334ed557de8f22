#pragma once

#include "History/HistoryRing.hpp"
#include "History/HistoryRow.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nuvik::keeper {

class HistoryStore;

// The keeper's history: rows that scroll off the primary screen go into the
// ring, and (when the shared store is open) are spilled to it.
class History {
public:
    static constexpr std::size_t defaultRingSize = 64u << 20;
    static constexpr std::size_t minimumRingSize = 32768;
    static constexpr std::size_t maximumRingSize = 64u << 20;
    static constexpr std::size_t renderLimit = 32767;
    static constexpr std::size_t spillRowLimit = 32768;
    static constexpr std::size_t spillBufferSize = 32768;
    static constexpr std::string_view limitsMarker = "[row exceeds history limits]\n";
    static constexpr std::string_view invalidMarker = "[invalid rendered row]\n";
    static constexpr std::string_view budgetMarker = "[row exceeds history budget]\n";
    static constexpr int spillRetryMs = 50;

    // The ring size from NUVIK_REZOZE_HISTORY_BYTES (null: the default);
    // absent for an empty, signed, non-numeric or out-of-range value.
    static std::optional<std::size_t> ringSizeFrom(const char* value);

    // Maps the ring; null when the mapping fails.
    static std::unique_ptr<History> reserve(std::size_t ringSize);
    ~History();

    // One row that left the screen, as plain text without its LF.
    void captureRow(std::string_view plainText, bool replaced);
    void captureRow(std::span<const ScreenCell> cells, bool replaced) { captureRow(renderPlainRow(cells), replaced); }

    // A rendered row ending in LF.
    void acceptRow(std::string_view row, bool replaced);
    // A row longer than the render buffer, without its LF, checked as it is copied in.
    void acceptLongRow(std::string_view text, bool replaced);

    // Removes the newest rows; every cursor handed out before becomes invalid.
    void replaceTail(std::size_t rows) { ring_->replaceTail(rows); }
    // After a re-wrapping resize: the `previousRows` scrollback rows last
    // captured are replaced by the emulator's current scrollback rows.
    void reflow(std::size_t previousRows, std::span<const std::string> currentRows);

    history_ring::Ring& ring() { return *ring_; }

    // Idle compression: allowed for rings of 1 to 64 MiB.
    bool compressionAllowed() const;
    bool compressionHasWork() const { return ring_->hasPackWork(); }
    history_ring::Ring::PackStep compressStep() { return ring_->packStep(); }

    // Spilling to the shared store; a store that fails once stays off.
    void attachStore(std::unique_ptr<HistoryStore> store);
    bool spilling() const { return spilling_; }
    std::size_t pendingSpillBytes() const { return pending_.size(); }
    // Moves pending rows to the store: `spillRetryMs` when its lock was busy.
    std::optional<int> flushSpill();
    // Releases this keeper's slots (at exit).
    void closeStore();

private:
    explicit History(std::unique_ptr<history_ring::Ring> ring);
    void afterAppend();
    void spillRow(std::string_view row);

    std::unique_ptr<history_ring::Ring> ring_;
    std::unique_ptr<HistoryStore> store_;
    std::string pending_;
    bool spilling_ = false;
    bool spillFailed_ = false;
};

}  // namespace nuvik::keeper
