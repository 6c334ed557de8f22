#include "GiveBack/PageArena.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace nuvik::keeper {
namespace {

constexpr std::size_t kAlignment = 16;

std::size_t roundUp(std::size_t value, std::size_t to) { return (value + to - 1) / to * to; }

void* vtermMalloc(std::size_t size, void* arena) { return static_cast<PageArena*>(arena)->allocate(size); }
void vtermFree(void* block, void* arena) { static_cast<PageArena*>(arena)->release(block); }

}  // namespace

PageArena::~PageArena() {
    for (const auto& [start, chunk] : regions_) ::munmap(reinterpret_cast<void*>(start), chunk.length);
}

std::size_t PageArena::pageSize() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

PageArena& PageArena::terminal() {
    // Never destroyed: an emulator may outlive static destruction order.
    static PageArena* arena = new PageArena;
    return *arena;
}

VTermAllocatorFunctions* PageArena::vtermAllocator() {
    static VTermAllocatorFunctions functions = {&vtermMalloc, &vtermFree};
    return &functions;
}

void* PageArena::take(std::uintptr_t start, Chunk& chunk, std::size_t size) {
    for (auto it = chunk.free.begin(); it != chunk.free.end(); ++it) {
        if (it->second < size) continue;
        const std::size_t offset = it->first;
        const std::size_t rest = it->second - size;
        chunk.free.erase(it);
        if (rest > 0) chunk.free.emplace(offset + size, rest);
        const std::uintptr_t block = start + offset;
        blocks_.emplace(block, size);
        return reinterpret_cast<void*>(block);
    }
    return nullptr;
}

void* PageArena::allocate(std::size_t size) {
    size = roundUp(std::max<std::size_t>(size, 1), kAlignment);
    std::lock_guard lock(mutex_);
    for (auto& [start, chunk] : regions_) {
        if (void* block = take(start, chunk, size)) return block;
    }
    const std::size_t length = std::max(kRegionBytes, roundUp(size, pageSize()));
    void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    // Small pages, so that single blank pages can be given back.
    ::madvise(memory, length, MADV_NOHUGEPAGE);
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    Chunk& chunk = regions_[start];
    chunk.length = length;
    chunk.free.emplace(0, length);
    return take(start, chunk, size);
}

void PageArena::release(void* pointer) {
    if (!pointer) return;
    const auto block = reinterpret_cast<std::uintptr_t>(pointer);
    std::lock_guard lock(mutex_);
    auto found = blocks_.find(block);
    if (found == blocks_.end()) return;
    const std::size_t size = found->second;
    blocks_.erase(found);
    auto region = std::prev(regions_.upper_bound(block));
    Chunk& chunk = region->second;
    std::memset(pointer, 0, size);

    std::size_t offset = block - region->first;
    std::size_t length = size;
    auto next = chunk.free.lower_bound(offset);
    if (next != chunk.free.end() && next->first == offset + length) {
        length += next->second;
        next = chunk.free.erase(next);
    }
    if (next != chunk.free.begin()) {
        auto before = std::prev(next);
        if (before->first + before->second == offset) {
            offset = before->first;
            length += before->second;
            chunk.free.erase(before);
        }
    }
    chunk.free.emplace(offset, length);
}

std::optional<PageArena::Region> PageArena::regionFrom(std::uintptr_t address) const {
    std::lock_guard lock(mutex_);
    auto it = regions_.upper_bound(address);
    if (it != regions_.begin()) {
        auto before = std::prev(it);
        if (before->first + before->second.length > address) it = before;
    }
    if (it == regions_.end()) return std::nullopt;
    return Region{it->first, it->second.length};
}

std::size_t PageArena::regionCount() const {
    std::lock_guard lock(mutex_);
    return regions_.size();
}

}  // namespace nuvik::keeper
