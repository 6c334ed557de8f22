#include "Devices/DeviceStoreFailure.hpp"

namespace nuvik::host {

DeviceStoreFailure DeviceStoreFailure::store(DeviceStoreError error) {
    return {error, std::string(nuvik::host::message(error))};
}

DeviceStoreFailure DeviceStoreFailure::file(std::string message) { return {std::nullopt, std::move(message)}; }

}  // namespace nuvik::host
