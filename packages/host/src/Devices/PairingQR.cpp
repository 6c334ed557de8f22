#include "Devices/PairingQR.hpp"

#include <memory>

#include <qrencode.h>

#include "nuvik/pairing/Pairing.hpp"

namespace nuvik::host::PairingQR {

std::optional<Matrix> matrix(std::string_view text) {
    // QRcode_encodeData takes bytes, so an embedded NUL cannot cut the text short.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0 || code->width > maxSide) return std::nullopt;
    const auto side = static_cast<std::size_t>(code->width);
    Matrix out(side, std::vector<bool>(side, false));
    for (std::size_t y = 0; y < side; ++y)
        for (std::size_t x = 0; x < side; ++x) out[y][x] = (code->data[y * side + x] & 0x01) != 0;
    return out;
}

std::vector<std::string> render(const Matrix& matrix, int quietZone) {
    const int d = static_cast<int>(matrix.size());
    const int q = quietZone < 0 ? 0 : quietZone;
    const int s = d + 2 * q;
    auto dark = [&](int row, int column) {
        const int r = row - q, c = column - q;
        if (r < 0 || c < 0 || r >= d || c >= d) return false;
        const auto& line = matrix[static_cast<std::size_t>(r)];
        return static_cast<std::size_t>(c) < line.size() && line[static_cast<std::size_t>(c)];
    };
    std::vector<std::string> lines;
    for (int k = 0; k < (s + 1) / 2; ++k) {
        std::string line;
        for (int c = 0; c < s; ++c) {
            const bool top = dark(2 * k, c);
            const bool bottom = 2 * k + 1 < s && dark(2 * k + 1, c);
            if (top && bottom) line += "\u2588";
            else if (top) line += "\u2580";
            else if (bottom) line += "\u2584";
            else line += ' ';
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::optional<std::vector<std::string>> lines(std::string_view host, std::string_view code) {
    const PairingLink link{std::string(host), std::string(code)};
    auto made = matrix(link.string());
    if (!made) return std::nullopt;
    return render(*made, quietZone);
}

void print(std::string_view host, std::string_view code, bool outputIsTerminal,
           const std::function<void(std::string_view text)>& write) {
    if (!outputIsTerminal) return;
    auto drawing = lines(host, code);
    if (!drawing) return;
    std::string text = "\nOr scan this with Nuvik on your iPhone:\n\n";
    for (const auto& line : *drawing) {
        text += line;
        text += '\n';
    }
    write(text);
}

}  // namespace nuvik::host::PairingQR
