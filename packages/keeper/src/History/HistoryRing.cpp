#include "History/HistoryRing.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace nuvik::keeper::history_ring {
namespace {

std::size_t systemPage() {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

bool isContinuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Whole system pages inside [address, address + length).
bool innerPages(void* address, std::size_t length, std::uintptr_t& first, std::uintptr_t& last) {
    const std::uintptr_t page = systemPage();
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    first = (begin + page - 1) / page * page;
    last = (begin + length) / page * page;
    return last > first;
}

}  // namespace

std::unique_ptr<Ring> Ring::reserve(std::size_t size) {
    if (size == 0) return nullptr;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    return std::unique_ptr<Ring>(new Ring(static_cast<std::uint8_t*>(memory), size));
}

Ring::~Ring() {
    if (memory_) munmap(memory_, size_);
    if (packArea_) munmap(packArea_, 2 * pageSize + scratchSize);
}

void Ring::release(void* address, std::size_t length) {
    std::uintptr_t first = 0, last = 0;
    if (innerPages(address, length, first, last)) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void Ring::reuse(void* address, std::size_t length) {
    std::uintptr_t first = 0, last = 0;
    if (innerPages(address, length, first, last)) madvise(reinterpret_cast<void*>(first), last - first, MADV_WILLNEED);
}

std::size_t Ring::pageLength(std::size_t page) const { return std::min(pageSize, size_ - page * pageSize); }

void Ring::loadCache(std::size_t page) {
    if (cacheValid_ && cachePage_ == page) return;
    buffersInUse_ = true;
    const std::size_t length = pageLength(page);
    const std::size_t chunks = chunkCount(length);
    const std::uint8_t* packed = pageMemory(page);
    const std::uint32_t total = table_[page];
    bool intact = total >= 2 * chunks;
    std::size_t offset = 2 * chunks;
    for (std::size_t chunk = 0; intact && chunk < chunks; ++chunk) {
        std::uint16_t chunkBytes = 0;
        std::memcpy(&chunkBytes, packed + 2 * chunk, 2);
        const std::size_t plainBytes = std::min(chunkSize, length - chunk * chunkSize);
        if (chunkBytes == 0 || offset + chunkBytes > total ||
            !codec_->decompress({packed + offset, chunkBytes}, {cache_ + chunk * chunkSize, plainBytes},
                                {scratch_, scratchSize})) {
            intact = false;
        }
        offset += chunkBytes;
    }
    release(scratch_, scratchSize);
    // A damaged page reads as empty rows rather than failing the read.
    if (!intact || offset != total) std::memset(cache_, '\n', length);
    cachePage_ = page;
    cacheValid_ = true;
}

const std::uint8_t* Ring::pageView(std::size_t page) {
    if (!packing_ || table_[page] == 0) return pageMemory(page);
    loadCache(page);
    return cache_;
}

void Ring::abandonPack() {
    packInProgress_ = false;
    release(output_, pageSize);
}

void Ring::unpackInPlace(std::size_t page) {
    loadCache(page);
    reuse(pageMemory(page), pageLength(page));
    std::memcpy(pageMemory(page), cache_, pageLength(page));
    table_[page] = 0;
    cacheValid_ = false;
}

std::uint8_t Ring::byteAt(std::uint64_t position) {
    const std::size_t offset = static_cast<std::size_t>(position % size_);
    const std::size_t page = offset / pageSize;
    return pageView(page)[offset - page * pageSize];
}

void Ring::writeAt(std::uint64_t position, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const std::size_t offset = static_cast<std::size_t>(position % size_);
        const std::size_t page = offset / pageSize;
        const std::size_t within = offset - page * pageSize;
        const std::size_t piece = std::min(bytes.size(), pageLength(page) - within);
        if (packing_) {
            if (packInProgress_ && packPage_ == page) abandonPack();
            if (table_[page] != 0) unpackInPlace(page);
        }
        std::memcpy(pageMemory(page) + within, bytes.data(), piece);
        bytes = bytes.subspan(piece);
        position += piece;
    }
}

void Ring::append(std::string_view bytes) {
    writeAt(end_, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    end_ += bytes.size();
}

void Ring::load(std::uint64_t position, std::span<std::uint8_t> out) {
    while (!out.empty()) {
        const std::size_t offset = static_cast<std::size_t>(position % size_);
        const std::size_t page = offset / pageSize;
        const std::size_t within = offset - page * pageSize;
        const std::size_t piece = std::min(out.size(), pageLength(page) - within);
        std::memcpy(out.data(), pageView(page) + within, piece);
        out = out.subspan(piece);
        position += piece;
    }
}

void Ring::makeRoom(std::size_t n) {
    if (kept() + n <= size_) return;
    // Rows are dropped whole: the first LF at or after the last byte that
    // must go ends the drop.
    const std::uint64_t mustGo = kept() + n - size_;
    if (mustGo > kept()) {
        start_ = end_;
        return;
    }
    std::uint64_t position = start_ + mustGo - 1;
    while (position < end_) {
        const std::size_t offset = static_cast<std::size_t>(position % size_);
        const std::size_t page = offset / pageSize;
        const std::size_t within = offset - page * pageSize;
        const std::size_t span =
            static_cast<std::size_t>(std::min<std::uint64_t>(pageLength(page) - within, end_ - position));
        const auto* view = pageView(page) + within;
        if (const void* lf = std::memchr(view, '\n', span)) {
            start_ = position + static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - view) + 1;
            return;
        }
        position += span;
    }
    start_ = end_;
}

Ring::Page Ring::page(std::uint64_t cursor, std::size_t room, std::size_t maximumRows) {
    Page result;
    if (!(start_ < cursor && cursor <= end_)) return result;
    if (cursor != end_ && isContinuation(byteAt(cursor))) return result;

    std::uint64_t begin = cursor;
    std::size_t rows = 0;
    for (std::uint64_t p = cursor - 1; rows < maximumRows; --p) {
        if (cursor - p > room) break;
        if (p == start_ || byteAt(p - 1) == '\n') {
            begin = p;
            ++rows;
        }
        if (p == start_) break;
    }
    if (rows == 0) {
        begin = cursor - std::min<std::uint64_t>(room, cursor - start_);
        while (begin < cursor && isContinuation(byteAt(begin))) ++begin;
    }
    result.bytes.resize(static_cast<std::size_t>(cursor - begin));
    load(begin, {reinterpret_cast<std::uint8_t*>(result.bytes.data()), result.bytes.size()});
    result.next = begin == start_ ? 0 : begin;
    result.valid = true;
    return result;
}

void Ring::replaceTail(std::size_t rows) {
    for (std::size_t row = 0; row < rows && end_ > start_; ++row) {
        std::uint64_t p = end_ - 1;  // the LF ending the newest row
        while (p > start_ && byteAt(p - 1) != '\n') --p;
        end_ = p;
    }
    const std::uint64_t jump = 2 * static_cast<std::uint64_t>(size_);
    start_ += jump;
    end_ += jump;
    packCursor_ += jump;
}

bool Ring::packingQualifies() const {
    return !packTried_ && size_ >= minimumPackedRing && size_ <= maximumPackedRing && kept() >= packThreshold;
}

bool Ring::enablePacking(std::unique_ptr<HistoryCodec> codec) {
    if (!packingQualifies()) return false;
    packTried_ = true;
    if (!codec || codec->scratchBytes() > scratchSize) return false;
    void* area = mmap(nullptr, 2 * pageSize + scratchSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED) return false;
    packArea_ = static_cast<std::uint8_t*>(area);
    cache_ = packArea_;
    output_ = packArea_ + pageSize;
    scratch_ = packArea_ + 2 * pageSize;
    codec_ = std::move(codec);
    table_.assign(pageCount(), 0);
    const std::size_t offset = static_cast<std::size_t>(start_ % size_);
    packCursor_ = start_ - (offset % pageSize);
    packing_ = true;
    return true;
}

std::uint64_t Ring::nextBoundary(std::uint64_t position) const {
    const std::size_t offset = static_cast<std::size_t>(position % size_);
    const std::size_t page = offset / pageSize;
    const std::size_t within = offset - page * pageSize;
    return within == 0 ? position : position + (pageLength(page) - within);
}

bool Ring::hasPackWork() const {
    if (!packing_) return false;
    if (packInProgress_) return true;
    std::uint64_t cursor = packCursor_;
    if (end_ > size_ && cursor < end_ - size_) cursor = nextBoundary(end_ - size_);
    const std::size_t page = static_cast<std::size_t>(cursor % size_) / pageSize;
    return cursor + pageLength(page) + tailGuard <= end_;
}

Ring::PackStep Ring::packStep() {
    if (!packing_) return PackStep::none;
    if (!packInProgress_) {
        if (end_ > size_ && packCursor_ < end_ - size_) packCursor_ = nextBoundary(end_ - size_);
        while (true) {
            const std::size_t page = static_cast<std::size_t>(packCursor_ % size_) / pageSize;
            const std::size_t length = pageLength(page);
            if (packCursor_ + length + tailGuard > end_) return PackStep::none;
            packCursor_ += length;
            if (table_[page] != 0) continue;
            packInProgress_ = true;
            buffersInUse_ = true;
            packPage_ = page;
            packInput_ = 0;
            packOutput_ = 2 * chunkCount(length);
            break;
        }
    }

    const std::size_t length = pageLength(packPage_);
    const std::size_t limit = length / 8 * 7;
    const std::size_t input = std::min(chunkSize, length - packInput_);
    if (packOutput_ >= limit) {
        abandonPack();
        return PackStep::finished;
    }
    const std::size_t room = std::min<std::size_t>(65535, limit - packOutput_);
    const std::size_t written = codec_->compress({pageMemory(packPage_) + packInput_, input},
                                                 {output_ + packOutput_, room}, {scratch_, scratchSize});
    release(scratch_, scratchSize);
    if (written == 0) {
        abandonPack();
        return PackStep::finished;
    }
    const auto chunkBytes = static_cast<std::uint16_t>(written);
    std::memcpy(output_ + 2 * (packInput_ / chunkSize), &chunkBytes, 2);
    packOutput_ += written;
    packInput_ += input;
    if (packInput_ < length) return PackStep::unfinished;

    std::memcpy(pageMemory(packPage_), output_, packOutput_);
    table_[packPage_] = static_cast<std::uint32_t>(packOutput_);
    release(pageMemory(packPage_) + packOutput_, length - packOutput_);
    if (cacheValid_ && cachePage_ == packPage_) cacheValid_ = false;
    abandonPack();
    return PackStep::finished;
}

std::size_t Ring::packedPages() const {
    if (!packing_) return 0;
    return static_cast<std::size_t>(std::count_if(table_.begin(), table_.end(), [](std::uint32_t t) { return t != 0; }));
}

void Ring::releaseBuffers() {
    if (!packing_ || !buffersInUse_ || packInProgress_) return;
    release(cache_, pageSize);
    release(output_, pageSize);
    cacheValid_ = false;
    buffersInUse_ = false;
}

std::size_t Ring::residentBytes() const {
    const std::size_t page = systemPage();
    std::vector<unsigned char> map((size_ + page - 1) / page);
    if (mincore(memory_, size_, map.data()) != 0) return 0;
    return static_cast<std::size_t>(std::count_if(map.begin(), map.end(), [](unsigned char v) { return v & 1; })) * page;
}

}  // namespace nuvik::keeper::history_ring
