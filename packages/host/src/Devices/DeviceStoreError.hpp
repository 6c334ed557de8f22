#pragma once
// The device store's own refusals. Callers turn them into their own replies.
#include <string_view>

namespace nuvik::host {

enum class DeviceStoreError { invalidCode, tooManyAttempts, previewKeyUnavailable, invalidPushToken };

std::string_view message(DeviceStoreError error);

}  // namespace nuvik::host
