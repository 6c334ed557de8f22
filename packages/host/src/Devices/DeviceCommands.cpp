#include "Devices/DeviceCommands.hpp"

#include <algorithm>

#include "Devices/DeviceStore.hpp"
#include "nuvik/coding/WireValues.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::DeviceCommands {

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

std::expected<std::vector<std::string>, std::string> listLines(DeviceStore& store) {
    // Unlike the store's own listing, a bad file is reported, not shown as empty.
    auto file = store.read();
    if (!file) return std::unexpected(file.error().message);
    if (file->devices.empty()) return std::vector<std::string>{"No paired devices."};
    std::vector<std::string> lines;
    for (const auto& device : file->devices)
        lines.push_back(printable(device.id) + "  " + printable(device.name) + "  paired " +
                        DateCoding::format(device.pairedAt));
    return lines;
}

std::expected<int, std::string> revoke(DeviceStore& store, const std::string& id, const RelayWithdrawal& withdraw,
                                       const Output& output) {
    std::optional<PushRelayRegistration> registration;
    const auto devices = store.list();
    if (auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.id == id; });
        found != devices.end())
        registration = found->pushRelay;

    // The relay is asked only after the device is gone here, so a relay
    // failure never keeps a device paired.
    auto withdrawAtRelay = [&] {
        if (withdraw && withdraw(registration)) output.print("Deleted its push relay registration.");
    };
    auto revoked = store.revoke(id);
    if (!revoked) {
        if (!revoked.error().is(DeviceStoreError::previewKeyUnavailable)) return std::unexpected(revoked.error().message);
        withdrawAtRelay();
        output.printError("Device revoked. Retry after Keychain access is restored to finish deleting its preview key.");
        return 1;
    }
    if (!*revoked) {
        output.printError("No device " + printable(id) + ". See: nuvik-host devices list");
        return 1;
    }
    output.print("Revoked " + printable(id) + ". Its token stops working on the next connect.");
    withdrawAtRelay();
    return 0;
}

}  // namespace nuvik::host::DeviceCommands
