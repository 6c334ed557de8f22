#pragma once
// The one failure of every handoff operation on either host: a kind, which
// decides the reply status and the audit line's result, and the sentence the
// user reads.
#include <expected>
#include <string>
#include <string_view>

namespace nuvik {
struct SessionHandoffValidationError;
}

namespace nuvik::host {

struct SessionHandoffError {
    enum class Kind { validation, payloadTooLarge, notFound, refused, conflict, gitFailed };

    Kind kind = Kind::gitFailed;
    std::string message;

    static SessionHandoffError validation(std::string message) { return {Kind::validation, std::move(message)}; }
    static SessionHandoffError payloadTooLarge(std::string message) { return {Kind::payloadTooLarge, std::move(message)}; }
    static SessionHandoffError notFound(std::string message) { return {Kind::notFound, std::move(message)}; }
    static SessionHandoffError refused(std::string message) { return {Kind::refused, std::move(message)}; }
    static SessionHandoffError conflict(std::string message) { return {Kind::conflict, std::move(message)}; }
    static SessionHandoffError gitFailed(std::string message) { return {Kind::gitFailed, std::move(message)}; }

    // The size cases become payloadTooLarge, every other case validation.
    static SessionHandoffError from(const SessionHandoffValidationError& error);

    // The result an audit outcome line records for this failure.
    std::string_view auditCode() const;

    bool operator==(const SessionHandoffError&) const = default;
};

template <class T> using HandoffResult = std::expected<T, SessionHandoffError>;

}  // namespace nuvik::host
