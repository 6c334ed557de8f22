#include "Git/GitEnvironment.hpp"

#include <algorithm>

namespace nuvik::host::GitEnvironment {

Environment make(const Environment& fixed, const Environment& host) {
    Environment out;
    for (const auto& [name, value] : host)
        if (std::find(kept.begin(), kept.end(), name) != kept.end()) out.emplace(name, value);
    for (const auto& [name, value] : fixed) out.insert_or_assign(name, value);
    return out;
}

}  // namespace nuvik::host::GitEnvironment
