#include "ProgramStatus/ProgramStatusService.hpp"

#include "ProgramStatus/ProgramStatus.hpp"

namespace nuvik::keeper {
namespace {

class ProgramStatusService final : public KeeperStatus {
public:
    Scan scan(std::string_view bytes, std::int64_t nowMs) override {
        now_ = nowMs;
        reports_.clear();
        const auto result = status_.scan(bytes);
        Scan scan;
        scan.consumed = result.consumed;
        scan.answer = std::string(result.answer);
        scan.changed = result.changed;
        scan.resumeReports = std::move(reports_);
        return scan;
    }
    std::string statusRow() const override { return status_.statusRow(); }
    std::string describeRow(std::size_t index) const override { return status_.describe(index); }
    Announcement probe(std::int64_t nowMs) const override {
        now_ = nowMs;
        const auto probe = status_.probe();
        return {static_cast<std::uint8_t>(probe.agent), probe.count};
    }
    bool endSession() override { return status_.endSession(); }

private:
    mutable std::int64_t now_ = -1;
    std::vector<std::string> reports_;
    program_status::ProgramStatus status_{[this] { return now_; },
                                          [this](std::string_view payload) { reports_.emplace_back(payload); }};
};

}  // namespace

std::unique_ptr<KeeperStatus> makeProgramStatusService() { return std::make_unique<ProgramStatusService>(); }

}  // namespace nuvik::keeper
