#include "nuvik/wire/WireLimits.hpp"

#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::WireLimits {

std::string truncate(std::string_view text, std::int64_t limit) {
    std::size_t bound = limit < 0 ? 0 : static_cast<std::size_t>(limit);
    // Counting stops being needed once the text is short enough in bytes.
    if (text.size() <= bound || text::graphemeCount(text) <= bound) return std::string(text);
    std::string cut = text::prefixGraphemes(text, bound == 0 ? 0 : bound - 1);
    cut += "\xE2\x80\xA6";
    return cut;
}

}  // namespace nuvik::WireLimits
