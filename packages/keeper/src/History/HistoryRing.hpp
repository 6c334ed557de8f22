#pragma once

#include "History/HistoryCodec.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace nuvik::keeper::history_ring {

// The keeper's long output history: whole rows of text, each ending in LF,
// in one lazily committed mapping addressed by absolute positions (bytes ever
// written, plus the jumps of tail replacement). Old pages are compressed in
// place while the keeper is idle.
class Ring {
public:
    static constexpr std::size_t pageSize = 262144;
    static constexpr std::size_t chunkSize = 65536;
    static constexpr std::size_t tailGuard = 65536;
    static constexpr std::size_t packThreshold = 327680;
    static constexpr std::size_t scratchSize = 1 << 20;
    static constexpr std::size_t minimumPackedRing = 1 << 20;
    static constexpr std::size_t maximumPackedRing = 64 << 20;

    // Maps `size` bytes; null when the mapping fails.
    static std::unique_ptr<Ring> reserve(std::size_t size);
    ~Ring();
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    std::size_t size() const { return size_; }
    std::uint64_t start() const { return start_; }
    std::uint64_t end() const { return end_; }
    std::uint64_t kept() const { return end_ - start_; }

    // Drops whole rows from the old end until `n` more bytes fit.
    void makeRoom(std::size_t n);
    // Copies bytes to `position` modulo the size, unpacking touched pages.
    void writeAt(std::uint64_t position, std::span<const std::uint8_t> bytes);
    // Appends at the end (room must have been made).
    void append(std::string_view bytes);
    // Takes in `n` bytes already written at the end with `writeAt`.
    void extend(std::size_t n) { end_ += n; }
    // Copies bytes out, reading packed pages through the cache.
    void load(std::uint64_t position, std::span<std::uint8_t> out);
    // Forgets everything kept.
    void dropAll() { start_ = end_; }

    struct Page {
        std::string bytes;
        std::uint64_t next = 0;  // where the page begins; 0 when it reaches the oldest byte
        bool valid = false;
    };
    // The rows ending at `cursor` (start < cursor <= end, on a character
    // boundary): as many whole rows as fit in `room` bytes, at most `maximumRows`.
    Page page(std::uint64_t cursor, std::size_t room, std::size_t maximumRows);

    // Removes the newest `rows` rows, then moves every position by twice the
    // size so that cursors handed out before are refused.
    void replaceTail(std::size_t rows);

    // Page packing. `enablePacking` succeeds once the ring qualifies (1 to 64
    // MiB, 320 KiB kept); it is tried at most once.
    bool packingEnabled() const { return packing_; }
    bool packingQualifies() const;
    bool enablePacking(std::unique_ptr<HistoryCodec> codec);
    enum class PackStep { none, unfinished, finished };
    // Compresses one chunk of the next old page.
    PackStep packStep();
    bool hasPackWork() const;
    bool packInProgress() const { return packInProgress_; }
    bool pagePacked(std::size_t page) const { return packing_ && table_[page] != 0; }
    std::size_t packedPages() const;
    // Gives the cache and output buffers back while nothing uses them.
    void releaseBuffers();

    // Bytes of ring memory currently resident (for give-back accounting and tests).
    std::size_t residentBytes() const;
    // Raw ring memory, for tests that damage packed pages.
    std::uint8_t* memoryForTesting() { return memory_; }

private:
    Ring(std::uint8_t* memory, std::size_t size) : memory_(memory), size_(size) {}

    std::size_t pageCount() const { return (size_ + pageSize - 1) / pageSize; }
    std::size_t pageLength(std::size_t page) const;
    static std::size_t chunkCount(std::size_t length) { return (length + chunkSize - 1) / chunkSize; }
    std::uint8_t* pageMemory(std::size_t page) const { return memory_ + page * pageSize; }
    const std::uint8_t* pageView(std::size_t page);
    void loadCache(std::size_t page);
    void unpackInPlace(std::size_t page);
    void abandonPack();
    std::uint8_t byteAt(std::uint64_t position);
    std::uint64_t nextBoundary(std::uint64_t position) const;
    static void release(void* address, std::size_t length);
    static void reuse(void* address, std::size_t length);

    std::uint8_t* memory_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t start_ = 0;
    std::uint64_t end_ = 0;

    bool packing_ = false;
    bool packTried_ = false;
    std::unique_ptr<HistoryCodec> codec_;
    std::vector<std::uint32_t> table_;
    std::uint8_t* packArea_ = nullptr;  // cache, output buffer, codec scratch
    std::uint8_t* cache_ = nullptr;
    std::uint8_t* output_ = nullptr;
    std::uint8_t* scratch_ = nullptr;
    std::size_t cachePage_ = 0;
    bool cacheValid_ = false;
    bool buffersInUse_ = false;
    std::uint64_t packCursor_ = 0;
    std::size_t packPage_ = 0;
    std::size_t packInput_ = 0;
    std::size_t packOutput_ = 0;
    bool packInProgress_ = false;
};

}  // namespace nuvik::keeper::history_ring
