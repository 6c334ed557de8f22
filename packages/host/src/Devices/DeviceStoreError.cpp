#include "Devices/DeviceStoreError.hpp"

namespace nuvik::host {

std::string_view message(DeviceStoreError error) {
    switch (error) {
        case DeviceStoreError::invalidCode: return "The pairing code is not valid.";
        case DeviceStoreError::tooManyAttempts: return "Too many pairing attempts. Try again in a minute.";
        case DeviceStoreError::previewKeyUnavailable: return "The device's push-preview key is not available.";
        case DeviceStoreError::invalidPushToken: return "The push token is not valid.";
    }
    return "The device store failed.";
}

}  // namespace nuvik::host
