#include "nuvik/frames/ClientFrame.hpp"

#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/terminal/UndecodableRequestId.hpp"

namespace nuvik {

NUVIK_WIRE_ENVELOPE(ClientFrame)

std::string_view ClientFrame::caseName() const {
    return std::visit([](const auto& c) { return std::remove_cvref_t<decltype(c)>::wireCase; },
                      static_cast<const ClientFrameVariant&>(*this));
}

std::optional<std::string> ClientFrame::requestId() const {
    return std::visit(
        [](const auto& c) -> std::optional<std::string> {
            if constexpr (requires { c.requestId; }) return c.requestId;
            else return std::nullopt;
        },
        static_cast<const ClientFrameVariant&>(*this));
}

std::optional<std::string> ClientFrame::requestIdInUndecodable(std::string_view bytes) {
    return nuvik::requestIdInUndecodable(bytes);
}

}  // namespace nuvik
