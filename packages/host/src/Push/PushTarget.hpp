#pragma once
// One direct push destination as the device store hands it to the push sender.
#include <optional>
#include <string>

#include "nuvik/push/PushEnvironment.hpp"
#include "nuvik/push/PushPreview.hpp"

namespace nuvik::host::Push {

struct PushTarget {
    std::string deviceId;
    std::string token;
    PushEnvironment environment{};
    // Tells the phone which preview key to expect, even when the key itself
    // could not be read.
    std::optional<std::string> pairingKeyID;
    std::optional<PushPreviewKey> previewKey;

    bool operator==(const PushTarget&) const = default;
};

}  // namespace nuvik::host::Push
