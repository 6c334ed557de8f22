#include "Sheets/SheetRecipient.hpp"

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "Process/KernelProcess.hpp"
#include "Process/ProcStat.hpp"
#include "Tmux/TmuxSource.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

bool ownedByUser(std::int32_t pid) {
    struct stat info {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0) return false;
    return info.st_uid == ::geteuid();
}

std::optional<std::string> executablePath(std::int32_t pid) {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error || path.empty()) return std::nullopt;
    return path.string();
}

// The tmux source's recipients: its broadcast evidence when an agent is
// proven, else its pane's foreground process.
class TmuxSheets final : public TerminalSheetSource {
public:
    explicit TmuxSheets(std::shared_ptr<TmuxSource> source) : source_(std::move(source)) {}

    asio::awaitable<std::optional<SheetRecipient>> sheetRecipient(std::string rawID) override {
        const auto records = source_->records();
        const auto record = records.find(rawID);
        if (record == records.end()) co_return std::nullopt;
        auto asking = source_->broadcastRecipient(rawID);
        auto agent = co_await std::move(asking);
        if (agent) co_return SheetRecipient{agent->nativeID, agent->instance, agent->process, std::nullopt};
        const auto& match = record->second.match;
        auto proof = SheetForeground::prove(match.foregroundPid.value_or(match.shellPid), record->second.pane.pid);
        if (!proof) co_return std::nullopt;
        std::optional<std::string> nativeID;
        if (record->second.enrichment) nativeID = record->second.enrichment->agentSessionID;
        co_return SheetRecipient{std::move(nativeID), std::nullopt, std::nullopt, std::move(*proof)};
    }

    asio::awaitable<SourceResult<std::optional<std::string>>> sheetScreen(std::string rawID) override {
        using Result = SourceResult<std::optional<std::string>>;
        if (!source_->records().contains(rawID)) co_return Result(std::nullopt);
        auto reading = source_->screen(rawID);
        auto screen = co_await std::move(reading);
        // An unreadable screen is no screen: never clear.
        if (!screen || !*screen) co_return Result(std::nullopt);
        co_return Result(std::move((*screen)->vt));
    }

private:
    std::shared_ptr<TmuxSource> source_;
};

}  // namespace

std::optional<SheetForeground> SheetForeground::prove(std::int32_t pid, std::int32_t terminalPID) {
    if (pid <= 0 || terminalPID <= 0 || !ownedByUser(pid)) return std::nullopt;
    const auto stat = ProcStat::read(pid);
    if (!stat || stat->ttyNr == 0 || stat->state == 'T' || stat->state == 't') return std::nullopt;
    // It must lead the terminal's foreground group, not merely belong to it.
    if (stat->tpgid != stat->pgrp || stat->pgrp != pid) return std::nullopt;
    const auto started = KernelProcess::facts(pid);
    if (!started) return std::nullopt;
    const auto terminal = ProcStat::read(terminalPID);
    if (!terminal || terminal->ttyNr == 0 || terminal->ttyNr != stat->ttyNr) return std::nullopt;
    const auto image = executablePath(pid);
    if (!image) return std::nullopt;
    // A process that ended and whose id was reused meanwhile is not this one.
    const auto again = KernelProcess::facts(pid);
    if (!again || !(*again == *started)) return std::nullopt;
    return SheetForeground{pid, stat->ttyNr, started->startSeconds, started->startMicros, *image};
}

std::shared_ptr<TerminalSheetSource> terminalSheetSource(const std::shared_ptr<SessionSource>& source) {
    if (auto own = std::dynamic_pointer_cast<TerminalSheetSource>(source)) return own;
    if (auto tmux = std::dynamic_pointer_cast<TmuxSource>(source)) return std::make_shared<TmuxSheets>(std::move(tmux));
    return nullptr;
}

}  // namespace nuvik::host
