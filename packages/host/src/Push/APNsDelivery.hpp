#pragma once
// The outcome of one push to one device, whichever way it was sent.
#include <optional>
#include <string>
#include <variant>

namespace nuvik::host::Push {

struct APNsDelivery {
    struct Delivered {
        bool operator==(const Delivered&) const = default;
    };
    // The service no longer knows the token or registration: the caller drops it.
    struct TokenRejected {
        int status = 0;
        bool operator==(const TokenRejected&) const = default;
    };
    struct Failed {
        std::optional<int> status;
        std::optional<std::string> reason;
        bool operator==(const Failed&) const = default;
    };
    struct NoCredentials {
        bool operator==(const NoCredentials&) const = default;
    };

    std::variant<Delivered, TokenRejected, Failed, NoCredentials> value;

    static APNsDelivery delivered() { return {Delivered{}}; }
    static APNsDelivery tokenRejected(int status) { return {TokenRejected{status}}; }
    static APNsDelivery failed(std::optional<int> status = std::nullopt,
                               std::optional<std::string> reason = std::nullopt) {
        return {Failed{status, std::move(reason)}};
    }
    static APNsDelivery noCredentials() { return {NoCredentials{}}; }

    // The one-line log text of the outcome.
    std::string summary() const;
    bool operator==(const APNsDelivery&) const = default;
};

}  // namespace nuvik::host::Push
