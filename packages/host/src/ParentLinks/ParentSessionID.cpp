#include "ParentLinks/ParentSessionID.hpp"

#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::ParentSessionID {

bool isValid(std::string_view id) {
    if (id.empty() || id.size() > maxBytes || !nuvik::text::isValidUTF8(id)) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const auto byte = static_cast<unsigned char>(id[i]);
        if (byte < 33 || byte == 127) return false;
        // U+0080 to U+009F are the only scalars of 128...159; in valid UTF-8
        // they are C2 80 to C2 9F.
        if (byte == 0xC2 && i + 1 < id.size() && static_cast<unsigned char>(id[i + 1]) <= 0x9F) return false;
    }
    return true;
}

std::optional<std::string> validate(std::string_view id) {
    if (!isValid(id)) return std::nullopt;
    return std::string(id);
}

}  // namespace nuvik::host::ParentSessionID
