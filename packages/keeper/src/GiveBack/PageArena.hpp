#pragma once
// Memory for the terminal emulator, kept in page-aligned anonymous regions
// of our own so that idle blank pages can be found and given back (see
// BlankPages). Free space in the arena is always zero: fresh mappings are,
// released blocks are cleared, and given-back pages read as zero again.

#include <vterm.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace nuvik::keeper {

class PageArena {
public:
    struct Region {
        std::uintptr_t start = 0;
        std::size_t length = 0;
        std::uintptr_t end() const { return start + length; }
    };

    static constexpr std::size_t kRegionBytes = std::size_t{1} << 20;

    PageArena() = default;
    ~PageArena();
    PageArena(const PageArena&) = delete;
    PageArena& operator=(const PageArena&) = delete;

    // Zero-filled, 16-byte aligned; null when no memory can be mapped.
    void* allocate(std::size_t size);
    // Clears the block and returns it to the free space; null is ignored.
    void release(void* block);

    // The first region that ends above `address`.
    std::optional<Region> regionFrom(std::uintptr_t address) const;
    std::size_t regionCount() const;

    static std::size_t pageSize();

    // The arena every terminal emulator of the process allocates from.
    static PageArena& terminal();
    // Allocator functions for vterm_new_with_allocator; allocdata is the arena.
    static VTermAllocatorFunctions* vtermAllocator();

private:
    struct Chunk {
        std::size_t length = 0;
        std::map<std::size_t, std::size_t> free;  // offset -> length, coalesced
    };
    void* take(std::uintptr_t start, Chunk& chunk, std::size_t size);

    mutable std::mutex mutex_;
    std::map<std::uintptr_t, Chunk> regions_;                  // by start address
    std::unordered_map<std::uintptr_t, std::size_t> blocks_;  // live block -> its length
};

}  // namespace nuvik::keeper
