#pragma once
// The one error that the host reports to a client, and raises inside itself:
// a code, a sentence for the user, and hints that spare the client parsing it.
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/wire/FilePreviewRefusal.hpp"

namespace nuvik {

enum class WireErrorCode {
    unsupportedVersion,
    unauthorized,
    notPaired,
    unknownSession,
    notSupported,
    stalePrompt,
    rateLimited,
    tooLarge,
    adapterFailed,
    refused,
    needsConfirmation,
};
BOOST_DESCRIBE_ENUM(WireErrorCode, unsupportedVersion, unauthorized, notPaired, unknownSession, notSupported,
                    stalePrompt, rateLimited, tooLarge, adapterFailed, refused, needsConfirmation)
NUVIK_WIRE_RAW_ENUM_CODABLE(WireErrorCode);

struct WireError {
    WireErrorCode code = WireErrorCode::refused;
    // A resume claim that the client may cancel.
    std::optional<UUID> resumeClaimToCancel;
    std::optional<FilePreviewRefusal> previewRefusal;
    // For a failed write to a session: true when none of the input reached
    // it, false when some may have. Absent says nothing about input.
    std::optional<bool> noSessionInput;
    std::string message;

    WireError() = default;
    WireError(WireErrorCode code, std::string message, std::optional<bool> noSessionInput = std::nullopt)
        : code(code), noSessionInput(noSessionInput), message(std::move(message)) {}

    // The error of a refused file preview, with the refusal's fixed message.
    static WireError preview(FilePreviewRefusal refusal);

    bool operator==(const WireError&) const = default;
};
BOOST_DESCRIBE_STRUCT(WireError, (), (code, resumeClaimToCancel, previewRefusal, noSessionInput, message))
NUVIK_WIRE_CODABLE(WireError);

}  // namespace nuvik
