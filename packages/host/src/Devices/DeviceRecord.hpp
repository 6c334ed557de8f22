#pragma once
// One paired device as the devices file keeps it. Its bearer token is kept
// only as a SHA-256 digest; its preview key only by identifier once the key
// store holds it.
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "Devices/StoredActivityToken.hpp"
#include "nuvik/WireCoding.hpp"
#include "nuvik/push/PushEnvironment.hpp"
#include "nuvik/push/PushPreview.hpp"
#include "nuvik/push/PushRelay.hpp"

namespace nuvik::host {

struct DeviceRecord {
    std::string id;
    std::string name;
    std::string tokenSHA256;
    Date pairedAt{};
    std::optional<StoredActivityToken> activity;
    std::optional<std::string> pushToken;
    std::optional<PushEnvironment> pushEnvironment;
    std::optional<std::string> pushPreviewKeyId;
    std::optional<PushRelayRegistration> pushRelay;
    // Kept inside the record by earlier versions; moved to the key store when met.
    std::optional<PushPreviewKey> pushPreviewKey;

    bool operator==(const DeviceRecord&) const = default;
};
BOOST_DESCRIBE_STRUCT(DeviceRecord, (),
                      (id, name, tokenSHA256, pairedAt, activity, pushToken, pushEnvironment, pushPreviewKeyId,
                       pushRelay, pushPreviewKey))
NUVIK_WIRE_CODABLE(DeviceRecord);

}  // namespace nuvik::host
