#pragma once
// Idle give-back: finds runs of resident, all-zero pages in the terminal
// arena and hands them back to the system, a few pages per step so the
// keeper's loop can poll between steps. Runs on the emulator's thread:
// a page written while it is being examined could otherwise lose the write.

#include <cstddef>
#include <cstdint>

#include "GiveBack/PageArena.hpp"

namespace nuvik::keeper {

class BlankPages {
public:
    static constexpr std::size_t kPassRegions = 1024;
    static constexpr std::size_t kPassPages = 1024;
    static constexpr std::size_t kStepRegions = 7;
    static constexpr std::size_t kStepPages = 16;
    static constexpr std::size_t kInitialSwapPages = 3;

    struct Statistics {
        std::size_t bytesGivenBack = 0;
        std::size_t regions = 0;  // examined in this step
        std::size_t pages = 0;    // examined in this step
    };

    explicit BlankPages(PageArena& arena) : arena_(arena) {}

    // One step of a pass; `restart` begins a new pass at address 0. True
    // while the pass is unfinished.
    bool blankPagesStep(bool restart, Statistics* statistics = nullptr);

    // Replaces `count` pages from `firstPage` by fresh zero-fill memory and
    // returns how many of them are no longer resident. When none is, runs of
    // that length are not worth trying again: the minimum run grows past it.
    std::size_t giveBack(std::uintptr_t firstPage, std::size_t count, std::size_t pageSize);

    // The least number of consecutive blank pages worth giving back.
    std::size_t swapPages() const { return swapPages_; }

private:
    struct Window {
        std::size_t examined;
        bool stepEnds;
    };
    Window scanWindow(std::uintptr_t from, std::size_t pages, bool cut, Statistics& statistics);

    PageArena& arena_;
    std::uintptr_t visit_ = 0;
    std::size_t passRegions_ = 0;
    std::size_t passPages_ = 0;
    std::size_t swapPages_ = kInitialSwapPages;
};

}  // namespace nuvik::keeper
