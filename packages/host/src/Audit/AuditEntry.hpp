#pragma once
// One line of the audit log: a write that a client asked the host to run,
// as an intent ("requested") before it runs or as its outcome after.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik::host {

enum class AuditKind {
    startSession, resumeSession, cancelResumeClaim, sendText, takeSize, resize, releaseSize, sendKey,
    terminalInput, answerPermission, testPush, interrupt, paste, liveDraft, setModel, commit, push,
    updateSettings, updateGroups, installHooks, uninstallHooks, restartHost, revokeDevice, uploadAttachment,
    parkSession, unparkSession, storeAttachmentInRepository, portForward, automationRule, automationLaunch,
    handoffExport, handoffImport,
};
BOOST_DESCRIBE_ENUM(AuditKind, startSession, resumeSession, cancelResumeClaim, sendText, takeSize, resize,
                    releaseSize, sendKey, terminalInput, answerPermission, testPush, interrupt, paste, liveDraft,
                    setModel, commit, push, updateSettings, updateGroups, installHooks, uninstallHooks, restartHost,
                    revokeDevice, uploadAttachment, parkSession, unparkSession, storeAttachmentInRepository,
                    portForward, automationRule, automationLaunch, handoffExport, handoffImport)
NUVIK_WIRE_RAW_ENUM_CODABLE(AuditKind);

struct AuditEntry {
    using Kind = AuditKind;
    // The result of every intent line.
    static constexpr std::string_view requested = "requested";

    Date time{};
    std::string deviceId;
    std::string sessionId;
    Kind kind = Kind::sendText;
    std::int64_t byteCount = 0;
    std::string result;
    std::optional<std::string> detail;

    bool operator==(const AuditEntry&) const = default;
};
BOOST_DESCRIBE_STRUCT(AuditEntry, (), (time, deviceId, sessionId, kind, byteCount, result, detail))
NUVIK_WIRE_CODABLE(AuditEntry);

}  // namespace nuvik::host
