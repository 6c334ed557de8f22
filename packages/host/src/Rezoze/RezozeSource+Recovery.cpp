#include "Rezoze/RezozeSource+Internal.hpp"

#include <sys/stat.h>

#include "Rezoze/RezozeLaunch.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

asio::awaitable<std::vector<SessionSummary>> RezozeSource::scanRecovery() {
    std::vector<SessionSummary> rows;
    if (!recovery_) co_return rows;
    for (const auto& name : recovery_->names()) {
        auto offered = recovery_->offer(name);
        if (!offered) continue;
        if (offered->automatic && offered->row.rezozeResume && start_ && RezozeLaunch::verifiedCodeHash(*start_)) {
            const RezozeRecovery* recovery = &*recovery_;
            RezozeRecovery::Authorized authorized = [recovery](int session,
                                                               const RezozeResumeRecord& record) -> asio::awaitable<bool> {
                co_return recovery->canAutoResume(session) && recovery->ruleAllows(record);
            };
            const std::string revision = offered->row.rezozeResume->revision;
            const std::string requestId = name + ":" + revision + ":rule";
            RezozeRecovery::Launch launch = [this, name, requestId](const RezozeResumeRecord& record) {
                return launchResume(record, name, std::string(RezozeRecovery::ruleDevice), requestId, true);
            };
            auto starting = recovery_->start(name, revision, std::nullopt, authorized, launch);
            auto started = co_await std::move(starting);
            // Its successor shows up as a live session.
            if (started) continue;
        }
        if (!start_) {
            offered->row.rezozeResume.reset();
            offered->row.preview = std::string(RezozeRecovery::noStartPreview);
        }
        rows.push_back(std::move(offered->row));
        if (rows.size() >= maxSavedRows) break;
    }
    co_return rows;
}

std::map<std::string, std::string> RezozeSource::resumeOrigins(const std::vector<SessionSummary>& rows) const {
    std::map<std::string, std::string> origins;
    for (const auto& row : rows) {
        if (!RezozeDirectory::isSessionName(row.id)) continue;
        const std::string folder = directory_.path() + "/" + row.id + "/";
        struct stat info {};
        if (::lstat((folder + "resume.automatic").c_str(), &info) == 0) origins[row.id] = "Resumed by rule";
        else if (::lstat((folder + "resume.tap").c_str(), &info) == 0) origins[row.id] = "Resumed by tap";
    }
    return origins;
}

std::vector<SessionSummary> RezozeSource::recoveredRows(std::vector<SessionSummary> live,
                                                        const std::vector<SessionSummary>& saved,
                                                        const std::map<std::string, std::string>& origins) {
    std::set<std::string> liveIds;
    for (auto& row : live) {
        liveIds.insert(row.id);
        if (auto label = origins.find(row.id); label != origins.end()) row.title = label->second + " \u00B7 " + row.title;
    }
    for (const auto& row : saved)
        if (!liveIds.contains(row.id)) live.push_back(row);
    return live;
}

asio::awaitable<std::vector<SessionSummary>> RezozeSource::withSavedRows(std::vector<SessionSummary> live) {
    if (!recovery_) co_return live;
    if (Clock::now() >= nextRecoveryScan_) {
        nextRecoveryScan_ = Clock::now() + recoveryInterval;
        origins_ = resumeOrigins(live);
        auto scanning = scanRecovery();
        savedRows_ = co_await std::move(scanning);
    }
    co_return recoveredRows(std::move(live), savedRows_, origins_);
}

}  // namespace nuvik::host
