#include "Push/APNsDelivery.hpp"

#include <type_traits>

namespace nuvik::host::Push {

std::string APNsDelivery::summary() const {
    return std::visit(
        [](const auto& outcome) -> std::string {
            using Case = std::decay_t<decltype(outcome)>;
            if constexpr (std::is_same_v<Case, Delivered>) {
                return "200";
            } else if constexpr (std::is_same_v<Case, TokenRejected>) {
                return std::to_string(outcome.status) + " (token dropped)";
            } else if constexpr (std::is_same_v<Case, Failed>) {
                std::string text = outcome.status ? std::to_string(*outcome.status) : "no response";
                if (outcome.reason) text += " " + *outcome.reason;
                return text;
            } else {
                return "skipped (no APNs key for this environment)";
            }
        },
        value);
}

}  // namespace nuvik::host::Push
