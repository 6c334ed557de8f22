#include "Devices/DeviceCommands.hpp"

#include <fstream>
#include <iterator>

#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::DeviceCommands {
namespace listing {

// What the listing reads of each device; the store keeps more.
struct ListedDevice {
    std::string id;
    std::string name;
    Date pairedAt;
};
BOOST_DESCRIBE_STRUCT(ListedDevice, (), (id, name, pairedAt))
NUVIK_WIRE_CODABLE(ListedDevice);
NUVIK_WIRE_RECORD(ListedDevice)

struct ListedDevicesFile {
    std::vector<ListedDevice> devices;
};
BOOST_DESCRIBE_STRUCT(ListedDevicesFile, (), (devices))
NUVIK_WIRE_CODABLE(ListedDevicesFile);
NUVIK_WIRE_RECORD(ListedDevicesFile)

}  // namespace listing

std::string printable(std::string_view raw) {
    const std::string text = text::validUTF8(raw);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out += "\uFFFD";
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += "\uFFFD";  // a C1 control, U+0080...U+009F
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::expected<std::vector<std::string>, std::string> listLines(const std::filesystem::path& dataDirectory) {
    const auto path = dataDirectory / devicesFileName;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::vector<std::string>{"No paired devices."};
    std::ifstream in(path, std::ios::binary);
    if (!std::filesystem::is_regular_file(path, ec) || !in)
        return std::unexpected("cannot read " + path.string());
    std::string content((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) return std::unexpected("cannot read " + path.string());
    auto file = WireCoding::decoder().decode<listing::ListedDevicesFile>(content);
    if (!file) return std::unexpected(path.filename().string() + ": " + file.error().message());
    if (file->devices.empty()) return std::vector<std::string>{"No paired devices."};
    std::vector<std::string> lines;
    for (const auto& device : file->devices)
        lines.push_back(printable(device.id) + "  " + printable(device.name) + "  paired " +
                        DateCoding::format(device.pairedAt));
    return lines;
}

}  // namespace nuvik::host::DeviceCommands
