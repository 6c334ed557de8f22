#pragma once
// Receipts of one connection's size requests: a request id is a receipt
// number, so a repeated request is answered from its receipt instead of
// being run again, and an old one cannot be replayed once its slot moved on.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "nuvik/terminal/TerminalSize.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik::host {

class SizeReceipts {
public:
    static constexpr std::size_t slotCount = 64;
    static constexpr std::size_t maxNumberBytes = 20;
    static constexpr std::size_t maxSessionBytes = 256;

    struct Operation {
        std::string session;
        SizeOwner owner;
        SizeAction action;
        bool operator==(const Operation&) const = default;
    };
    struct Receipt {
        std::uint64_t number = 0;
        Operation operation;
        std::optional<WireError> error;  // none: the request succeeded
    };
    // Run the request under this number.
    struct Perform {
        std::uint64_t number = 0;
        bool operator==(const Perform&) const = default;
    };
    // Answer with the stored result; run nothing.
    struct Replay {
        std::optional<WireError> result;
        bool operator==(const Replay&) const = default;
    };
    using Admission = std::variant<Perform, Replay>;

    // The number written by `requestId`: canonical decimal ("7", not "07",
    // "+7" or "7 "), at most 20 bytes, within 64 bits.
    static std::optional<std::uint64_t> number(std::string_view requestId);

    // `active`: the owner of the session's grant on this connection now.
    // Fails with SizeControlError::refused or ::expired; changes nothing.
    std::expected<Admission, WireError> admit(std::string_view requestId, const Operation& operation,
                                              const std::optional<SizeOwner>& active) const;
    // Stores the result of a performed request; replaces its slot.
    void record(std::uint64_t number, Operation operation, std::optional<WireError> error);

    std::optional<std::uint64_t> last() const { return last_; }

private:
    std::optional<std::uint64_t> last_;
    std::array<std::optional<Receipt>, slotCount> slots_;
};

}  // namespace nuvik::host
