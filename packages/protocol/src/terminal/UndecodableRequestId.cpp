#include "nuvik/terminal/UndecodableRequestId.hpp"

#include <nlohmann/json.hpp>

#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik {
namespace {
constexpr std::size_t maxRequestIdCharacters = 128;
}

std::optional<std::string> requestIdInUndecodable(std::string_view bytes) {
    if (bytes.size() > static_cast<std::size_t>(WireLimits::maxFrameBytes)) return std::nullopt;
    // No exceptions: invalid JSON (and invalid UTF-8 inside it) is discarded.
    const nlohmann::json message = nlohmann::json::parse(bytes, nullptr, false);
    if (message.is_discarded() || !message.is_object() || message.size() != 1) return std::nullopt;
    const nlohmann::json& payload = message.begin().value();
    if (!payload.is_object()) return std::nullopt;
    auto requestId = payload.find("requestId");
    if (requestId == payload.end() || !requestId->is_string()) return std::nullopt;
    const auto& text = requestId->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return text::prefixGraphemes(text, maxRequestIdCharacters);
}

}  // namespace nuvik
