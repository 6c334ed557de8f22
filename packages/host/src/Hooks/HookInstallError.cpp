#include "Hooks/HookInstallError.hpp"

namespace nuvik::host {

std::string HookInstallError::message() const {
    switch (kind) {
        case Kind::unreadable:
            return detail.empty() ? name + " could not be read" : detail;
        case Kind::notAnObject:
            return name + ": " + (detail.empty() ? std::string("the file is not a JSON object") : detail);
        case Kind::tooLarge:
            return name + " is larger than 4 MiB or cannot be examined";
        case Kind::fileSystem:
            return "cannot back up " + name + ": " + detail;
    }
    return name;
}

}  // namespace nuvik::host
