#include "nuvik/handoff/SessionHandoff.hpp"

#include <limits>

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(HandoffUntrackedFile)
NUVIK_WIRE_RECORD(HandoffExportRequest)
NUVIK_WIRE_RECORD(HandoffSummary)
NUVIK_WIRE_RECORD(HandoffExportResponse)
NUVIK_WIRE_RECORD(HandoffImportRequest)
NUVIK_WIRE_RECORD(HandoffImportResponse)

namespace {
std::int64_t saturatingSum(std::initializer_list<std::int64_t> values) {
    std::int64_t total = 0;
    for (std::int64_t v : values) {
        if (__builtin_add_overflow(total, v, &total))
            return v > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return total;
}
}  // namespace

std::int64_t HandoffSummary::totalUncommittedFiles() const {
    return saturatingSum({uncommittedFileCount, untrackedFileCount});
}

std::int64_t HandoffSummary::totalTransferBytes() const { return saturatingSum({bundleBytes, patchBytes, untrackedBytes}); }

}  // namespace nuvik
