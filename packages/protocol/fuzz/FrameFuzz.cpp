// Fuzz target for both frame decoders, in the libFuzzer calling convention.
// Property: decoding never crashes, and a decoded frame re-encodes to text
// that decodes to the same frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nuvik/frames/ClientFrame.hpp"
#include "nuvik/frames/ServerFrame.hpp"

namespace {

template <class Frame> void roundTrip(std::string_view text) {
    auto frame = nuvik::WireCoding::decoder().decode<Frame>(text);
    if (!frame) return;
    auto encoded = nuvik::WireCoding::wireEncoder().encode(*frame);
    if (!encoded) std::abort();  // decoded values are always finite and valid
    auto again = nuvik::WireCoding::decoder().decode<Frame>(*encoded);
    if (!again || !(*again == *frame)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    roundTrip<nuvik::ClientFrame>(text);
    roundTrip<nuvik::ServerFrame>(text);
    nuvik::ClientFrame::requestIdInUndecodable(text);
    return 0;
}
