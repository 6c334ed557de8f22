#include "nuvik/push/PushReference.hpp"

#include "Crypto.hpp"

namespace nuvik::PushReference {

std::string forSession(std::string_view sessionId) {
    auto digest = crypto::sha256(sessionId);
    return crypto::hex(digest).substr(0, length);
}

bool isValid(std::string_view reference) {
    if (reference.size() != length) return false;
    for (char c : reference)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string focus(std::string_view pairingKeyID, std::string_view sessionReference) {
    std::string text = "nuvik-focus-v1/";
    text += pairingKeyID;
    text += '/';
    text += sessionReference;
    return forSession(text);
}

}  // namespace nuvik::PushReference
