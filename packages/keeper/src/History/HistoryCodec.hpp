#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace nuvik::keeper {

// Compresses history chunks. Works only in the scratch memory it is given, so
// the ring can hand that memory back to the system between calls.
class HistoryCodec {
public:
    virtual ~HistoryCodec() = default;

    // Scratch bytes one call needs at most.
    virtual std::size_t scratchBytes() const = 0;

    // The compressed size, or 0 when the input does not fit in `output`.
    virtual std::size_t compress(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                                 std::span<std::uint8_t> scratch) = 0;

    // True only when `input` decompresses to exactly `output.size()` bytes.
    virtual bool decompress(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                            std::span<std::uint8_t> scratch) = 0;
};

std::unique_ptr<HistoryCodec> makeZstdHistoryCodec();

}  // namespace nuvik::keeper
