#include "Push/PushTokens.hpp"

#include <algorithm>
#include <cstddef>

namespace nuvik::host::Push::PushTokens {

bool isValid(std::string_view token) {
    if (token.size() < minBytes || token.size() > maxBytes || token.size() % 2 != 0) return false;
    return std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

}  // namespace nuvik::host::Push::PushTokens
