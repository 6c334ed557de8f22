#include "Handoff/SessionHandoffError.hpp"

#include <variant>

#include "nuvik/handoff/SessionHandoffSafety.hpp"

namespace nuvik::host {

SessionHandoffError SessionHandoffError::from(const SessionHandoffValidationError& error) {
    using V = SessionHandoffValidationError;
    const bool size = std::holds_alternative<V::BundleTooLarge>(error.reason) ||
                      std::holds_alternative<V::PatchTooLarge>(error.reason) ||
                      std::holds_alternative<V::TooManyUntrackedFiles>(error.reason) ||
                      std::holds_alternative<V::UntrackedFileTooLarge>(error.reason);
    return size ? payloadTooLarge(error.message()) : validation(error.message());
}

std::string_view SessionHandoffError::auditCode() const {
    switch (kind) {
    case Kind::validation: return "validation_failed";
    case Kind::payloadTooLarge: return "tooLarge";
    case Kind::notFound: return "unknownSession";
    case Kind::refused: return "refused";
    case Kind::conflict: return "conflict";
    case Kind::gitFailed: return "adapterFailed";
    }
    return "adapterFailed";
}

}  // namespace nuvik::host
