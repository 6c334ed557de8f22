#include "Drafts/DeliveredInput.hpp"

namespace nuvik::host {

WireError followedByFailure(DeliveredInput delivered, const SourceFailure& error) {
    const std::string prefix =
        delivered == DeliveredInput::escapeSent ? "Escape was sent." : "Draft editing keys were sent.";
    std::string detail = "Check the session before sending again.";
    if (const auto* wire = std::get_if<WireError>(&error); wire && wire->noSessionInput == false)
        detail = wire->message;
    return WireError(WireErrorCode::refused, prefix + " " + detail, false);
}

}  // namespace nuvik::host
