#pragma once
// Sessions whose keeper ended while a program that can be started again ran
// in them: each becomes a row that offers the resume, is resumed at once when
// a configured rule allows it, or is resumed when a user asks. A claim file,
// on disk before anything irreversible, makes each record resume at most once.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Audit/AuditLog.hpp"
#include "Config/HostConfig.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Rezoze/RezozeDirectory.hpp"
#include "Rezoze/RezozeResumeRecord.hpp"
#include "nuvik/session/SessionSummary.hpp"

namespace nuvik::host {

class RezozeRecovery {
public:
    static constexpr std::string_view resumableTitle = "Resumable conversation";
    static constexpr std::string_view attentionTitle = "Resume needs attention";
    static constexpr std::string_view claimedPreview = "A resume was attempted. Check the audit log.";
    static constexpr std::string_view noStartPreview = "Enable managed start on this host to resume.";
    static constexpr std::string_view ruleDevice = "rezoze-rule";

    struct Offer {
        SessionSummary row;
        bool automatic = false;
    };

    // Checked with the old session folder locked and its record read.
    using Authorized = std::function<boost::asio::awaitable<bool>(int session, const RezozeResumeRecord& record)>;
    using Launch = std::function<std::expected<std::string, WireError>(const RezozeResumeRecord& record)>;

    // A host run by root resumes nothing: its keepers keep no records. Only
    // tests, which may have to run as root, turn `refuseRoot` off.
    RezozeRecovery(RezozeDirectory directory, std::vector<RezozeResumeRule> rules, std::shared_ptr<AuditLog> audit,
                   RezozeResumeRules::Locate locate, bool refuseRoot = true);

    static WireError stale();
    // Letters, digits, "_" and "-", 1 to 48, the first a letter or digit.
    static bool isValidName(std::string_view name);

    const RezozeDirectory& directory() const { return directory_; }
    const std::vector<RezozeResumeRule>& rules() const { return rules_; }

    std::vector<std::string> names() const;
    // The session folder with its lock held: its keeper has ended.
    std::optional<FileDescriptor> locked(const std::string& name) const;
    std::optional<RezozeResumeRecord> record(int session) const;
    bool canAutoResume(int session) const;
    std::expected<void, WireError> retireEndpoint(int session, const RezozeResumeRecord& record) const;
    bool ruleAllows(const RezozeResumeRecord& record) const;
    std::optional<Offer> offer(const std::string& name) const;

    // `device` is absent for an automatic resume. Blocks in `launch`.
    boost::asio::awaitable<std::expected<std::string, WireError>> start(std::string name, std::string revision,
                                                                       std::optional<std::string> device,
                                                                       Authorized authorized, Launch launch) const;

private:
    RezozeDirectory directory_;
    std::vector<RezozeResumeRule> rules_;
    std::shared_ptr<AuditLog> audit_;
    RezozeResumeRules::Locate locate_;
    bool refuseRoot_ = true;
};

}  // namespace nuvik::host
