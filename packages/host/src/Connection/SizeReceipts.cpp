#include "Connection/SizeReceipts.hpp"

#include <charconv>

#include "Sources/TerminalSizeSource.hpp"

namespace nuvik::host {

std::optional<std::uint64_t> SizeReceipts::number(std::string_view requestId) {
    if (requestId.empty() || requestId.size() > maxNumberBytes) return std::nullopt;
    // from_chars takes no sign or blank; leading zeros are refused below.
    std::uint64_t value = 0;
    const auto* end = requestId.data() + requestId.size();
    const auto [ptr, error] = std::from_chars(requestId.data(), end, value, 10);
    if (error != std::errc{} || ptr != end) return std::nullopt;
    if (std::to_string(value) != requestId) return std::nullopt;
    return value;
}

std::expected<SizeReceipts::Admission, WireError> SizeReceipts::admit(std::string_view requestId,
                                                                      const Operation& operation,
                                                                      const std::optional<SizeOwner>& active) const {
    const auto n = number(requestId);
    if (!n) return std::unexpected(SizeControlError::refused());
    if (operation.session.size() > maxSessionBytes) return std::unexpected(SizeControlError::refused());
    if (!last_ || *n > *last_) return Perform{*n};

    const auto& slot = slots_[*n % slotCount];
    if (!slot || slot->number != *n || !(slot->operation == operation))
        return std::unexpected(SizeControlError::expired());
    if (slot->error) return Replay{slot->error};
    // A stored success stands only while the state it made still holds.
    if (std::holds_alternative<SizeActionRelease>(operation.action)) {
        if (!active) return Replay{};
        return std::unexpected(SizeControlError::expired());
    }
    if (active && *active == operation.owner) return Replay{};
    return std::unexpected(SizeControlError::expired());
}

void SizeReceipts::record(std::uint64_t number, Operation operation, std::optional<WireError> error) {
    last_ = number;
    slots_[number % slotCount] = Receipt{number, std::move(operation), std::move(error)};
}

}  // namespace nuvik::host
