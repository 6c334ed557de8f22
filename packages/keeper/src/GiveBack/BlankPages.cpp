#include "GiveBack/BlankPages.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace nuvik::keeper {
namespace {

bool allZero(std::uintptr_t address, std::size_t length) {
    const auto* words = reinterpret_cast<const std::uint64_t*>(address);
    const std::size_t count = length / sizeof(std::uint64_t);
    for (std::size_t i = 0; i < count; i += 8) {
        std::uint64_t any = 0;
        for (std::size_t j = i; j < i + 8 && j < count; ++j) any |= words[j];
        if (any != 0) return false;
    }
    return true;
}

}  // namespace

bool BlankPages::blankPagesStep(bool restart, Statistics* statistics) {
    if (restart) {
        visit_ = 0;
        passRegions_ = 0;
        passPages_ = 0;
    }
    Statistics step;
    const std::size_t page = PageArena::pageSize();
    bool unfinished = true;
    for (;;) {
        if (passRegions_ >= kPassRegions || passPages_ >= kPassPages) {
            unfinished = false;
            break;
        }
        if (step.regions >= kStepRegions || step.pages >= kStepPages) break;
        auto region = arena_.regionFrom(visit_);
        if (!region) {
            unfinished = false;
            break;
        }
        // Every arena region is private, read-write, anonymous memory of the
        // emulator: all of them qualify.
        const std::uintptr_t from = std::max(visit_, region->start);
        const std::size_t left = (region->end() - from) / page;
        const std::size_t passLeft = kPassPages - passPages_;
        const std::size_t budget = std::min(passLeft, kStepPages - step.pages);
        // Too little room left for a run worth giving back: the next step
        // starts here with a full budget.
        if (step.pages > 0 && budget < swapPages_ && passLeft >= swapPages_) break;
        ++step.regions;
        ++passRegions_;
        const std::size_t window = std::min(left, budget);
        const Window scanned = scanWindow(from, window, window < left, step);
        visit_ = from + scanned.examined * page;
        passPages_ += scanned.examined;
        step.pages += scanned.examined;
        if (scanned.stepEnds) break;
    }
    if (statistics) *statistics = step;
    return unfinished;
}

BlankPages::Window BlankPages::scanWindow(std::uintptr_t from, std::size_t pages, bool cut, Statistics& statistics) {
    const std::size_t page = PageArena::pageSize();
    unsigned char resident[kStepPages];
    if (pages == 0 || pages > kStepPages || ::mincore(reinterpret_cast<void*>(from), pages * page, resident) != 0)
        return {pages, false};

    auto giveBackRun = [&](std::size_t first, std::size_t count) {
        statistics.bytesGivenBack += giveBack(from + first * page, count, page) * page;
    };
    std::size_t runStart = 0;
    bool inRun = false;
    for (std::size_t i = 0; i < pages; ++i) {
        // Only resident pages are read, so the scan never pages memory back in.
        const bool blank = (resident[i] & 1) && allZero(from + i * page, page);
        if (blank) {
            if (!inRun) runStart = i;
            inRun = true;
            continue;
        }
        if (inRun && i - runStart >= swapPages_) giveBackRun(runStart, i - runStart);
        inRun = false;
    }
    if (!inRun) return {pages, false};

    const std::size_t run = pages - runStart;
    if (cut) {
        // The run may go on beyond the window.
        if (run < pages) return {runStart, true};
        if (run >= 2 * swapPages_ - 1) {
            // Keep enough of its end to start a run worth giving back with
            // whatever follows.
            const std::size_t given = run - (swapPages_ - 1);
            giveBackRun(0, given);
            return {given, true};
        }
    }
    if (run >= swapPages_) giveBackRun(runStart, run);
    return {pages, false};
}

std::size_t BlankPages::giveBack(std::uintptr_t firstPage, std::size_t count, std::size_t pageSize) {
    if (count == 0) return 0;
    void* address = reinterpret_cast<void*>(firstPage);
    const std::size_t length = count * pageSize;
    // Private anonymous pages read as fresh zero-fill after this.
    if (::madvise(address, length, MADV_DONTNEED) != 0) return 0;
    std::vector<unsigned char> resident(count);
    if (::mincore(address, length, resident.data()) != 0) return 0;
    const auto gone = static_cast<std::size_t>(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) == 0; }));
    if (gone == 0) swapPages_ = std::max(swapPages_, count + 1);
    return gone;
}

}  // namespace nuvik::keeper
