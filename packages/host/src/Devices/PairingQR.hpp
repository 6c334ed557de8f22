#pragma once
// The pairing link as a QR code drawn with half-block characters, two rows
// of modules per line, for `nuvik-host pair` in a terminal.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik::host::PairingQR {

// Rows of modules, true for dark; square.
using Matrix = std::vector<std::vector<bool>>;

inline constexpr int maxSide = 256;
inline constexpr int quietZone = 2;

// The QR code of the text's UTF-8 bytes at error correction level M; none
// when the text does not fit.
std::optional<Matrix> matrix(std::string_view text);

// The lines drawing the matrix inside a light margin of `quietZone` modules.
std::vector<std::string> render(const Matrix& matrix, int quietZone);

// The drawing of the pairing link for this host URL and code.
std::optional<std::vector<std::string>> lines(std::string_view host, std::string_view code);

// Writes the heading and the drawing, only when standard output is a
// terminal and a code can be made; nothing otherwise.
void print(std::string_view host, std::string_view code, bool outputIsTerminal,
           const std::function<void(std::string_view text)>& write);

}  // namespace nuvik::host::PairingQR
