#include "Changes/ChangesPath.hpp"

#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::ChangesPath {

bool isSafe(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    // Control characters are single bytes in UTF-8, so a byte test finds each scalar.
    for (const unsigned char byte : path)
        if (byte < 0x20 || byte == 0x7F) return false;
    if (text::graphemeCount(path) > maxCharacters) return false;
    std::size_t start = 0;
    while (true) {
        const auto end = path.find('/', start);
        const auto piece = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (piece.empty() || piece == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace nuvik::host::ChangesPath
