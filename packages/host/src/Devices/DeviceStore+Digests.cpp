#include "Devices/DeviceStore.hpp"
#include "Text/TextChecks.hpp"

namespace nuvik::host {

std::string DeviceStore::sha256(std::string_view text) { return TextChecks::sha256Hex(text); }

bool DeviceStore::constantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // volatile keeps the compiler from stopping at the first difference.
    volatile std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference = difference | static_cast<std::uint8_t>(static_cast<std::uint8_t>(a[i]) ^ static_cast<std::uint8_t>(b[i]));
    return difference == 0;
}

}  // namespace nuvik::host
